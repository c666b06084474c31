/*
 * Builds, copies and frees a named block of typed values together with its shape. The constructors
 * differ only in how they state name and shape; they all end in initialize(), which copies name,
 * dimensions and values in that order. release() undoes this for a finished record as well as for
 * one whose construction failed midway, relying on the null and zero member defaults. The
 * accessors hand out pointers into the record's own storage, which stay valid only as long as the
 * record lives.
 */
#include "QNIMetadataRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "QNIMetadataUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Uses the non-throwing new so that a failed allocation surfaces as QNUtilException instead of
// std::bad_alloc. The copy must be freed with delete[], as release() does.
char* copyString(const char* text) {
    size_t len = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[len];
    if (copy == nullptr) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    std::memcpy(copy, text, len);
    return copy;
}

const uint32_t kScalarDims[1] = {1};

}  // namespace

// A tag without a table row gives a null name here, which initialize() rejects with
// QN_STS_BAD_PARAMETER.
QNIMetadataRecord::QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType,
                                     const void* value)
    : QNIMetadataRecord(QNIMetadataUtils::lookupName(tag), dataType, value, 1, kScalarDims) {}

QNIMetadataRecord::QNIMetadataRecord(const char* name, QNIMetadataDataType dataType,
                                     const void* value)
    : QNIMetadataRecord(name, dataType, value, 1, kScalarDims) {}

QNIMetadataRecord::QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType,
                                     const void* values, unsigned count)
    : QNIMetadataRecord(QNIMetadataUtils::lookupName(tag), dataType, values, count) {}

QNIMetadataRecord::QNIMetadataRecord(const char* name, QNIMetadataDataType dataType,
                                     const void* values, unsigned count)
    : m_dataType(dataType) {
    // A count of 0 becomes the shape {0}, one dimension of size 0, not a record without
    // dimensions. The local array may go out of scope because initialize() copies it.
    uint32_t dims[1] = {count};
    initialize(name, values, 1, dims);
}

QNIMetadataRecord::QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType,
                                     const void* values, unsigned numDims, const uint32_t* dims)
    : QNIMetadataRecord(QNIMetadataUtils::lookupName(tag), dataType, values, numDims, dims) {}

QNIMetadataRecord::QNIMetadataRecord(const char* name, QNIMetadataDataType dataType,
                                     const void* values, unsigned numDims, const uint32_t* dims)
    : m_dataType(dataType) {
    initialize(name, values, numDims, dims);
}

QNIMetadataRecord::QNIMetadataRecord(const QNIMetadataRecord& other)
    : m_dataType(other.m_dataType) {
    // For a record without values the stored padding value (see initialize) is copied too.
    initialize(other.m_name, other.m_values, other.m_numDims, other.m_dims);
}

QNIMetadataRecord::~QNIMetadataRecord() { release(); }

