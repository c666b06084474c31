#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3PlaneDesc;
struct QG3PlaneData;

// Writes the plane data of one planeset, plane by plane in plane order, between writeBegin and
// writeEnd. The style writers of the plane storage implement it.
class QG3PlaneWriter {
public:
    QG3PlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style, uint8_t majorVersion,
                   uint8_t minorVersion)
        : m_order(order),
          m_style(style),
          m_majorVersion(majorVersion),
          m_minorVersion(minorVersion) {}
    QG3PlaneWriter(const QG3PlaneWriter&) = delete;
    QG3PlaneWriter& operator=(const QG3PlaneWriter&) = delete;
    virtual ~QG3PlaneWriter() = default;

    virtual QNStatus writeBegin() = 0;
    virtual QNStatus writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) = 0;
    virtual QNStatus writeSkippedPlane() = 0;
    virtual QNStatus writeSkippedPlanes(unsigned long long count) = 0;
    virtual QNStatus writeEnd() = 0;

    QG3PlanesetOrder getOrder() const { return m_order; }
    QG3PlanesetStyle getStyle() const { return m_style; }
    uint8_t getMajorVersion() const { return m_majorVersion; }
    uint8_t getMinorVersion() const { return m_minorVersion; }

protected:
    QG3PlanesetOrder m_order;
    QG3PlanesetStyle m_style;
    uint8_t m_majorVersion;
    uint8_t m_minorVersion;
};

}  // namespace Quenlo
