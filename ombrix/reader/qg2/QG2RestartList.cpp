/*
 * Keeps resume states in an ordered map; the pointer find returns goes back into update, which
 * overwrites through it without a second lookup.
 */
#include "QG2RestartList.h"

namespace Quenlo {

HDRestartInfo* QG2RestartList::find(int32_t band, int32_t block, int32_t subband, int64_t record) {
    auto it = m_entries.find(Key(band, block, subband, record));
    return it == m_entries.end() ? nullptr : &it->second;
}

void QG2RestartList::update(HDRestartInfo* entry, int32_t band, int32_t block, int32_t subband,
                            int64_t record, const QG2HuffmanDecode::State* state) {
    const Key key(band, block, subband, record);
    if (!state) {
        if (entry) m_entries.erase(key);
        return;
    }
    if (entry) {
        entry->state = *state;
        return;
    }
    // emplace leaves an existing key's value unchanged, so entry may be null only when the record
    // has none.
    m_entries.emplace(key, HDRestartInfo{band, block, subband, record, *state});
}

}  // namespace Quenlo
