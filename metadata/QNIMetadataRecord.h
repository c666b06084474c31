#pragma once

#include <cstdint>

#include "QNIMetadataDataType.h"
#include "QNIMetadataTag.h"

namespace Quenlo {

// One named, typed, dimensioned value set. The values are kept in the machine's byte order in the
// caller's layout; an ASCII record holds one owned string per value. Construction copies
// everything it is given and throws QNUtilException (8 when memory runs out, 3 for a null name,
// null values or a null string).
class QNIMetadataRecord {
public:
    // Scalar: `value` addresses one value (for ASCII one `const char*`).
    QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType, const void* value);
    QNIMetadataRecord(const char* name, QNIMetadataDataType dataType, const void* value);
    // Vector of `count` values (0 allowed).
    QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType, const void* values,
                      unsigned count);
    QNIMetadataRecord(const char* name, QNIMetadataDataType dataType, const void* values,
                      unsigned count);
    // Array; 0 dimensions make a scalar.
    QNIMetadataRecord(QNIMetadataTag tag, QNIMetadataDataType dataType, const void* values,
                      unsigned numDims, const uint32_t* dims);
    QNIMetadataRecord(const char* name, QNIMetadataDataType dataType, const void* values,
                      unsigned numDims, const uint32_t* dims);
    QNIMetadataRecord(const QNIMetadataRecord& other);
    QNIMetadataRecord& operator=(const QNIMetadataRecord&) = delete;
    ~QNIMetadataRecord();

    QNIMetadataTag getTag() const;
    const char* getTagName() const { return m_name; }
    QNIMetadataDataType getDataType() const { return m_dataType; }
    unsigned getNumDims() const { return m_numDims; }
    const uint32_t* getDims() const { return m_dims; }

    // Product of the dimensions; 1 when that product is 0.
    unsigned getNumValues() const;

    bool isScalar() const { return m_numDims == 1 && m_dims[0] == 1; }
    bool isVector() const { return m_numDims == 1; }
    bool isArray() const { return true; }

    // The value block when the record is a scalar, else null.
    const void* getScalarData() const;
    // With one dimension: sets `count` to its size and returns the value block; else null and
    // `count` is left alone.
    const void* getVectorData(unsigned& count) const;
    const void* getArrayData(unsigned& numDims, const uint32_t*& dims) const;

    // Bytes per value times the product of the dimensions (8 per ASCII value).
    uint64_t computeLen() const;
    // 9 + name length + 4 per dimension + the bytes of the values (string length + 1 for ASCII).
    uint32_t getApproximateSize() const;

private:
    void initialize(const char* name, const void* values, unsigned numDims, const uint32_t* dims);
    void release();
    // Product of the dimensions in 64 bits, so a caller's oversized shape cannot wrap.
    uint64_t dimProduct() const;

    char* m_name = nullptr;
    QNIMetadataDataType m_dataType;
    uint32_t m_numDims = 0;
    uint32_t* m_dims = nullptr;
    void* m_values = nullptr;
};

}  // namespace Quenlo
