#pragma once

#include <cstdint>
#include <vector>

#include "QNIMetadataRecord.h"
#include "QNIMetadataTag.h"
#include "QNStatus.h"

namespace Quenlo {

// The owning, ordered set of metadata records an image stage carries. Names are unique (compared
// byte-wise); records stay in insertion order until sort(). Pointers handed out stay valid until
// the record is removed or the database destroyed. Used by one thread at a time.
class QNIMetadataDatabase {
public:
    QNIMetadataDatabase();
    // Copies every record of `other`; throws QNUtilException when a copy cannot be made, so a
    // copy is never silently short of records.
    QNIMetadataDatabase(const QNIMetadataDatabase& other);
    QNIMetadataDatabase(QNIMetadataDatabase&& other) noexcept;
    // Copy and swap: on failure (QNUtilException) this database is left as it was.
    QNIMetadataDatabase& operator=(const QNIMetadataDatabase& other);
    QNIMetadataDatabase& operator=(QNIMetadataDatabase&& other) noexcept;
    virtual ~QNIMetadataDatabase();

    // QN_STS_METADATA_DUPLICATE_TAG when the name exists (nothing changes), 8 when the record
    // object cannot be had.
    QNStatus add(const QNIMetadataRecord& record);
    // All of other's records or none: QN_STS_METADATA_DUPLICATE_TAG when any name exists already.
    QNStatus add(const QNIMetadataDatabase& other);
    // Adds a copy of `record` in place of any record of the same name, at the end of the order.
    // On failure the database is left as it was, the old record included.
    QNStatus replace(const QNIMetadataRecord& record);

    bool has(const char* name) const;
    bool has(QNIMetadataTag tag) const;

    unsigned getIndexCount() const { return static_cast<unsigned>(m_records.size()); }
    QNStatus getDataByIndex(unsigned index, const QNIMetadataRecord*& record) const;
    QNStatus get(QNIMetadataTag tag, const QNIMetadataRecord*& record) const;
    QNStatus get(const char* name, const QNIMetadataRecord*& record) const;

    QNStatus remove(QNIMetadataTag tag);
    QNStatus remove(const char* name);
    QNStatus removeAll();

    uint32_t getApproximateSize() const;
    // Ascending byte-wise name order.
    void sort();

private:
    // Position of the record named `name`, or -1.
    long find(const char* name) const;
    void destroyAll();

    std::vector<QNIMetadataRecord*> m_records;
};

}  // namespace Quenlo
