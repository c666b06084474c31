#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QG2HuffmanDecode.h"

namespace Quenlo {

// The decoders of the code tables a decode has met lately, found by the tables' bytes, so the
// table of a block that the next strip reads again is not built again. Holds at most Slots
// decoders, Ways to a set that the tables' bytes choose; a table new to a full set replaces the
// one of that set used longest ago.
class QG2HuffmanCache {
public:
    static constexpr size_t Slots = 512;
    static constexpr size_t Ways = 4;

    // The decoder of the table (16 code-length counts, then the symbols); builds it, throwing as
    // QG2HuffmanDecode's constructor does, when it is not held.
    const QG2HuffmanDecode& get(const uint8_t* bits, const uint8_t* huffval, uint32_t numHuffval);
    void clear() { m_slots.clear(); }

private:
    struct Entry {
        uint64_t hash = 0;
        uint64_t used = 0;
        std::vector<uint8_t> key;
        std::unique_ptr<QG2HuffmanDecode> decoder;
    };
    std::vector<Entry> m_slots;
    uint64_t m_clock = 0;
};

}  // namespace Quenlo
