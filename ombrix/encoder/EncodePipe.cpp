#include "EncodePipe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "MSE_LUT.h"
#include "PipeSubblockIter.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlg.h"
#include "QG3Status.h"
#include "QG3StatusDelegate.h"
#include "QG3SubblockData.h"
#include "QNIImageStage.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

bool convertible(QNIDataType type) {
    return type == QNIDataType::UINT8 || type == QNIDataType::SINT8 ||
           type == QNIDataType::UINT16 || type == QNIDataType::SINT16 ||
           type == QNIDataType::FLOAT32;
}

template <typename T>
void widen(const void* src, uint32_t n, int32_t* out) {
    const T* s = static_cast<const T*>(src);
    for (uint32_t i = 0; i < n; ++i) out[i] = int32_t(s[i]);
}

void quantise(const float* s, uint32_t n, const QuantizationInfo& q, int32_t* out) {
    const bool noData = !std::isnan(q.third);
    for (uint32_t i = 0; i < n; ++i) {
        const float x = s[i];
        if (noData && x == q.third) {
            out[i] = -42;
            continue;
        }
        const float clamped = std::min(std::max(x, q.minimum), q.maximum);
        const float quotient = (clamped - q.minimum) / q.step;
        out[i] = int32_t(std::floor(double(quotient) + 0.5));
    }
}

}  // namespace

EncodePipe::EncodePipe(QG3StatusDelegate& status, const QG3ImageInfo& info, QG3OptAlg& alg,
                       QNIImageStage& source, int stripHeight, int clampLow, int clampHigh,
                       uint8_t safeLevels, int threads)
    : m_status(status),
      m_info(info),
      m_alg(alg),
      m_source(source),
      m_stripHeight(stripHeight),
      m_clampLow(clampLow),
      m_clampHigh(clampHigh),
      m_safeLevels(safeLevels),
      m_threads(threads) {
    const uint64_t total = info.getTotalNumSubblocks();
    const int passes = alg.getNumPasses();
    m_status.setStepSize(total > 0 ? 1.0 / (double(total) * passes) : 0.0);
    m_status.setProgressChock(uint32_t(total / 16384) * uint32_t(passes));
}

EncodePipe::~EncodePipe() = default;

