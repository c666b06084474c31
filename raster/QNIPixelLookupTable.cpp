#include "QNIPixelLookupTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Entry number of an index value: negative and NaN indexes take the first entry, indexes past
// the table its last.
template <typename I>
inline uint32_t entryOf(I x, uint32_t last) {
    if constexpr (std::is_floating_point_v<I>) {
        if (!(x >= 0)) return 0;
        if (x >= static_cast<I>(last)) return last;
        return static_cast<uint32_t>(x);
    } else {
        if constexpr (std::is_signed_v<I>) {
            if (x < 0) return 0;
        }
        return uint64_t(x) <= last ? static_cast<uint32_t>(x) : last;
    }
}

template <typename I, typename E>
void applyBand(const QNISceneBuffer& indexes, QNISceneBuffer& output, uint16_t band,
               const E* entries, uint32_t tableSize, uint32_t cols, uint32_t rows) {
    const uint32_t last = tableSize - 1;
    const I* in = static_cast<const I*>(indexes.getBandData(0));
    E* out = static_cast<E*>(output.getBandData(band));
    for (uint32_t r = 0; r < rows; ++r) {
        const I* src = in + uint64_t(r) * indexes.getTotalNumCols();
        E* dst = out + uint64_t(r) * output.getTotalNumCols();
        for (uint32_t c = 0; c < cols; ++c) dst[c] = entries[entryOf(src[c], last)];
    }
}

}  // namespace

QNIPixelLookupTable::QNIPixelLookupTable(const QNIPixel& entryPixel, uint32_t tableSize)
    : QNIPixel(entryPixel), m_tableSize(tableSize) {
    const QNStatus status = init(nullptr);
    if (status != QN_STS_SUCCESS) throw QNUtilException(status);
}

QNIPixelLookupTable::QNIPixelLookupTable(const QNIPixelLookupTable& other)
    : QNIPixel(other), m_tableSize(other.m_tableSize) {
    const QNStatus status = init(other.m_entries);
    if (status != QN_STS_SUCCESS) throw QNUtilException(status);
}

QNIPixelLookupTable& QNIPixelLookupTable::operator=(const QNIPixelLookupTable& other) {
    if (this == &other) return *this;
    QNIPixelLookupTable copy(other);
    QNIPixel::operator=(std::move(copy));
    m_tableSize = copy.m_tableSize;
    std::free(m_entries);
    m_entries = std::exchange(copy.m_entries, nullptr);
    return *this;
}

QNIPixelLookupTable::~QNIPixelLookupTable() { std::free(m_entries); }

uint64_t QNIPixelLookupTable::blockBytes() const {
    if (getDataType() == QNIDataType::NONE) return 0;
    return uint64_t(getNumBands()) * m_tableSize * QNIUtils::getNumBytes(getDataType());
}

QNStatus QNIPixelLookupTable::init(const void* entries) {
    const uint64_t bytes = blockBytes();
    uint8_t* block = nullptr;
    if (bytes > 0) {
        if (bytes > SIZE_MAX) return QN_STS_OUT_OF_MEMORY;
        block = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!block) return QN_STS_OUT_OF_MEMORY;
        if (entries) std::memcpy(block, entries, bytes);
    }
    std::free(m_entries);
    m_entries = block;
    return QN_STS_SUCCESS;
}

void QNIPixelLookupTable::setTableEntries(const void* entries) {
    if (entries && m_entries) std::memcpy(m_entries, entries, blockBytes());
}

QNStatus QNIPixelLookupTable::setTableEntry(uint32_t index, const QNIPixel& entry) {
    const QNIDataType type = getDataType();
    if (index >= m_tableSize || !m_entries || entry.getNumBands() < getNumBands()) {
        return QN_STS_BAD_PARAMETER;
    }
    const uint32_t size = QNIUtils::getNumBytes(type);
    for (uint16_t b = 0; b < getNumBands(); ++b) {
        if (entry.getSample(b).getDataType() != type) return QN_STS_BAD_PARAMETER;
    }
    for (uint16_t b = 0; b < getNumBands(); ++b) {
        std::memcpy(m_entries + (uint64_t(b) * m_tableSize + index) * size,
                    entry.getSample(b).getValueAddr(), size);
    }
    return QN_STS_SUCCESS;
}

QNIPixel* QNIPixelLookupTable::getTableEntry(uint32_t index) const {
    if (index >= m_tableSize) return nullptr;
    QNIPixel* entry = new (std::nothrow) QNIPixel(static_cast<const QNIPixel&>(*this));
    if (!entry || !m_entries) return entry;
    const uint32_t size = QNIUtils::getNumBytes(getDataType());
    for (uint16_t b = 0; b < entry->getNumBands(); ++b) {
        entry->getSample(b).setValueAddr(m_entries + (uint64_t(b) * m_tableSize + index) * size);
    }
    return entry;
}

QNStatus QNIPixelLookupTable::apply(const QNISceneBuffer& indexes, QNISceneBuffer& output) const {
    if (output.getNumBands() == 0) return QN_STS_SUCCESS;
    // A table without entries has nothing to copy, and an index buffer without bands no index.
    if (m_tableSize == 0 || !m_entries || indexes.getNumBands() == 0) {
        return QN_STS_BAD_PARAMETER;
    }
    const uint32_t cols = std::min(indexes.getNumCols(), output.getNumCols());
    const uint32_t rows = std::min(indexes.getNumRows(), output.getNumRows());
    const QNIDataType indexType = indexes.getPixelProps().getSample(0).getDataType();
    for (uint16_t i = 0; i < output.getNumBands(); ++i) {
        const QNISample& out = output.getPixelProps().getSample(i);
        const uint16_t t = out.getSourceBandIndex();
        if (t >= getNumBands()) return QN_STS_BAD_PARAMETER;
        if (out.getDataType() != getSample(t).getDataType()) return QN_STS_DATATYPE_MISMATCH;
        const QNStatus status = dispatchDataType(indexType, [&](auto indexTag) {
            using I = typename decltype(indexTag)::type;
            return dispatchDataType(out.getDataType(), [&](auto entryTag) {
                using E = typename decltype(entryTag)::type;
                const E* entries =
                    reinterpret_cast<const E*>(m_entries) + uint64_t(t) * m_tableSize;
                applyBand<I, E>(indexes, output, i, entries, m_tableSize, cols, rows);
                return QN_STS_SUCCESS;
            });
        });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