void QNIMetadataRecord::initialize(const char* name, const void* values, unsigned numDims,
                                   const uint32_t* dims) {
    // Checked before the try block, since nothing is allocated yet and there is nothing to
    // release.
    if (name == nullptr || (numDims > 0 && dims == nullptr)) {
        throw QNUtilException(QN_STS_BAD_PARAMETER);
    }
    // Zero dimensions turn into the shape {1}, so dims may be null in that case and a constructed
    // record has at least one dimension.
    if (numDims == 0) {
        numDims = 1;
        dims = kScalarDims;
    }
    try {
        m_name = copyString(name);
        m_dims = new (std::nothrow) uint32_t[numDims];
        if (m_dims == nullptr) {
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
        std::memcpy(m_dims, dims, numDims * sizeof(uint32_t));
        // Set only once m_dims is filled, because dimProduct() reads m_numDims entries, also when
        // release() runs after a failure.
        m_numDims = numDims;

        const unsigned size = QNIMetadataUtils::getValueSize(m_dataType);
        // A data type without a known value size keeps its name and shape but no value block, so
        // m_values stays null.
        if (size == 0) {
            return;
        }
        const uint64_t product = dimProduct();
        if (product > UINT32_MAX) {
            throw QNUtilException(QN_STS_BAD_PARAMETER);
        }
        // A record of no values still keeps one zeroed value (an empty string for ASCII), so the
        // one value that getNumValues() promises for it can always be read.
        const uint64_t count = product == 0 ? 1 : product;
        // Null values are accepted only for an empty shape: {0} passes, while {3} with null
        // throws.
        if (product > 0 && values == nullptr) {
            throw QNUtilException(QN_STS_BAD_PARAMETER);
        }
        // The zero fill matters twice: it supplies the value kept for an empty shape, and it
        // leaves the string pointers not yet copied null, which release() depends on. The block
        // comes from calloc, so it must go back through free.
        m_values = std::calloc(count, size);
        if (m_values == nullptr) {
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
        if (m_dataType == QNI_METADATA_ASCII) {
            char** strings = static_cast<char**>(m_values);
            const char* const* given = static_cast<const char* const*>(values);
            for (uint64_t i = 0; i < count; ++i) {
                const char* text = product == 0 ? "" : given[i];
                if (text == nullptr) {
                    throw QNUtilException(QN_STS_BAD_PARAMETER);
                }
                strings[i] = copyString(text);
            }
        } else if (product > 0) {
            std::memcpy(m_values, values, count * size);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor body threw, so the parts
        // already allocated have to be freed here.
        release();
        throw;
    }
}

void QNIMetadataRecord::release() {
    // The strings go first, because counting them needs m_dims and reaching them needs m_values.
    // An empty shape still owns one string, hence the count of 1 for product 0.
    if (m_values != nullptr && m_dataType == QNI_METADATA_ASCII) {
        const uint64_t product = dimProduct();
        char** strings = static_cast<char**>(m_values);
        // Strings are copied in order, so the first null one marks the end of a partial copy.
        for (uint64_t i = 0; i < (product == 0 ? 1 : product) && strings[i] != nullptr; ++i) {
            delete[] strings[i];
        }
    }
    std::free(m_values);
    m_values = nullptr;
    delete[] m_dims;
    m_dims = nullptr;
    m_numDims = 0;
    delete[] m_name;
    m_name = nullptr;
}

// Stops as soon as the product leaves the 32-bit range and returns UINT64_MAX as a marker. Both
// factors are below 2^32 at each step, so the 64-bit multiplication itself cannot wrap. For
// example, {65536, 65536} gives 4294967296, one above UINT32_MAX, and initialize() then refuses
// the shape.
uint64_t QNIMetadataRecord::dimProduct() const {
    uint64_t product = 1;
    for (uint32_t i = 0; i < m_numDims; ++i) {
        product *= m_dims[i];
        if (product > UINT32_MAX) {
            return UINT64_MAX;
        }
    }
    return product;
}

// The tag is not stored but looked up from the name on each call, so a name outside the table
// yields QNI_TAG_UNKNOWN.
QNIMetadataTag QNIMetadataRecord::getTag() const { return QNIMetadataUtils::lookupTag(m_name); }

unsigned QNIMetadataRecord::getNumValues() const {
    const uint64_t product = dimProduct();
    return product == 0 ? 1 : static_cast<unsigned>(product);
}

const void* QNIMetadataRecord::getScalarData() const { return isScalar() ? m_values : nullptr; }

const void* QNIMetadataRecord::getVectorData(unsigned& count) const {
    if (!isVector()) {
        return nullptr;
    }
    // A scalar also passes as a vector, with count 1. An empty vector reports 0 here although
    // getNumValues() says 1, and the pointer then leads to the zeroed filler value.
    count = m_dims[0];
    return m_values;
}

const void* QNIMetadataRecord::getArrayData(unsigned& numDims, const uint32_t*& dims) const {
    numDims = m_numDims;
    dims = m_dims;
    return m_values;
}

// Uses the raw product, so an empty shape gives 0 bytes; a 3 by 4 UINT16 record gives 2 * 12 = 24.
uint64_t QNIMetadataRecord::computeLen() const {
    return QNIMetadataUtils::getValueSize(m_dataType) * dimProduct();
}

uint32_t QNIMetadataRecord::getApproximateSize() const {
    // An ASCII scalar "abc" under a four-letter name comes to 9 + 4 + 4 + 4 = 21; the filler value
    // of an empty shape is not counted.
    uint64_t bytes = 9 + std::strlen(m_name) + 4 * uint64_t(m_numDims);
    const uint64_t product = dimProduct();
    if (product > 0 && m_values != nullptr) {
        if (m_dataType == QNI_METADATA_ASCII) {
            const char* const* strings = static_cast<const char* const*>(m_values);
            for (uint64_t i = 0; i < product; ++i) {
                bytes += std::strlen(strings[i]) + 1;
            }
        } else {
            bytes += computeLen();
        }
    }
    return static_cast<uint32_t>(bytes);
}

}  // namespace Quenlo
