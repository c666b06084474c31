#pragma once

#include <cstdint>
#include <vector>

namespace Quenlo {

// One level of the forward reversible 5/3 transform, fed one row at a time per band. Each row is
// transformed horizontally (low half first, then the high half) and lifted vertically with the
// two rows before it, with whole-sample symmetric extension at every edge; completed low and high
// rows leave through the sink as soon as the rows they depend on have arrived. Bands are
// independent, so different bands may be fed from different threads.
class FPipeSeg {
public:
    // Receives the completed rows of a band: `high` false for a vertically low row.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void row(uint8_t level, uint16_t band, bool high, const int32_t* values) = 0;
    };

    FPipeSeg(uint8_t level, uint32_t width, uint16_t bands, Sink& sink);

    uint32_t getWidth() const { return m_width; }
    uint32_t getLowWidth() const { return (m_width + 1) / 2; }
    uint32_t getRowsReceived(uint16_t band) const { return m_bands[band].rows; }

    // The samples of one row of the level.
    void push(uint16_t band, const int32_t* samples);
    // The level's last rows once every row has been pushed.
    void finish(uint16_t band);

    // Rounded halves and quarters of a + b, halves to even, in wrapping 32-bit arithmetic.
    static int32_t roundHalf(int32_t a, int32_t b) {
        const int32_t s = int32_t(uint32_t(a) + uint32_t(b));
        return (s >> 1) + (s & (s >> 1) & 1);
    }
    static int32_t roundQuarter(int32_t a, int32_t b) {
        const int32_t s = int32_t(uint32_t(a) + uint32_t(b));
        return (s >> 2) + ((s | (s >> 2)) & (s >> 1) & 1);
    }
    // Low values to low[0 .. ⌈w/2⌉), high values to high[0 .. ⌊w/2⌋).
    static void horizontal(const int32_t* x, uint32_t w, int32_t* low, int32_t* high);

private:
    struct BandState {
        std::vector<int32_t> even, odd, dPrev, d, s, in;
        uint32_t rows = 0;
        bool haveD = false;
    };
    void emitPair(BandState& st, uint16_t band, const int32_t* next);

    uint8_t m_level;
    uint32_t m_width;
    Sink& m_sink;
    std::vector<BandState> m_bands;
};

}  // namespace Quenlo
