#include "QG2HuffmanCache.h"

#include <algorithm>

namespace Quenlo {

const QG2HuffmanDecode& QG2HuffmanCache::get(const uint8_t* bits, const uint8_t* huffval,
                                             uint32_t numHuffval) {
    if (m_slots.empty()) m_slots.resize(Slots);
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t i = 0; i < 16; ++i) hash = (hash ^ bits[i]) * 1099511628211ull;
    for (uint32_t i = 0; i < numHuffval; ++i) hash = (hash ^ huffval[i]) * 1099511628211ull;
    Entry* set = &m_slots[(hash ^ (hash >> 29)) % (Slots / Ways) * Ways];
    Entry* victim = set;
    for (Entry* entry = set; entry != set + Ways; ++entry) {
        const bool held = entry->decoder && entry->hash == hash &&
                          entry->key.size() == 16 + size_t(numHuffval) &&
                          std::equal(bits, bits + 16, entry->key.begin()) &&
                          std::equal(huffval, huffval + numHuffval, entry->key.begin() + 16);
        if (held) {
            entry->used = ++m_clock;
            return *entry->decoder;
        }
        // An empty way (or one whose table was refused) goes first, then the one used longest ago.
        if (victim->decoder && (!entry->decoder || entry->used < victim->used)) victim = entry;
    }
    Entry& entry = *victim;
    // The decoder reads the table only while it is built; the key keeps its own copy.
    entry.decoder.reset();
    entry.key.assign(bits, bits + 16);
    entry.key.insert(entry.key.end(), huffval, huffval + numHuffval);
    entry.hash = hash;
    entry.decoder = std::make_unique<QG2HuffmanDecode>(bits, huffval, numHuffval);
    entry.used = ++m_clock;
    return *entry.decoder;
}

}  // namespace Quenlo
