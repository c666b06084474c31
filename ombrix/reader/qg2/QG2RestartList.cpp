#include "QG2RestartList.h"

namespace Quenlo {

const QG2HuffmanDecode::State* QG2RestartList::find(int32_t band, int32_t block, int32_t subband,
                                                    int64_t record) const {
    auto it = m_entries.find(Key(band, block, subband, record));
    return it == m_entries.end() ? nullptr : it->second.state.get();
}

void QG2RestartList::update(int32_t band, int32_t block, int32_t subband, int64_t record,
                            std::unique_ptr<QG2HuffmanDecode::State> state) {
    const Key key(band, block, subband, record);
    if (!state) {
        m_entries.erase(key);
        return;
    }
    HDRestartInfo& entry = m_entries[key];
    entry.band = band;
    entry.block = block;
    entry.subband = subband;
    entry.record = record;
    entry.state = std::move(state);
}

}  // namespace Quenlo
