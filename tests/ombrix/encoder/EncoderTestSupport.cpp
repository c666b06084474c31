/*
 * Supplies the encoder tests with synthetic input, recorders for the output and an independent
 * wavelet result to compare against. A noise stage fills strips with pixels computed from
 * position, band and seed, so the same image appears however it is cut into strips. One recorder
 * logs planes and skipped runs in call order; the other decodes subblocks and reassembles them
 * into whole subbands. The reference transform computes the subbands directly from an image with
 * plain integer arithmetic.
 */
#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNISample.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo::test {

// The setters run before setup_subbands(). A failing setup is reported by EXPECT_EQ without
// stopping, so the info is returned even then.
std::unique_ptr<QG3ImageInfo> makeInfo(uint16_t bands, QG3ColorSpace coded) {
    auto info = std::make_unique<QG3ImageInfo>();
    info->setImageNumber(0);
    info->setWidth(64);
    info->setHeight(48);
    info->setNumLevels(2);
    info->setSubblockSize(16);
    info->setNumBands(bands);
    info->setPlanesPerBand(32);
    info->setDataType(QG3_DATATYPE_UINT8);
    info->setCodedColorSpace(coded);
    info->setMSEStored(true);
    EXPECT_EQ(info->setup_subbands(), 0);
    return info;
}

namespace {

// The SplitMix64 step: unsigned wraparound is intended, and distinct inputs give distinct outputs.
uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -7 / 2
// gives -3, then -4.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Nearest integer of t/2 and t/4, halves to even.
int64_t half(int64_t t) {
    // The remainder is 0 or 1, and an odd floor rounds up on a tie: 3 gives 2, 5 gives 2, -1 gives
    // 0.
    const int64_t f = floorDiv(t, 2);
    return f + ((t - 2 * f) == 1 && (f & 1) ? 1 : 0);
}

int64_t quarter(int64_t t) {
    // Remainder 3 rounds up and 2 is a tie: 6 gives 2, while 2 gives 0.
    const int64_t f = floorDiv(t, 4);
    const int64_t m = t - 4 * f;
    return f + ((m == 3 || (m == 2 && (f & 1))) ? 1 : 0);
}

// One lifting pass: odd samples minus the rounded mean of their even neighbours become high, then
// even samples plus a quarter of the adjacent highs become low. High must be complete before low
// starts. Five samples give three lows and two highs.
void analyse(const std::vector<int64_t>& x, std::vector<int64_t>& low, std::vector<int64_t>& high) {
    const size_t n = x.size();
    low.assign((n + 1) / 2, 0);
    high.assign(n / 2, 0);
    // A single sample has no high coefficient, so the low loop's high[0] would be out of range.
    if (n == 1) {
        low[0] = x[0];
        return;
    }
    // Mirrors past the last sample without repeating it: with n = 4, index 4 reads x[2].
    auto at = [&](int64_t i) {
        return x[size_t(i > int64_t(n) - 1 ? 2 * (int64_t(n) - 1) - i : i)];
    };
    for (size_t k = 0; k < high.size(); ++k)
        high[k] = at(2 * k + 1) - half(at(2 * k) + at(2 * k + 2));
    for (size_t k = 0; k < low.size(); ++k) {
        const int64_t l = k == 0 ? high[0] : high[k - 1];
        // For odd n the last low has no high to its right, so the left one counts twice.
        const int64_t r = k < high.size() ? high[k] : high[k - 1];
        low[k] = at(2 * k) + quarter(l + r);
    }
}

}  // namespace

NoiseStage* NoiseStage::create(QNIColorSpace space, uint16_t bands, QNIDataType type,
                               uint32_t width, uint32_t height, uint32_t seed) {
    NoiseStage* stage = new (std::nothrow) NoiseStage();
    if (stage == nullptr) return nullptr;
    const QNIPixel pixel(space, bands, type);
    stage->init(nullptr);
    stage->setDimensions(width, height);
    stage->setPixelProps(pixel);
    stage->setMagnification(1, 1);
    stage->setDefaultGeoCoord(*stage);
    stage->m_seed = seed;
    stage->m_type = type;
    return stage;
}

