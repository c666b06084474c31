#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class DecodeBase;

// One synthesis level of the inverse wavelet pipe: the exact inverse of the reversible 5/3
// lifting, vertical then horizontal, over the columns of its output that the finer level (or
// the caller) needs. Rows are pulled on demand in increasing order; each keeps a few recent
// rows of its inputs and results, so its memory does not depend on the image height.
class PipeSeg {
public:
    struct Geometry {
        uint16_t bands = 0;
        uint32_t width = 0;   // output width of the level
        uint32_t height = 0;  // output height of the level
        int32_t x0 = 0;       // first and last output column needed
        int32_t x1 = -1;
        uint8_t group = 0;         // level group; its bands are 4g - 3 … 4g
        bool zeroDetails = false;  // a level above full resolution: details and overflow are 0
        bool addOverflow = false;  // whether band 4g - 3 is added to the low-pass input
    };

    // Null when memory runs out. `coarser` (borrowed) supplies the low-pass input; without one
    // it is read from subband 0.
    static PipeSeg* create(const Geometry& geometry, PipeSeg* coarser);
    PipeSeg(const PipeSeg&) = delete;
    PipeSeg& operator=(const PipeSeg&) = delete;
    virtual ~PipeSeg();

    // Writes output row y over columns x0 … x1 of every band to rows[b] … rows[b] + x1 - x0;
    // rows are asked for once each, in increasing order (an earlier one is made again).
    QNStatus getRow(uint32_t y, DecodeBase& base, int* const* rows);

    // Tells the base which rows of this level's subbands output rows y0 … y1 will ask for; the
    // rows of the low-pass input they need come back in low0 … low1.
    void planRows(DecodeBase& base, uint32_t y0, uint32_t y1, uint32_t& low0, uint32_t& low1) const;

    int32_t getLowX0() const { return m_lx0; }
    int32_t getLowX1() const { return m_lx1; }
    // Bytes of row buffers this level holds.
    uint64_t getBufferBytes() const;

private:
    static constexpr uint32_t kSlots = 4;
    // Columns of one stripe of a long row (even, so stripes start at even columns).
    static constexpr uint32_t kStripe = 2048;

    // A few recent rows keyed by index; one row holds every band, each of `width` samples.
    struct Ring {
        int* data = nullptr;
        uint32_t width = 0;
        int64_t tags[kSlots] = {-1, -1, -1, -1};
        int* row(uint32_t slot, uint16_t band, uint16_t bands) const {
            return data + (uint64_t(slot) * bands + band) * width;
        }
    };

    PipeSeg() = default;
    template <typename F>
    void forStripes(uint32_t n, F&& f) const;
    static uint32_t stripeCount(uint32_t n);
    bool allocate(Ring& ring, uint32_t width);

    QNStatus getS(uint32_t m, uint32_t& slot);
    QNStatus getD(uint32_t m, uint32_t& slot);
    QNStatus getEven(uint32_t m, uint32_t& slot);
    QNStatus getOdd(uint32_t m, uint32_t& slot);
    QNStatus fetch(DecodeBase& base, uint8_t subband, uint32_t row, int32_t x0, int32_t x1,
                   Ring& ring, uint32_t slot, uint32_t offset, bool add);

    Geometry m_geometry;
    PipeSeg* m_coarser = nullptr;
    DecodeBase* m_base = nullptr;
    int32_t m_lx0 = 0, m_lx1 = -1;  // low-pass columns (of the coarser output)
    int32_t m_hx0 = 0, m_hx1 = -1;  // high-pass columns
    uint32_t m_nl = 0, m_nh = 0;    // their counts
    uint32_t m_lowRows = 0;         // rows of the low-pass input
    uint32_t m_highRows = 0;        // rows of the high-pass bands
    Ring m_s;                       // even input rows: low-pass input | high-x band
    Ring m_d;                       // odd input rows: low-x high-y band | high-x high-y band
    Ring m_even;                    // vertical result at even rows
    Ring m_odd;                     // vertical result at odd rows
    int* m_scratch = nullptr;       // even samples of each band during the horizontal pass
    uint32_t m_scratchWidth = 0;    // scratch samples per band
    bool m_parallel = false;        // bands and column stripes of long rows in parallel
    int** m_rows = nullptr;         // scratch pointer array, one per band
};

}  // namespace Quenlo
