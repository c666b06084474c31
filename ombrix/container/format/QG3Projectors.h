#pragma once

#include <cstdint>

#include "QNIGeomDim.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3ImageInfo;

// Carries rectangles (inclusive) and image sizes from one scale to another, for images that
// cover part of a larger virtual image. Points project by shifts, dimensions round up.
class QG3Projectors {
public:
    using Rect = QNIGeomRect<int, true>;

    QG3Projectors() = delete;

    // QN_STS_QG3_INTEGER_OVERFLOW when either dimension would leave 32 bits.
    static QNStatus projectImageDims(const QNIGeomDim<int>& dims, int32_t scale,
                                     QNIGeomDim<int>& out);
    static void projectRect(const Rect& rect, int8_t scale, Rect& out);
    // 1 when `rect` does not lie inside `bounds`; `boundsScale` takes no part.
    static QNStatus projectVirtualSupportNew(const Rect& rect, int8_t scale, const Rect& bounds,
                                             int8_t boundsScale, Rect& out);
    // QN_STS_QG3_BAD_ARGUMENT for a rectangle outside what the scales allow,
    // QN_STS_QG3_INTEGER_OVERFLOW for dimensions that would overflow.
    static QNStatus projectVirtualSupportOld(const Rect& rect, int32_t scale,
                                             const QNIGeomDim<int>& dims, int32_t targetScale,
                                             Rect& out);
    static bool isValidSupport(int32_t width, int32_t height, const Rect& rect, int8_t scale);
    static QNStatus projectSupportForDecode(const Rect& rect, int8_t scale, int8_t supportScale,
                                            const Rect& support, uint32_t width, uint32_t height,
                                            bool clip, Rect& out);
    static QNStatus projectSupportForDecode(const Rect& rect, int8_t scale,
                                            const QG3ImageInfo& info, bool clip, Rect& out);
    // Clips to the image at `scale`; a rectangle left empty becomes (0, 1, -1, 0).
    static QNStatus clipAtScale(int32_t width, int32_t height, Rect& rect, int8_t scale);
    static void clampToZero(Rect& rect);
};

}  // namespace Quenlo
