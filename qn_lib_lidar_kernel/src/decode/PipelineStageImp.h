#pragma once

// One inverse wavelet level as a pull stage: delivers the samples of the whole-signal inverse
// (the high-pass band extended by its end samples for the update, the updated low-pass band by
// its end samples for the predict, then interleaved) from windows of its two children, block by
// block, keeping only the history the steps need. Seeks inside the windows read nothing.

#include <algorithm>
#include <memory>
#include <vector>

#include "ChunkHeader.h"
#include "InverseWavelet.h"
#include "SubbandSource.h"
#include "TransformUtils.h"

namespace Quenlo {

template <class T>
class PipelineStageImp : public SubbandSource {
public:
    using Step = typename InverseWavelet<T>::Step;

    // Takes the children; nothing here throws once the steps are known.
    PipelineStageImp(size_t blockSize, SubbandSource* low, SubbandSource* high, int padding,
                     Step predict, Step update)
        : SubbandSource(low->getDataType(), low->getTransform(), nullptr, low->getLevel() + 1,
                        false, std::max<size_t>(blockSize, 1)),
          m_low(low),
          m_high(high),
          m_padding(padding),
          m_predict(predict),
          m_update(update) {}

    int begin(int64_t position) override {
        m_low.begun = m_high.begun = false;
        m_low.samples.clear();
        m_high.samples.clear();
        m_position = std::clamp<int64_t>(position, 0, getLength());
        return 0;
    }
    void seek(int64_t position) override {
        m_position = std::clamp<int64_t>(position, 0, getLength());
    }

    size_t get(void* out, size_t n) override {
        T* samples = static_cast<T*>(out);
        size_t done = 0;
        while (done < n && m_position < getLength()) {
            const int64_t count = std::min<int64_t>(int64_t(std::min(n - done, m_blockSize)),
                                                    getLength() - m_position);
            deliver(m_position, m_position + count, samples + done);
            done += size_t(count);
            m_position += count;
        }
        return done;
    }

    void end() override {
        m_low.source->end();
        m_high.source->end();
        m_low.samples.clear();
        m_high.samples.clear();
        m_low.begun = m_high.begun = false;
    }

    int64_t getLength() const override {
        return m_low.source->getLength() + m_high.source->getLength();
    }

private:
    // A child's samples [start, start + samples.size()), read forward from it.
    struct Window {
        explicit Window(SubbandSource* child) : source(child) {}

        std::unique_ptr<SubbandSource> source;
        std::vector<T> samples;
        int64_t start = 0;
        bool begun = false;

        // Makes the window hold [lo, hi] (within the child's signal, lo <= hi).
        void hold(int64_t lo, int64_t hi, size_t slack) {
            const int64_t held = start + int64_t(samples.size());
            if (!begun || lo < start || lo > held + int64_t(slack)) {
                if (begun)
                    source->seek(lo);
                else
                    source->begin(lo);
                begun = true;
                samples.clear();
                start = lo;
            } else if (lo > start) {
                const size_t drop = size_t(std::min<int64_t>(lo - start, int64_t(samples.size())));
                samples.erase(samples.begin(), samples.begin() + ptrdiff_t(drop));
                start += int64_t(drop);
            }
            const int64_t missing = hi + 1 - (start + int64_t(samples.size()));
            if (missing <= 0) return;
            const size_t before = samples.size();
            samples.resize(before + size_t(missing));
            if (source->get(samples.data() + before, size_t(missing)) != size_t(missing))
                throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("channel data ends early");
        }
        T at(int64_t index) const { return samples[size_t(index - start)]; }
        // Samples [lo, hi] (held) to out.
        void copy(int64_t lo, int64_t hi, T* out) const {
            if (hi >= lo) std::copy_n(samples.data() + (lo - start), size_t(hi - lo + 1), out);
        }
    };

    static int64_t clamp(int64_t index, int64_t count) {
        return std::clamp<int64_t>(index, 0, count - 1);
    }

    // Output samples [j0, j1) into out.
    void deliver(int64_t j0, int64_t j1, T* out) {
        const int64_t p = m_padding;
        const int64_t ns = m_low.source->getLength(), nd = m_high.source->getLength();
        const int64_t k0 = j0 >> 1, kl1 = std::min((j1 - 1) >> 1, ns - 1);
        const int64_t kh1 = std::min((j1 - 1) >> 1, nd - 1);  // below k0: no odd sample
        // Updated low-pass samples for the predict and the output, raw high-pass samples for
        // the update and the predict, each with the extension at the ends.
        const int64_t sa = k0 - p + 1, sb = std::max(kh1 + p, kl1);
        const int64_t u0 = std::max<int64_t>(sa, 0), u1 = std::min(sb, ns - 1);
        const int64_t da = std::min(u0 - p, k0), db = std::max(u1 + p - 1, kh1);

        m_s.resize(size_t(sb - sa + 1));
        m_d.resize(size_t(db - da + 1));
        const size_t slack = 2 * m_blockSize;
        m_low.hold(u0, u1, slack);
        m_low.copy(u0, u1, m_s.data() + (u0 - sa));
        if (nd > 0) {
            // The samples the high-pass band has, then its end samples repeated outside it.
            const int64_t h0 = clamp(da, nd), h1 = clamp(db, nd);
            m_high.hold(h0, h1, slack);
            m_high.copy(h0, h1, m_d.data() + (h0 - da));
            std::fill(m_d.data(), m_d.data() + (h0 - da), m_high.at(h0));
            std::fill(m_d.data() + (h1 - da + 1), m_d.data() + (db - da + 1), m_high.at(h1));
        } else {
            std::fill(m_d.begin(), m_d.end(), T(0));
        }
        if (m_update)
            m_update(m_s.data() + (u0 - sa), size_t(u1 - u0 + 1), m_d.data() + (u0 - da),
                     size_t(u1 - u0 + 1));
        for (int64_t k = sa; k < u0; ++k) m_s[size_t(k - sa)] = m_s[size_t(u0 - sa)];
        for (int64_t k = u1 + 1; k <= sb; ++k) m_s[size_t(k - sa)] = m_s[size_t(u1 - sa)];
        if (m_predict && kh1 >= k0)
            m_predict(m_s.data() + (k0 - sa), size_t(kh1 - k0 + 1), m_d.data() + (k0 - da),
                      size_t(kh1 - k0 + 1));
        // Interleaved by pairs: an odd first sample alone, then a low-pass and a high-pass
        // sample at a time.
        const T* s = m_s.data();
        const T* d = m_d.data();
        int64_t j = j0;
        if (j & 1) {
            *out++ = d[(j >> 1) - da];
            ++j;
        }
        for (; j + 1 < j1; j += 2) {
            *out++ = s[(j >> 1) - sa];
            *out++ = d[(j >> 1) - da];
        }
        if (j < j1) *out = s[(j >> 1) - sa];
    }

    Window m_low;
    Window m_high;
    int m_padding;
    Step m_predict;
    Step m_update;
    int64_t m_position = 0;
    std::vector<T> m_s;
    std::vector<T> m_d;
};

}  // namespace Quenlo
