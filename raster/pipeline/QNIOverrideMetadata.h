#pragma once

#include "QNIOverrideMetadataData.h"

namespace Quenlo {

// Answers the metadata from its own database and takes its override (a copy of another's
// records). overrideMetadata carries no `override`: over a plain QNIImage it is an ordinary
// member.
template <class Base>
class QNIOverrideMetadata : public Base, protected QNIOverrideMetadataData {
public:
    using Base::Base;

    const QNIMetadataDatabase& getMetadata() const override {
        if (m_metadata) return *m_metadata;
        return unsetMetadata();
    }
    QNStatus overrideMetadata(const QNIMetadataDatabase& db) { return createMetadata(&db); }
};

}  // namespace Quenlo
