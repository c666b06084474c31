#pragma once

#include "QNIOverrideGeoCoordData.h"

namespace Quenlo {

// Answers the georeference from its own data and takes its override (which makes it explicit).
// overrideGeoCoord carries no `override`: over a plain QNIImage it is an ordinary member.
template <class Base>
class QNIOverrideGeoCoord : public Base, protected QNIOverrideGeoCoordData {
public:
    using Base::Base;

    const QNIGeoCoord& getGeoCoord() const override {
        if (m_geoCoord) return *m_geoCoord;
        return unsetGeoCoord();
    }
    bool isGeoCoordImplicit() const override { return m_geoCoordImplicit; }

    QNStatus overrideGeoCoord(const QNIGeoCoord& geo) { return setGeoCoord(geo); }
};

}  // namespace Quenlo