QNStatus EncodePipe::alloc() {
    const uint8_t levels = m_info.getNumLevels();
    const uint16_t bands = m_info.getNumBands();
    try {
        m_subbands.assign(m_info.getNumSubbands(), Subband{});
        for (uint8_t s = 0; s < m_info.getNumSubbands(); ++s) {
            m_subbands[s].width = m_info.getSubband(s).width;
            m_subbands[s].height = m_info.getSubband(s).height;
            m_subbands[s].rows.resize(bands);
            m_subbands[s].received.assign(bands, 0);
        }
        m_segs.clear();
        m_clamped.clear();
        m_overflow.clear();
        uint32_t width = m_info.getWidth();
        for (uint8_t k = 0; k < levels; ++k) {
            m_segs.push_back(std::make_unique<FPipeSeg>(k, width, bands, *this));
            width = (width + 1) / 2;
        }
        m_clamped.assign(size_t(levels) * bands, std::vector<int32_t>(m_info.getWidth() + 1));
        m_overflow.assign(size_t(levels) * bands, std::vector<int32_t>(m_info.getWidth() + 1));
        m_input.assign(bands, std::vector<int32_t>(size_t(m_info.getWidth()) *
                                                   uint32_t(std::max(m_stripHeight, 1))));
        m_order = std::make_unique<PipeSubblockIter>();
    } catch (const std::bad_alloc&) {
        dealloc();
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    if (!m_order->init(m_info)) {
        dealloc();
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    m_order->begin();
    m_handed = 0;
    return QN_STS_SUCCESS;
}

void EncodePipe::dealloc() {
    m_segs.clear();
    m_subbands.clear();
    m_input.clear();
    m_clamped.clear();
    m_overflow.clear();
    m_order.reset();
}

void EncodePipe::store(uint8_t subband, uint16_t band, const int32_t* values) {
    Subband& sb = m_subbands[subband];
    if (sb.width > 0) sb.rows[band].emplace_back(values, values + sb.width);
    ++sb.received[band];
}

void EncodePipe::row(uint8_t level, uint16_t band, bool high, const int32_t* values) {
    const int levels = m_info.getNumLevels();
    const int step = level + 1;
    const int base = 4 * (levels - step) + 4;
    const uint32_t lowWidth = m_segs[level]->getLowWidth();
    if (high) {
        store(uint8_t(base - 1), band, values);
        store(uint8_t(base), band, values + lowWidth);
        return;
    }
    std::vector<int32_t>& clamped = m_clamped[size_t(level) * m_info.getNumBands() + band];
    std::vector<int32_t>& overflow = m_overflow[size_t(level) * m_info.getNumBands() + band];
    for (uint32_t i = 0; i < lowWidth; ++i) {
        const int32_t v = values[i];
        const int32_t c = std::min(std::max(v, m_clampLow), m_clampHigh);
        clamped[i] = c;
        overflow[i] = int32_t(uint32_t(v) - uint32_t(c));
    }
    store(uint8_t(base - 3), band, overflow.data());
    store(uint8_t(base - 2), band, values + lowWidth);
    if (step < levels) {
        m_segs[level + 1]->push(band, clamped.data());
    } else {
        store(0, band, clamped.data());
    }
}

void EncodePipe::feedRow(uint16_t band, const int32_t* samples) {
    if (m_segs.empty()) {
        store(0, band, samples);
    } else {
        m_segs[0]->push(band, samples);
    }
}

void EncodePipe::finishBand(uint16_t band) {
    for (auto& seg : m_segs) seg->finish(band);
}

QNStatus EncodePipe::convertStrip(const QNISceneBuffer& strip, uint32_t rows) {
    const uint32_t w = m_info.getWidth();
    const QuantizationInfo* q = m_info.getQuantizationInfo();
    for (uint16_t b = 0; b < m_info.getNumBands(); ++b) {
        const QNIDataType type = strip.getPixelProps().getSample(b).getDataType();
        for (uint32_t r = 0; r < rows; ++r) {
            const void* src = strip.getSample(0, r, b);
            int32_t* out = m_input[b].data() + size_t(r) * w;
            switch (type) {
                case QNIDataType::UINT8: widen<uint8_t>(src, w, out); break;
                case QNIDataType::SINT8: widen<int8_t>(src, w, out); break;
                case QNIDataType::UINT16: widen<uint16_t>(src, w, out); break;
                case QNIDataType::SINT16: widen<int16_t>(src, w, out); break;
                case QNIDataType::FLOAT32:
                    if (q == nullptr) return QN_STS_QG3_FP_NEEDS_QUANTIZATION;
                    quantise(static_cast<const float*>(src), w, q[b], out);
                    break;
                default: return QN_STS_QG3_BAD_ARGUMENT;
            }
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::drain() {
    const uint16_t size = m_info.getSubblockSize();
    while (!m_order->m_desc.isEnd()) {
        const uint8_t s = m_order->m_desc.m_subband;
        const QG3ImageInfo::Subband& info = m_info.getSubband(s);
        const uint32_t row = m_order->m_desc.m_subblock / std::max<uint16_t>(info.subblockColumns, 1);
        const uint32_t first = row * size;
        const uint32_t last = std::min<uint32_t>(first + size, info.height);
        if (m_subbands[s].received[0] < last) return QN_STS_SUCCESS;
        if (QNStatus status = processSubblockRow(s, first)) return status;
        *m_order += info.subblockColumns;
    }
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::processSubblockRow(uint8_t subband, uint32_t firstRow) {
    const uint16_t size = m_info.getSubblockSize();
    const uint16_t bands = m_info.getNumBands();
    Subband& sb = m_subbands[subband];
    const uint32_t rows = std::min<uint32_t>(size, sb.height - firstRow);
    const uint32_t w = sb.width;
    std::vector<std::vector<int32_t>> block;
    std::vector<int*> bandRows(bands);
    try {
        block.assign(bands, std::vector<int32_t>(size_t(w) * rows));
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    for (uint16_t b = 0; b < bands; ++b) {
        for (uint32_t r = 0; r < rows && !sb.rows[b].empty(); ++r) {
            std::copy(sb.rows[b].front().begin(), sb.rows[b].front().end(),
                      block[b].begin() + size_t(r) * w);
            sb.rows[b].pop_front();
        }
        bandRows[b] = block[b].data();
    }
    sb.handedOver = firstRow + rows;
    const uint8_t levels = m_info.getNumLevels();
    const bool skip = subband % 4 == 1 && (levels - subband / 4) <= m_safeLevels;
    (*m_lut)[0] = MSE_LUT::band_weight(subband);
    QG3SubblockData subblock;
    if (QNStatus status = subblock.init(bands)) return status;
    const QG3ImageInfo::Subband& info = m_info.getSubband(subband);
    const uint32_t index0 = m_info.getSubblockIndex(subband, uint16_t(firstRow / size), 0);
    for (uint32_t c = 0; c < info.subblockColumns; ++c) {
        subblock.setSubbandSubblockIndex(subband, index0 + c, m_info);
        if (m_colour && !skip) {
            std::vector<int*> rowsCopy(bandRows);
            m_colour->transform(rowsCopy.data(), int(w), int(c * size), int(subblock.getWidth()),
                                int(rows));
        }
        QNStatus status = subblock.encode(bandRows.data(), int(w), int(c * size), *m_lut, skip);
        if (status == 0) {
            status = m_alg.isLastPass() ? m_alg.writeSubblock(subblock, false, false)
                                        : m_alg.indexSubblock(subblock, false, false);
        }
        if (status == 0) status = m_status.updateStatus();
        if (status != 0) return status;
        ++m_handed;
    }
    return QN_STS_SUCCESS;
}

QNStatus EncodePipe::runPass() {
    const uint16_t bands = m_info.getNumBands();
    const uint32_t width = m_info.getWidth();
    const QNIPixel& pixel = m_source.getPixelProps();
    QNISceneBuffer strip(pixel, width, uint32_t(m_stripHeight));
    const uint32_t strips = m_source.getNumStrips();
    for (uint32_t i = 0; i < strips; ++i) {
        const QNIScene scene = m_source.getStripScene(i);
        const uint32_t rows = scene.getNumRows();
        if (rows > uint32_t(m_stripHeight)) return QN_STS_QG3_BAD_CONTEXT;
        strip.zero();
        QNISceneBuffer window(strip, 0, 0, width, rows);
        if (QNStatus status = m_source.readStrip(window, scene)) return status;
        if (QNStatus status = convertStrip(strip, rows)) return status;
        auto feed = [&](uint16_t b) {
            for (uint32_t r = 0; r < rows; ++r) feedRow(b, m_input[b].data() + size_t(r) * width);
        };
        if (bands > 1 && m_threads != 1) {
            tbb::parallel_for(
                tbb::blocked_range<uint16_t>(0, bands, 1),
                [&](const tbb::blocked_range<uint16_t>& range) {
                    for (uint16_t b = range.begin(); b != range.end(); ++b) feed(b);
                },
                tbb::auto_partitioner());
        } else {
            for (uint16_t b = 0; b < bands; ++b) feed(b);
        }
        if (QNStatus status = drain()) return status;
    }
    for (uint16_t b = 0; b < bands; ++b) finishBand(b);
    if (QNStatus status = drain()) return status;
    return m_handed == m_info.getTotalNumSubblocks() ? QN_STS_SUCCESS : QN_STS_QG3_NOTREACHED;
}

QNStatus EncodePipe::encode() {
    if (m_stripHeight <= 0 || (m_stripHeight & 1)) return QN_STS_QG3_BAD_ARGUMENT;
    const QNIPixel& pixel = m_source.getPixelProps();
    if (pixel.getNumBands() != m_info.getNumBands() || m_info.getNumSubbands() == 0 ||
        m_source.getWidth() != m_info.getWidth() || m_source.getHeight() != m_info.getHeight()) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        if (!convertible(pixel.getSample(b).getDataType())) return QN_STS_QG3_BAD_ARGUMENT;
    }
    m_lut.reset(new (std::nothrow) MSE_LUT());
    if (!m_lut) return QN_STS_QG3_OUT_OF_MEMORY;
    m_colour.reset(QG3ColorTransformSupport::create(m_info, false, nullptr));
    if (QNStatus status = m_source.setStripHeight(uint32_t(m_stripHeight))) return status;
    const QNIScene scene(0, 0, m_info.getWidth(), m_info.getHeight(), 1.0);
    if (QNStatus status = m_source.readBegin(pixel, scene)) return status;
    QNStatus status = alloc();
    if (status == 0) status = runPass();
    dealloc();
    const QNStatus end = m_source.readEnd();
    return status != 0 ? status : end;
}

}  // namespace Quenlo
