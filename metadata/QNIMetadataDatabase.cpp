/*
 * Keeps a list of heap-allocated metadata records that the database owns and deletes itself.
 * Adding and replacing store a private copy of the caller's record, while the lookups hand out
 * pointers to the stored objects. Tag overloads turn the tag into a name and pass it to the name
 * overloads, which locate the record through the linear search in find(). Copying a database goes
 * through add(), so the copy owns its own records, whereas moving hands over the pointers. The
 * vector holds raw pointers, so a path that drops an entry has to delete the record first.
 */
#include "QNIMetadataDatabase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "QNIMetadataStatus.h"
#include "QNIMetadataUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Appends a record the list then owns; the record is deleted when the list cannot grow.
QNStatus appendOwned(std::vector<QNIMetadataRecord*>& records, QNIMetadataRecord* record) {
    try {
        // If the list has to grow and cannot, push_back leaves it unchanged and the new pointer is
        // held nowhere else, so it is deleted here.
        records.push_back(record);
    } catch (const std::bad_alloc&) {
        delete record;
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

QNIMetadataDatabase::QNIMetadataDatabase() {
    try {
        m_records.reserve(16);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

QNIMetadataDatabase::QNIMetadataDatabase(const QNIMetadataDatabase& other) : QNIMetadataDatabase() {
    // The delegated constructor has already finished, so a throw from here on also runs the
    // destructor, which frees the records copied so far. After destroyAll() that second pass finds
    // an empty list.
    QNStatus status = add(other);
    if (status != QN_STS_SUCCESS) {
        destroyAll();
        throw QNUtilException(status);
    }
}

QNIMetadataDatabase::QNIMetadataDatabase(QNIMetadataDatabase&& other) noexcept
    : m_records(std::move(other.m_records)) {
    other.m_records.clear();
}

QNIMetadataDatabase& QNIMetadataDatabase::operator=(const QNIMetadataDatabase& other) {
    if (this != &other) {
        // After the swap the old records belong to `copy` and are deleted when it leaves scope.
        QNIMetadataDatabase copy(other);
        std::swap(m_records, copy.m_records);
    }
    return *this;
}

QNIMetadataDatabase& QNIMetadataDatabase::operator=(QNIMetadataDatabase&& other) noexcept {
    if (this != &other) {
        destroyAll();
        std::swap(m_records, other.m_records);
    }
    return *this;
}

QNIMetadataDatabase::~QNIMetadataDatabase() { destroyAll(); }

void QNIMetadataDatabase::destroyAll() {
    while (!m_records.empty()) {
        delete m_records.back();
        m_records.pop_back();
    }
}

long QNIMetadataDatabase::find(const char* name) const {
    // A null name matches nothing: has() gives false, and get() and remove() report not found,
    // also for a tag whose lookup gives null.
    if (name == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (std::strcmp(m_records[i]->getTagName(), name) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

QNStatus QNIMetadataDatabase::add(const QNIMetadataRecord& record) {
    if (find(record.getTagName()) >= 0) {
        return QN_STS_METADATA_DUPLICATE_TAG;
    }
    // A failure while copying the contents throws QNUtilException through here.
    QNIMetadataRecord* copy = new (std::nothrow) QNIMetadataRecord(record);
    if (copy == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return appendOwned(m_records, copy);
}

QNStatus QNIMetadataDatabase::add(const QNIMetadataDatabase& other) {
    // Checks the names before the first copy is made, so a duplicate leaves this list untouched.
    // Adding a non-empty database to itself ends here as well.
    for (const QNIMetadataRecord* record : other.m_records) {
        if (record == nullptr) {
            return QN_STS_METADATA_INTERNAL_ERROR;
        }
        if (find(record->getTagName()) >= 0) {
            return QN_STS_METADATA_DUPLICATE_TAG;
        }
    }
    for (const QNIMetadataRecord* record : other.m_records) {
        QNStatus status = add(*record);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataDatabase::replace(const QNIMetadataRecord& record) {
    // The copy comes first: `record` may be the very object stored here, which is gone once the
    // old entry is deleted.
    QNIMetadataRecord* copy = new (std::nothrow) QNIMetadataRecord(record);
    if (copy == nullptr) {
        return QN_STS_OUT_OF_MEMORY;
    }
    long old = find(record.getTagName());
    if (old >= 0) {
        // The list keeps its capacity, so the new entry takes the freed slot without allocating.
        delete m_records[old];
        m_records.erase(m_records.begin() + old);
    }
    return appendOwned(m_records, copy);
}

bool QNIMetadataDatabase::has(const char* name) const { return find(name) >= 0; }

bool QNIMetadataDatabase::has(QNIMetadataTag tag) const {
    return has(QNIMetadataUtils::lookupName(tag));
}

QNStatus QNIMetadataDatabase::getDataByIndex(unsigned index,
                                             const QNIMetadataRecord*& record) const {
    record = nullptr;
    if (index >= m_records.size()) {
        return QN_STS_METADATA_TAG_NOT_FOUND;
    }
    record = m_records[index];
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataDatabase::get(QNIMetadataTag tag, const QNIMetadataRecord*& record) const {
    return get(QNIMetadataUtils::lookupName(tag), record);
}

QNStatus QNIMetadataDatabase::get(const char* name, const QNIMetadataRecord*& record) const {
    record = nullptr;
    long i = find(name);
    if (i < 0) {
        return QN_STS_METADATA_TAG_NOT_FOUND;
    }
    record = m_records[i];
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataDatabase::remove(QNIMetadataTag tag) {
    return remove(QNIMetadataUtils::lookupName(tag));
}

QNStatus QNIMetadataDatabase::remove(const char* name) {
    long i = find(name);
    if (i < 0) {
        return QN_STS_METADATA_TAG_NOT_FOUND;
    }
    delete m_records[i];
    // Later records move down one place, so indexes used with getDataByIndex() shift.
    m_records.erase(m_records.begin() + i);
    return QN_STS_SUCCESS;
}

QNStatus QNIMetadataDatabase::removeAll() {
    destroyAll();
    return QN_STS_SUCCESS;
}

uint32_t QNIMetadataDatabase::getApproximateSize() const {
    uint32_t size = 0;
    for (const QNIMetadataRecord* record : m_records) {
        size += record->getApproximateSize();
    }
    return size;
}

void QNIMetadataDatabase::sort() {
    // Only the pointers move, so records handed out earlier stay valid while their indexes change.
    // Names are unique, so the unstable sort still gives one definite order.
    std::sort(m_records.begin(), m_records.end(),
              [](const QNIMetadataRecord* a, const QNIMetadataRecord* b) {
                  return std::strcmp(a->getTagName(), b->getTagName()) < 0;
              });
}

}  // namespace Quenlo
