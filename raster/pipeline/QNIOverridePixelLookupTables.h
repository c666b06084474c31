#pragma once

#include "QNIOverridePixelLookupTablesData.h"

namespace Quenlo {

// Answers the lookup table from its own data and takes its override.
// overridePixelLookupTable carries no `override`: over a plain QNIImage it is an ordinary member.
template <class Base>
class QNIOverridePixelLookupTables : public Base, protected QNIOverridePixelLookupTablesData {
public:
    using Base::Base;

    const QNIPixelLookupTable* getPixelLookupTable() const override {
        return m_pixelLookupTable.get();
    }
    QNStatus overridePixelLookupTable(const QNIPixelLookupTable* table) {
        return setPixelLookupTable(table);
    }
};

}  // namespace Quenlo
