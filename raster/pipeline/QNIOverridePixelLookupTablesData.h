#pragma once

#include <memory>

#include "QNStatus.h"

namespace Quenlo {

class QNIPixelLookupTable;

// Lookup table of a stage built on QNIOverridePixelLookupTables; none while null.
class QNIOverridePixelLookupTablesData {
public:
    QNIOverridePixelLookupTablesData();
    ~QNIOverridePixelLookupTablesData();
    QNIOverridePixelLookupTablesData(const QNIOverridePixelLookupTablesData&) = delete;
    QNIOverridePixelLookupTablesData& operator=(const QNIOverridePixelLookupTablesData&) = delete;

    // Holds a copy, or none for null; 8 leaves none.
    QNStatus setPixelLookupTable(const QNIPixelLookupTable* table);

protected:
    std::unique_ptr<QNIPixelLookupTable> m_pixelLookupTable;
};

}  // namespace Quenlo
