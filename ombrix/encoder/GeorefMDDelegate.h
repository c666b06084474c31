#pragma once

#include "QG3GeorefData.h"
#include "QG3MetadataAdderDelegate.h"
#include "QG3MetadataSupport.h"

namespace Quenlo {

// Writes the georeferencing packet body of a new file from its own copy of the data.
class GeorefMDDelegate : public QG3MetadataAdderDelegate {
public:
    // Leaves no action behind in the metadata support that would outlive it.
    GeorefMDDelegate(const QG3GeorefData& data, QG3MetadataSupport& support,
                     const QG3MetadataDesc& desc)
        : m_data(data), m_support(support), m_desc(desc) {}
    ~GeorefMDDelegate() override { m_support.removeFromActionList(m_desc); }

    QNStatus invoke(const QG3MetadataDesc&, QNIOStreamInf& out) override {
        return m_data.write(out);
    }
    bool useLength() override { return true; }

private:
    QG3GeorefData m_data;
    QG3MetadataSupport& m_support;
    QG3MetadataDesc m_desc;
};

}  // namespace Quenlo
