/*
 * Moves inclusive rectangles and image sizes between scales, where a positive scale shrinks and a
 * negative one enlarges. The public functions test for 32-bit overflow where they can report it,
 * then go through the shared project helper or scale the corners themselves. Support rectangles
 * are checked against, or clipped to, the image or support bounds brought to the matching scale.
 * Results that clipping leaves empty become one fixed empty rectangle in some functions, but not
 * in projectSupportForDecode.
 */
#include "QG3Projectors.h"

#include <algorithm>

#include "QG3ImageInfo.h"
#include "QG3ScaleMath.h"
#include "QG3Status.h"

namespace Quenlo {

namespace {

using Rect = QG3Projectors::Rect;
// Inverted on both axes, x from 0 to -1 and y from 1 to 0, so a test of either axis finds it
// empty.
constexpr Rect kEmpty{0, 1, -1, 0};

// Both corners belong to the rectangle, so x1 == x0 is one column wide and not empty.
bool isEmpty(const Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// Whether the size of the rectangle or any of its points or dimensions at the scale would
// leave 32 bits.
bool rectWouldOverflow(const Rect& r, int scale) {
    int width, height;
    if (!QG3ScaleMath::span(r.x0, r.x1, width) || !QG3ScaleMath::span(r.y0, r.y1, height)) {
        return true;
    }
    return QG3ScaleMath::wouldOverflow(r.x0, scale) || QG3ScaleMath::wouldOverflow(r.y0, scale) ||
           QG3ScaleMath::wouldOverflow(width, scale) || QG3ScaleMath::wouldOverflow(height, scale);
}

// Callers with rectangles from outside test rectWouldOverflow first; sizes are taken in 64
// bits so that no projection overflows on the way.
void project(const Rect& rect, int scale, Rect& out) {
    if (scale == 0) {
        out = rect;
        return;
    }
    // Everything needed from `rect` is read before `out` is written, so both may be the same
    // object, as projectSupportForDecode relies on. The last corner follows from the projected
    // size: columns 2 to 6 at scale 1 start at 1, their width 5 becomes 3, and the last column is
    // 1 + 3 - 1 = 3.
    const int x0 = QG3ScaleMath::projectPoint(rect.x0, scale);
    const int y0 = QG3ScaleMath::projectPoint(rect.y0, scale);
    const int64_t width = int64_t(rect.x1) - rect.x0 + 1;
    const int64_t height = int64_t(rect.y1) - rect.y0 + 1;
    const int w = int(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
    const int h = int(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
    out.x1 = int(int64_t(x0) + QG3ScaleMath::projectDim(w, scale) - 1);
    out.y1 = int(int64_t(y0) + QG3ScaleMath::projectDim(h, scale) - 1);
    out.x0 = x0;
    out.y0 = y0;
}

// Compares corners only, so an empty rectangle such as kEmpty can count as inside.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
           inner.y1 <= outer.y1;
}

}  // namespace

QNStatus QG3Projectors::projectImageDims(const QNIGeomDim<int>& dims, int32_t scale,
                                         QNIGeomDim<int>& out) {
    // Both dimensions are tested before either is written, so `out` stays untouched on overflow.
    if (QG3ScaleMath::wouldOverflow(dims.width, scale) ||
        QG3ScaleMath::wouldOverflow(dims.height, scale)) {
        return QN_STS_QG3_INTEGER_OVERFLOW;
    }
    out.width = QG3ScaleMath::projectDim(dims.width, scale);
    out.height = QG3ScaleMath::projectDim(dims.height, scale);
    return QN_STS_SUCCESS;
}

void QG3Projectors::projectRect(const Rect& rect, int8_t scale, Rect& out) {
    project(rect, scale, out);
}

QNStatus QG3Projectors::projectVirtualSupportNew(const Rect& rect, int8_t scale, const Rect& bounds,
                                                 int8_t /*boundsScale*/, Rect& out) {
    // The test runs before projection, so `bounds` must be in the same coordinates as `rect`.
    if (!inside(rect, bounds)) return QN_STS_FAILURE;
    project(rect, scale, out);
    return QN_STS_SUCCESS;
}

QNStatus QG3Projectors::projectVirtualSupportOld(const Rect& rect, int32_t scale,
                                                 const QNIGeomDim<int>& dims, int32_t targetScale,
                                                 Rect& out) {
    if (rect.x0 < 0 || rect.y0 < 0) return QN_STS_QG3_BAD_ARGUMENT;
    // The rectangle's own scale relative to `dims`; projecting it by `scale` then lands on
    // targetScale. With scale -1, targetScale 0 and width 10, d is 1 and the last allowed column
    // is 4.
    const int d = int8_t(targetScale - scale);
    if (QG3ScaleMath::wouldOverflow(dims.width, d) || QG3ScaleMath::wouldOverflow(dims.height, d)) {
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    const int lastColumn = QG3ScaleMath::projectDim(dims.width, d) - 1;
    const int lastRow = QG3ScaleMath::projectDim(dims.height, d) - 1;
    if (rect.x1 > lastColumn || rect.y1 > lastRow) return QN_STS_QG3_BAD_ARGUMENT;

    QNIGeomDim<int> target;
    if (projectImageDims(dims, targetScale, target) != 0) return QN_STS_QG3_INTEGER_OVERFLOW;
    if (scale == 0) {
        out = rect;
    } else if (scale < 0) {
        if (QG3ScaleMath::wouldOverflow(rect.x0, scale) ||
            QG3ScaleMath::wouldOverflow(rect.y0, scale) ||
            QG3ScaleMath::wouldOverflow(rect.x1, scale) ||
            QG3ScaleMath::wouldOverflow(rect.y1, scale)) {
            return QN_STS_QG3_INTEGER_OVERFLOW;
        }
        out.x0 = QG3ScaleMath::projectPoint(rect.x0, scale);
        out.y0 = QG3ScaleMath::projectPoint(rect.y0, scale);
        // A rectangle touching the last column is stretched to the target's last column. In the
        // example above column 4 becomes 9, where the shift alone would give 8 and lose a column.
        out.x1 =
            rect.x1 == lastColumn ? target.width - 1 : QG3ScaleMath::projectPoint(rect.x1, scale);
        out.y1 =
            rect.y1 == lastRow ? target.height - 1 : QG3ScaleMath::projectPoint(rect.y1, scale);
    } else {
        // A shift of 31 already takes every nonnegative coordinate to its final value, 0 or 1 when
        // rounded up, and keeps the 64-bit shifts defined for larger scales.
        const int shift = std::min(scale, 31);
        const int64_t round = (int64_t(1) << shift) - 1;
        out.x0 = std::max(QG3ScaleMath::projectPoint(rect.x0, scale), 0);
        out.y0 = std::max(QG3ScaleMath::projectPoint(rect.y0, scale), 0);
        // The last corner rounds up while the first rounds down, so the result may pass the edge
        // and is capped. At scale 1 with a target width of 5, column 7 becomes 4, and column 9
        // becomes 5, then 4.
        out.x1 = int(std::min<int64_t>((int64_t(rect.x1) + round) >> shift, target.width - 1));
        out.y1 = int(std::min<int64_t>((int64_t(rect.y1) + round) >> shift, target.height - 1));
        if (isEmpty(out)) out = kEmpty;
    }
    return QN_STS_SUCCESS;
}

// `rect` is already at `scale`; only the image size is projected. Width 10 at scale 1 has 5
// columns, so x1 may be at most 4. The order of the corners is not tested.
bool QG3Projectors::isValidSupport(int32_t width, int32_t height, const Rect& rect, int8_t scale) {
    if (rect.x0 < 0 || rect.y0 < 0) return false;
    if (QG3ScaleMath::wouldOverflow(width, scale) || QG3ScaleMath::wouldOverflow(height, scale)) {
        return false;
    }
    return rect.x1 < QG3ScaleMath::projectDim(width, scale) &&
           rect.y1 < QG3ScaleMath::projectDim(height, scale);
}

QNStatus QG3Projectors::projectSupportForDecode(const Rect& rect, int8_t scale, int8_t supportScale,
                                                const Rect& support, uint32_t width,
                                                uint32_t height, bool clip, Rect& out) {
    // The sizes are cast to int below, which needs them within the signed range.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
        return QN_STS_QG3_INTEGER_OVERFLOW;
    }
    Rect bounds = support;
    int t = scale;
    if (supportScale != 0) {
        if (rectWouldOverflow(support, -supportScale)) return QN_STS_QG3_INTEGER_OVERFLOW;
        project(support, -supportScale, bounds);
        // Enlarging a rounded-up size can pass the image edge: support columns 0 to 4 at scale 1
        // grow to 0 to 9, which a width of 9 trims to 8.
        bounds.x1 = std::min(bounds.x1, int(width) - 1);
        bounds.y1 = std::min(bounds.y1, int(height) - 1);
        // `rect` is taken at the support's scale and moves by `scale`, while the bounds now start
        // from full size, so they need both scales to meet it.
        t = scale + supportScale;
    }
    if (QG3ScaleMath::wouldOverflow(int(width), t) || QG3ScaleMath::wouldOverflow(int(height), t) ||
        rectWouldOverflow(rect, scale) || (t != 0 && rectWouldOverflow(bounds, t))) {
        return QN_STS_QG3_INTEGER_OVERFLOW;
    }
    project(rect, scale, out);
    if (t != 0) project(bounds, t, bounds);
    // Succeeds even when nothing overlaps, leaving inverted corners: columns 6 to 8 against bounds
    // 0 to 4 give 6 to 4. Callers have to test for that.
    if (clip) {
        out.x0 = std::max(out.x0, bounds.x0);
        out.y0 = std::max(out.y0, bounds.y0);
        out.x1 = std::min(out.x1, bounds.x1);
        out.y1 = std::min(out.y1, bounds.y1);
        return QN_STS_SUCCESS;
    }
    // `out` already holds the projected rectangle here, even when the answer is
    // QN_STS_QG3_BAD_ARGUMENT.
    return inside(out, bounds) ? QN_STS_SUCCESS : QN_STS_QG3_BAD_ARGUMENT;
}

QNStatus QG3Projectors::projectSupportForDecode(const Rect& rect, int8_t scale,
                                                const QG3ImageInfo& info, bool clip, Rect& out) {
    if (info.hasSupport()) {
        return projectSupportForDecode(rect, scale, info.getSupportScale(), info.getSupportRect(),
                                       info.getWidth(), info.getHeight(), clip, out);
    }
    // Without a support rectangle the whole image at scale 0 stands in for it.
    const Rect plain{0, 0, int(info.getWidth()) - 1, int(info.getHeight()) - 1};
    return projectSupportForDecode(rect, scale, 0, plain, info.getWidth(), info.getHeight(), clip,
                                   out);
}

QNStatus QG3Projectors::clipAtScale(int32_t width, int32_t height, Rect& rect, int8_t scale) {
    QNIGeomDim<int> dims;
    // Only the image size is projected, as `rect` is already at `scale`; on overflow `rect` is
    // left as it was.
    if (projectImageDims({width, height}, scale, dims) != 0) return QN_STS_QG3_INTEGER_OVERFLOW;
    rect.x0 = std::max(rect.x0, 0);
    rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::min(rect.x1, dims.width - 1);
    rect.y1 = std::min(rect.y1, dims.height - 1);
    if (isEmpty(rect)) rect = kEmpty;
    return QN_STS_SUCCESS;
}

// The last corner is raised too, so columns -5 to -2 become the single column 0, not an empty
// range.
void QG3Projectors::clampToZero(Rect& rect) {
    rect.x0 = std::max(rect.x0, 0);
    rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::max(rect.x1, 0);
    rect.y1 = std::max(rect.y1, 0);
}

}  // namespace Quenlo