double NoiseStage::sample(uint32_t col, uint32_t row, uint16_t band) const {
    // A planted value above -1e299 replaces its column in every row and band, bypassing the
    // scaling by type.
    if (planted > -1e299 && col == plantedColumn) return planted;
    // Seeds below 2^16, bands below 256, and rows and columns below 2^20 occupy separate bits, so
    // each combination gets its own hash.
    const uint64_t h =
        mix((uint64_t(m_seed) << 40) ^ (uint64_t(band) << 56) ^ (uint64_t(row) << 20) ^ col);
    // A diagonal ramp repeating every 200 steps, with a slope that depends on the band: column 10,
    // row 4, band 0 gives 50 / 200 = 0.25.
    const double ramp = double((col * (3 + band) + row * (5 + band)) % 200) / 200.0;
    const double noise = double(h % 1000) / 1000.0;
    const double u = 0.75 * ramp + 0.25 * noise;  // [0, 1)
    switch (m_type) {
        case QNIDataType::UINT8:
            return std::min(255.0, double(int(u * 256)));
        case QNIDataType::SINT8:
            return double(int(u * 256) - 128);
        case QNIDataType::UINT16:
            return double(int(u * 65536));
        case QNIDataType::SINT16:
            return double(int(u * 65536) - 32768);
        case QNIDataType::FLOAT32:
            return u * 200.0 - 100.0;
        default:
            return double(int(u * 256));
    }
}

QNStatus NoiseStage::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    const uint32_t x0 = uint32_t(stripScene.getUpperLeftCol());
    const uint32_t y0 = uint32_t(stripScene.getUpperLeftRow());
    ++stripsRead;
    // A high-water mark rather than a sum, updated before the failure check so that a failing
    // strip counts too.
    rowsRead = std::max(rowsRead, y0 + stripScene.getNumRows());
    // Testing failingRow >= y0 first keeps the unsigned subtraction from wrapping.
    if (failingRow >= y0 && failingRow - y0 < stripScene.getNumRows()) return QN_STS_QG3_READ;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        // Values follow the source band, while storage follows the buffer's own band index, so a
        // reordered or partial band selection still gets matching pixels.
        const uint16_t source = buffer.getSourceBandIndex(b);
        QNISample s = buffer.getPixelProps().getSample(b);
        for (uint32_t r = 0; r < stripScene.getNumRows(); ++r) {
            for (uint32_t c = 0; c < stripScene.getNumCols(); ++c) {
                s.setValueFromDouble(sample(x0 + c, y0 + r, source));
                std::memcpy(buffer.getSample(c, r, b), s.getValueAddr(), s.getNumBytes());
            }
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus RecordingPlaneWriter::writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) {
    uint64_t records = 0;
    for (const Call& c : calls) records += c.record ? 1 : 0;
    // Only records count toward failAt, so 0 fails the first write. A failed write is not logged,
    // so the count stays put and further writes fail as well.
    if (records == failAt) return QN_STS_QG3_WRITE;
    Call call;
    call.record = true;
    call.desc = desc;
    call.bytes.assign(plane.m_bytes, plane.m_bytes + plane.m_length);
    call.mse = plane.m_mse;
    call.flags = plane.m_flags;
    calls.push_back(std::move(call));
    return QN_STS_SUCCESS;
}

// Adjacent skips merge into one entry: 3 then 2 is logged as a single run of 5.
QNStatus RecordingPlaneWriter::writeSkippedPlanes(unsigned long long count) {
    if (!calls.empty() && !calls.back().record) {
        calls.back().skipped += count;
    } else {
        Call call;
        call.skipped = count;
        calls.push_back(std::move(call));
    }
    return QN_STS_SUCCESS;
}

// A record takes one slot and a skip entry its whole run: record, skip 5, record makes 7.
uint64_t RecordingPlaneWriter::slots() const {
    uint64_t n = 0;
    for (const Call& c : calls) n += c.record ? 1 : c.skipped;
    return n;
}

uint64_t RecordingPlaneWriter::recordBytes() const {
    uint64_t n = 0;
    for (const Call& c : calls) n += c.bytes.size();
    return n;
}

