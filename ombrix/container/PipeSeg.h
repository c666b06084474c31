#pragma once

#include <cstdint>
#include <vector>

#include "QNStatus.h"

namespace Quenlo {

class DecodeBase;

// One synthesis level of the inverse wavelet pipe: the exact inverse of the reversible 5/3
// lifting, vertical then horizontal, over the columns of its output that the finer level (or
// the caller) needs. Rows are pulled on demand in increasing order, a few at a time; each level
// keeps a few recent rows of its inputs and results, so its memory does not depend on the image
// height. The rows asked for at once are lifted column stripe by column stripe, each stripe with
// the few columns around it it needs, so with threads the stripes of every band go to the arena.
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

    // Takes each stripe of the rows just made, while it is in cache; called from any thread of
    // the arena, for columns no other call of the same rows touches.
    class Sink {
    public:
        // Rows y0 … y1 of the band over output columns x0 + i0 … x0 + i1 - 1.
        virtual void stripe(uint32_t y0, uint32_t y1, uint16_t band, uint32_t i0, uint32_t i1) = 0;

    protected:
        ~Sink() = default;
    };

    // Rows one request may ask for.
    static constexpr uint32_t kMaxRows = 16;

    // Null when memory runs out. `coarser` (borrowed) supplies the low-pass input; without one
    // it is read from subband 0.
    static PipeSeg* create(const Geometry& geometry, PipeSeg* coarser);
    PipeSeg(const PipeSeg&) = delete;
    PipeSeg& operator=(const PipeSeg&) = delete;
    virtual ~PipeSeg();

    // Writes output rows y0 … y1 (at most kMaxRows) over columns x0 … x1 of every band: row y of
    // band b to rows[(y - y0) × bands + b] … + x1 - x0. Rows are asked for in increasing order (an
    // earlier one is made again). The sink, when given, takes every stripe once it is made.
    QNStatus getRows(uint32_t y0, uint32_t y1, DecodeBase& base, int* const* rows, Sink* sink);

    // Tells the base which rows of this level's subbands output rows y0 … y1 will ask for; the
    // rows of the low-pass input they need come back in low0 … low1.
    void planRows(DecodeBase& base, uint32_t y0, uint32_t y1, uint32_t& low0, uint32_t& low1) const;

    int32_t getLowX0() const { return m_lx0; }
    int32_t getLowX1() const { return m_lx1; }
    // Bytes of row buffers this level holds.
    uint64_t getBufferBytes() const;

private:
    // Rows of each kind one request holds at once: at most kMaxRows / 2 + 2 (odd input rows).
    static constexpr uint32_t kSlots = kMaxRows / 2 + 2;
    // Output columns of one stripe.
    static constexpr uint32_t kStripe = 1024;

    // A few recent rows keyed by index; one row holds every band, each of `width` samples.
    struct Ring {
        int* data = nullptr;
        uint32_t width = 0;
        int64_t tags[kSlots];
        int* row(uint32_t slot, uint16_t band, uint16_t bands) const {
            return data + (uint64_t(slot) * bands + band) * width;
        }
    };

    // Output columns i0 … i1 - 1 (from x0) of one stripe, the low and high columns of the input
    // they need, and where the stripe's vertical results and even samples lie in a row.
    struct Stripe {
        uint32_t i0 = 0, i1 = 0;
        int32_t ka = 0, kb = -1;  // low columns
        int32_t ha = 0, hb = -1;  // high columns
        uint32_t nl = 0, nh = 0;
        uint32_t at = 0;      // in a row of vertical results
        uint32_t evenAt = 0;  // in a band's even samples
    };

    // One band's row of coefficients the base handed out, to be copied (or added) into a ring.
    struct Copy {
        const int* src;
        int* dst;
        uint32_t n;
        bool add;
        void run() const;
    };

    PipeSeg() = default;
    bool allocate(Ring& ring, uint32_t width);

    // Brings the input rows the new vertical rows need into the rings (on the calling thread:
    // the base serves one thread).
    QNStatus loadS(uint32_t m0, uint32_t m1);
    QNStatus loadD(uint32_t m);
    QNStatus fetch(uint8_t subband, uint32_t row, int32_t x0, int32_t x1, Ring& ring, uint32_t slot,
                   uint32_t offset, bool add);
    // Does the copies put off so far, spread over the arena.
    QNStatus flushCopies();
    // The vertical rows that are new and the output rows of one band over one stripe.
    void liftStripe(uint16_t band, const Stripe& stripe, uint32_t y0, uint32_t y1, int* const* rows,
                    Sink* sink) const;
    void horizontal(const int* v, int* e, int* out, const Stripe& stripe) const;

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
    Ring m_even;                    // vertical results at even rows, stripe after stripe
    Ring m_odd;                     // vertical results at odd rows, stripe after stripe
    std::vector<Stripe> m_stripes;
    int* m_scratch = nullptr;     // even samples of each band and stripe (horizontal pass)
    uint32_t m_scratchWidth = 0;  // scratch samples per band
    // New vertical rows of the request being made: even m0 … m1, odd o0 … o1 (empty: m1 < m0).
    int64_t m_newE0 = 0, m_newE1 = -1, m_newO0 = 0, m_newO1 = -1;
    // With threads, the copies out of the base of a level whose low-pass input comes from a
    // coarser level wait here (while the base keeps their rows) and go to the arena together.
    std::vector<Copy> m_copies;
    bool m_deferCopies = false;
    int** m_rows = nullptr;        // scratch pointer array, one per band
    int** m_lowRowsOut = nullptr;  // rows the coarser level writes, kMaxRows × bands
};

}  // namespace Quenlo
