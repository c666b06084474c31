#pragma once

#include <cstdint>
#include <memory>

#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

// Decodes the run-length and Huffman-coded coefficients of a record from its stored code table
// (BITS and HUFFVAL, as in JPEG). The bits come from a 64-bit buffer; a look-up table over the
// next bits gives the codes that fit in them, two at a time where two do, as values or runs to
// apply. Longer codes, codes with raw bits behind them and the bits at a marker or the end of a
// record take the slow way: a tree of two branches per node walked bit by bit. Both give the same
// symbols, errors and restart states. Decoding stops once the requested rectangle is complete and
// hands back where it stopped.
class QG2HuffmanDecode {
public:
    static constexpr uint16_t Unused = 666;
    // Bits the look-up table covers; 0 decodes every code through the tree.
    static constexpr uint32_t LookupBits = 9;

    // Where a partly decoded record continues.
    struct State {
        uint64_t offset = 0;     // next byte to fetch, from the record's first byte
        uint8_t current = 0;     // byte whose bits are in use
        uint32_t bitPos = 0;     // next bit of it, 0 the most significant
        uint64_t count = 0;      // coefficients consumed, in record row order
        bool exhausted = false;  // the fetch ran past the bytes behind the record
    };

    // Throws QNUtilException(8022) for a table that is not a usable prefix code. lookupBits (at
    // most LookupBits) is the width of the look-up table.
    QG2HuffmanDecode(const uint8_t* bits, const uint8_t* huffval, uint32_t numHuffval,
                     uint32_t lookupBits = LookupBits);

    // Decodes the coefficients of `region` (inside recordRect) into out, an array of the region's
    // size whose every value it writes (zeros included). The record holds `length` bytes and two
    // more behind them. Returns the state to continue with, or null when the record is finished.
    // Throws 8021 and 8022.
    std::unique_ptr<State> decompress(const uint8_t* record, uint32_t length, int32_t* out,
                                      const QNIGeomRect<int, true>& recordRect,
                                      const QNIGeomRect<int, true>& region,
                                      const State* state) const;
    // The same, the state to continue with in next: true when the record is not finished.
    bool decompress(const uint8_t* record, uint32_t length, int32_t* out,
                    const QNIGeomRect<int, true>& recordRect, const QNIGeomRect<int, true>& region,
                    const State* state, State& next) const;

    // Decodes a whole record up to its end marker into 16-bit values; 8106 without FF A3.
    QNStatus decodeData(const uint8_t* record, uint32_t length, int16_t* out, uint32_t capacity,
                        uint32_t& count) const;

    // The three steps of building the decoder.
    void gen_size_table();
    void gen_code_table();
    void build_tree();
    void build_lookup();

    const uint16_t* getZeroBranches() const { return m_zero; }
    const uint16_t* getOneBranches() const { return m_one; }

private:
    class BitReader;
    class FastReader;
    int decodeSymbol(BitReader& bits) const;
    int decodeSymbol(FastReader& bits) const;
    int walkTree(BitReader& bits, uint32_t node) const;

    const uint8_t* m_bits;
    const uint8_t* m_huffval;
    uint32_t m_numHuffval;
    uint8_t m_sizes[257] = {};
    uint16_t m_codes[256] = {};
    uint32_t m_numCodes = 0;
    uint16_t m_zero[256];
    uint16_t m_one[256];
    uint32_t m_lookupBits;
    // Per value of the next lookupBits bits: code length << 8 | symbol, or 0 when the code is
    // longer (or no code starts so).
    uint16_t m_lookup[1u << LookupBits] = {};
    // The same codes as what they do for the decoding loop, one or two at a time: the first
    // code's length (bits 0-7), count step (8-15) and value (16-23), the length of both (24-31)
    // and the second's step (40-47) and value (48-55); 0 for a first code that is longer or
    // carries raw bits.
    uint64_t m_fastLookup[1u << LookupBits] = {};
};

}  // namespace Quenlo