// The counter and order are updated before decoding, so a subblock that fails to decode still
// appears there but leaves its coefficients unwritten.
QNStatus CoefficientRecorder::writeSubblock(QG3SubblockData& subblock, bool, bool) {
    m_counter += subblock.getNumBands();
    const uint8_t s = subblock.getSubband();
    order.emplace_back(s, subblock.getSubblockIndex());
    const QG3ImageInfo::Subband& sb = m_outputInfo.getSubband(s);
    const uint16_t bands = subblock.getNumBands();
    auto& bandsOut = coefficients[s];
    // The first subblock of a subband sizes the planes, so later ones must not have more bands.
    // Positions that no subblock covers keep the fill value.
    if (bandsOut.empty()) {
        bandsOut.assign(bands, std::vector<int32_t>(size_t(sb.width) * sb.height, 0x7EEEEEEE));
    }
    const uint32_t w = subblock.getWidth(), h = subblock.getHeight();
    std::vector<std::vector<int32_t>> block(bands, std::vector<int32_t>(size_t(w) * h));
    std::vector<int*> rows;
    for (auto& b : block) rows.push_back(b.data());
    if (QNStatus status = subblock.decode(rows.data(), int(w), 0, false)) return status;
    const uint16_t size = m_outputInfo.getSubblockSize();
    // Subblock indices run row by row: with 2 columns and size 16, index 3 lands at x0 = 16, y0 =
    // 16.
    const uint32_t x0 = (subblock.getSubblockIndex() % sb.subblockColumns) * size;
    const uint32_t y0 = (subblock.getSubblockIndex() / sb.subblockColumns) * size;
    for (uint16_t b = 0; b < bands; ++b) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                bandsOut[b][size_t(y0 + y) * sb.width + x0 + x] = block[b][size_t(y) * w + x];
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Transforms rows, then columns; rounding makes that order matter. Needs clampLow <= clampHigh.
// With zero levels the image comes back as the only subband.
std::vector<std::vector<int32_t>> referenceTransform(const std::vector<int32_t>& image,
                                                     uint32_t width, uint32_t height,
                                                     uint8_t levels, int32_t clampLow,
                                                     int32_t clampHigh) {
    std::vector<std::vector<int32_t>> out(4 * levels + 1);
    std::vector<int64_t> cur(image.begin(), image.end());
    size_t w = width, h = height;
    for (int t = 1; t <= levels; ++t) {
        const size_t lw = (w + 1) / 2, hw = w / 2, lh = (h + 1) / 2, hh = h / 2;
        std::vector<int64_t> rowsLow(lw * h), rowsHigh(hw * h), row(w), lo, hi;
        for (size_t y = 0; y < h; ++y) {
            std::copy(cur.begin() + y * w, cur.begin() + (y + 1) * w, row.begin());
            analyse(row, lo, hi);
            std::copy(lo.begin(), lo.end(), rowsLow.begin() + y * lw);
            std::copy(hi.begin(), hi.end(), rowsHigh.begin() + y * hw);
        }
        // Coarser levels come first: with two levels, level 1 fills entries 5 to 8, level 2 fills
        // 1 to 4, and entry 0 takes the final low band.
        const int base = 4 * (levels - t) + 4;
        std::vector<int32_t> ll(lw * lh), over(lw * lh), lhb(lw * hh), hl(hw * lh), hhb(hw * hh);
        std::vector<int64_t> col(h);
        for (size_t x = 0; x < lw; ++x) {
            for (size_t y = 0; y < h; ++y) col[y] = rowsLow[y * lw + x];
            analyse(col, lo, hi);
            for (size_t y = 0; y < lh; ++y) {
                // The part cut off by the clamp goes to its own subband, so the two still add up:
                // 300 with a high limit of 255 gives 255 and 45.
                const int64_t c = std::clamp<int64_t>(lo[y], clampLow, clampHigh);
                ll[y * lw + x] = int32_t(c);
                over[y * lw + x] = int32_t(lo[y] - c);
            }
            for (size_t y = 0; y < hh; ++y) lhb[y * lw + x] = int32_t(hi[y]);
        }
        for (size_t x = 0; x < hw; ++x) {
            for (size_t y = 0; y < h; ++y) col[y] = rowsHigh[y * hw + x];
            analyse(col, lo, hi);
            for (size_t y = 0; y < lh; ++y) hl[y * hw + x] = int32_t(lo[y]);
            for (size_t y = 0; y < hh; ++y) hhb[y * hw + x] = int32_t(hi[y]);
        }
        out[base - 3] = std::move(over);
        out[base - 2] = std::move(hl);
        out[base - 1] = std::move(lhb);
        out[base] = std::move(hhb);
        // The next level starts from the clamped low band, not the unclamped values.
        cur.assign(ll.begin(), ll.end());
        w = lw;
        h = lh;
    }
    out[0].assign(cur.begin(), cur.end());
    return out;
}

}  // namespace Quenlo::test
