/*
 * Owns a stage's private copy of a lookup table; each set replaces the object, which ends pointers
 * obtained earlier.
 */
#include "QNIOverridePixelLookupTablesData.h"

#include "QNIMakeNoThrow.h"
#include "QNIPixelLookupTable.h"

namespace Quenlo {

QNIOverridePixelLookupTablesData::QNIOverridePixelLookupTablesData() = default;

QNIOverridePixelLookupTablesData::~QNIOverridePixelLookupTablesData() = default;

QNStatus QNIOverridePixelLookupTablesData::setPixelLookupTable(const QNIPixelLookupTable* table) {
    if (table == nullptr) {
        m_pixelLookupTable.reset();
        return QN_STS_SUCCESS;
    }
    // The copy is made before reset deletes the old table, so the argument may be the held one.
    m_pixelLookupTable.reset(qniMakeNoThrow<QNIPixelLookupTable>(*table));
    return m_pixelLookupTable ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

}  // namespace Quenlo
