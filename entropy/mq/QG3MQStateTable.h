#pragma once

#include <array>
#include <cstdint>

namespace Quenlo {

// The 47-state probability estimator of the MQ coder, shared by the raster subblock coder and the
// LiDAR kernel's coders, and the initial context states of one raster band.
//
// Coders hold a context as one byte, state × 2 + MPS, so that one table row gives the
// probability, the MPS and both successors without further arithmetic.
class QG3MQStateTable {
public:
    struct Row {
        uint16_t qe;
        uint8_t nmps;
        uint8_t nlps;
        bool switchMps;
    };

    struct Entry {
        uint16_t qe;
        uint8_t mps;
        uint8_t nmps;  // entry after an MPS renormalisation
        uint8_t nlps;  // entry after an LPS
    };

    static constexpr int kStates = 47;
    static constexpr int kContexts = 19;
    static constexpr int kUniformContext = 18;
    static constexpr int kRunLengthContext = 17;
    static constexpr int kRefineAgainContext = 16;

    static constexpr std::array<Row, kStates> kRows = {{
        {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},
        {0x0AC1, 4, 12, false},  {0x0521, 5, 29, false},  {0x0221, 38, 33, false},
        {0x5601, 7, 6, true},    {0x5401, 8, 14, false},  {0x4801, 9, 14, false},
        {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
        {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},
        {0x5401, 16, 14, false}, {0x5101, 17, 15, false}, {0x4801, 18, 16, false},
        {0x3801, 19, 17, false}, {0x3401, 20, 18, false}, {0x3001, 21, 19, false},
        {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
        {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false},
        {0x1401, 28, 25, false}, {0x1201, 29, 26, false}, {0x1101, 30, 27, false},
        {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false}, {0x08A1, 33, 30, false},
        {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
        {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false},
        {0x0085, 40, 37, false}, {0x0049, 41, 38, false}, {0x0025, 42, 39, false},
        {0x0015, 43, 40, false}, {0x0009, 44, 41, false}, {0x0005, 45, 42, false},
        {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
    }};

    static constexpr std::array<Entry, 2 * kStates> makeEntries() {
        std::array<Entry, 2 * kStates> entries{};
        for (int s = 0; s < kStates; ++s) {
            for (int mps = 0; mps < 2; ++mps) {
                const Row& row = kRows[s];
                const int lpsMps = row.switchMps ? 1 - mps : mps;
                entries[2 * s + mps] = {row.qe, uint8_t(mps), uint8_t(2 * row.nmps + mps),
                                        uint8_t(2 * row.nlps + lpsMps)};
            }
        }
        return entries;
    }

    static const std::array<Entry, 2 * kStates> kEntries;

    // Context entries of a band before its first plane, all with MPS 0.
    static constexpr std::array<uint8_t, kContexts> initialContexts() {
        std::array<uint8_t, kContexts> cx{};
        for (int i = 0; i < kContexts; ++i) cx[i] = 0;
        cx[0] = 2 * 4;
        cx[kRunLengthContext] = 2 * 3;
        cx[kUniformContext] = 2 * 46;
        return cx;
    }
};

inline constexpr std::array<QG3MQStateTable::Entry, 2 * QG3MQStateTable::kStates>
    QG3MQStateTable::kEntries = QG3MQStateTable::makeEntries();

}  // namespace Quenlo
