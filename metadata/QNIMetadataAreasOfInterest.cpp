// Areas of interest: one group of "IMAGE::AOI::<index>::..." records per area.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "QNICoreStatus.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"
#include "QNIScene.h"

namespace Quenlo {

namespace {

// This prefix is repeated in the format string of RecordName. The two have to stay the same, or
// indexOfRecord no longer recognises the names that set_roi writes.
constexpr char kPrefix[] = "IMAGE::AOI::";
// sizeof counts the closing NUL, so one is taken off to give 12. With the NUL included, strncmp
// would reject any name that goes on after the prefix.
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
// Indices are unsigned 16-bit numbers, so no stored area lies beyond this one.
constexpr long kMaxIndex = 65535;

// The name of one record of an area, e.g. "IMAGE::AOI::3::METHOD".
class RecordName {
public:
    // The longest name built here, index 65535 with "REGION::VECTOROVERLAY_LAYER", takes 12 + 5 +
    // 2 + 27 = 46 characters and a NUL, which fits the 64 bytes. snprintf would cut a longer
    // suffix short without an error.
    RecordName(unsigned index, const char* suffix) {
        std::snprintf(m_text, sizeof(m_text), "IMAGE::AOI::%d::%s", static_cast<int>(index),
                      suffix);
    }
    // The conversion lets a temporary be passed straight to the getters and setters. The pointer
    // leads into the object itself, so it must not be kept beyond the statement that made the
    // temporary.
    operator const char*() const { return m_text; }

private:
    char m_text[64];
};

// The tolerance grows with the size of the values, and the added 1 keeps it above zero near the
// origin. Two values near 0 may differ by about 5e-7, two near 100000 by about 0.1. A NaN on
// either side gives false.
bool nearlyEqual(double a, double b) {
    return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * 5e-7;
}

// The index a record name gives, or -1 when it is no area record or its index is out of range.
long indexOfRecord(const char* name) {
    if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return -1;
    // No number after the prefix counts as index 0; strtol saturates instead of overflowing.
    const long index = std::strtol(name + kPrefixLength, nullptr, 10);
    // strtol stops at the first colon, so "IMAGE::AOI::12::NAME" gives 12. A name with -3 or 70000
    // in that place gives -1, which also keeps the value usable as a subscript in get_roi_indices.
    return index >= 0 && index <= kMaxIndex ? index : -1;
}

// The result is either a literal or the caller's buffer, so the buffer has to outlive the use of
// the text. The three fixed texts must match those in methodOfText.
const char* methodText(QNIMetadataAcc::ROIEncodingMethod method, char (&buffer)[32]) {
    switch (method) {
        case QNIMetadataAcc::ROI_WEIGHT:
            return "weight";
        case QNIMetadataAcc::ROI_SHIFT_INNER:
            return "shift inner";
        case QNIMetadataAcc::ROI_SHIFT_OUTER:
            return "shift outer";
        default:
            std::snprintf(buffer, sizeof(buffer), "unknown %d", static_cast<int>(method));
            return buffer;
    }
}

// Matching is exact, including case. A text such as "unknown 7", which methodText writes for a
// value it has no word for, comes back as ROI_UNKNOWN and loses its number.
QNIMetadataAcc::ROIEncodingMethod methodOfText(const char* text) {
    if (std::strcmp(text, "shift inner") == 0) return QNIMetadataAcc::ROI_SHIFT_INNER;
    if (std::strcmp(text, "shift outer") == 0) return QNIMetadataAcc::ROI_SHIFT_OUTER;
    if (std::strcmp(text, "weight") == 0) return QNIMetadataAcc::ROI_WEIGHT;
    return QNIMetadataAcc::ROI_UNKNOWN;
}

}  // namespace

// Writes the records of one area one after another and stops at the first failure, so records
// written before that keep their new values. Outline, method and magnification are written on each
// call; the other parts depend on the arguments.
QNStatus QNIMetadataEditor::set_roi(unsigned short index, const double* x, const double* y,
                                    unsigned count, double magnification, ROIEncodingMethod method,
                                    double weight, const char* overlay, int layer, const char* name,
                                    const char* comment, const char* url) {
    if (count == 0) return QN_STS_FAILURE;
    QNStatus status = set_double(RecordName(index, "REGION::X"), x, count);
    if (status != QN_STS_SUCCESS) return status;
    status = set_double(RecordName(index, "REGION::Y"), y, count);
    if (status != QN_STS_SUCCESS) return status;
    char buffer[32];
    status = set_string(RecordName(index, "METHOD"), methodText(method, buffer));
    if (status != QN_STS_SUCCESS) return status;
    status = set_double(RecordName(index, "MAGNIFICATION"), magnification);
    if (status != QN_STS_SUCCESS) return status;
    // For other methods a WEIGHT record from an earlier call is left in place, but get_roi does
    // not read it unless the method is "weight".
    if (method == ROI_WEIGHT) {
        status = set_double(RecordName(index, "WEIGHT"), weight);
        if (status != QN_STS_SUCCESS) return status;
    }
    // The layer belongs to the overlay: it is written only together with one, and -1 means that
    // there is no layer to write.
    if (overlay != nullptr) {
        status = set_string(RecordName(index, "REGION::VECTOROVERLAY"), overlay);
        if (status != QN_STS_SUCCESS) return status;
        if (layer != -1) {
            status = set_sint32(RecordName(index, "REGION::VECTOROVERLAY_LAYER"), layer);
            if (status != QN_STS_SUCCESS) return status;
        }
    }
    const struct {
        const char* suffix;
        const char* text;
    } texts[] = {{"NAME", name}, {"COMMENT", comment}, {"URL", url}};
    for (const auto& t : texts) {
        if (t.text == nullptr) continue;
        const RecordName recordName(index, t.suffix);
        // The three texts have three cases: null leaves the record alone, an empty text removes
        // it, and other text replaces it.
        status = *t.text != '\0' ? set_string(recordName, t.text) : removeIfPresent(recordName);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// Turns the scene into a four-point outline and takes the magnification from it. The corner order
// must stay in step with the rectangle test in get_roi, which expects points 0 and 2 to share a
// column and points 0 and 1 to share a row.
QNStatus QNIMetadataEditor::set_roi(unsigned short index, const QNIScene& scene,
                                    ROIEncodingMethod method, double weight, const char* overlay,
                                    int layer, const char* name, const char* comment,
                                    const char* url) {
    // Corners in the order upper-left, upper-right, lower-left, lower-right.
    const double x[4] = {double(scene.getUpperLeftCol()), double(scene.getUpperRightCol()),
                         double(scene.getLowerLeftCol()), double(scene.getLowerRightCol())};
    const double y[4] = {double(scene.getUpperLeftRow()), double(scene.getUpperRightRow()),
                         double(scene.getLowerLeftRow()), double(scene.getLowerRightRow())};
    return set_roi(index, x, y, 4, scene.getMag(), method, weight, overlay, layer, name, comment,
                   url);
}

QNStatus QNIMetadataEditor::add_roi(unsigned short& index, const QNIScene& scene,
                                    ROIEncodingMethod method, double weight, const char* overlay,
                                    int layer, const char* name, const char* comment,
                                    const char* url) {
    // Takes the lowest index that passes the check, so gaps are filled: with areas 0, 1 and 3
    // stored, the new one becomes 2. The counter is wider than 16 bits because an unsigned short
    // would wrap from 65535 to 0 and the loop would not end.
    for (unsigned candidate = 0; candidate <= kMaxIndex; ++candidate) {
        QNIScene existing;
        ROIEncodingMethod existingMethod = ROI_UNKNOWN;
        double existingWeight = 0;
        int existingLayer = -1;
        const QNStatus status =
            get_roi(static_cast<unsigned short>(candidate), existing, existingMethod,
                    existingWeight, nullptr, existingLayer, nullptr, nullptr, nullptr);
        // A stored area that is not a rectangle still occupies its index.
        if (status == QN_STS_SUCCESS || status == QN_STS_AOI_NOT_RECTANGULAR) continue;
        const QNStatus written = set_roi(static_cast<unsigned short>(candidate), scene, method,
                                         weight, overlay, layer, name, comment, url);
        // The index is handed out even when writing failed, so the caller has to look at the
        // status before using it. It stays untouched only when no index was found.
        index = static_cast<unsigned short>(candidate);
        return written;
    }
    return QN_STS_FAILURE;
}

// Reads an area back. REGION::X, REGION::Y, METHOD and MAGNIFICATION are required, as is WEIGHT
// for the weight method, and the first one that fails ends the call with its status. Outputs set
// before that point keep their new values.
QNStatus QNIMetadataAcc::get_roi(unsigned short index, const double*& x, const double*& y,
                                 unsigned& count, double& magnification, ROIEncodingMethod& method,
                                 double& weight, const char** overlay, int& layer,
                                 const char** name, const char** comment, const char** url) const {
    unsigned countX = 0;
    QNStatus status = get_double(RecordName(index, "REGION::X"), x, countX);
    if (status != QN_STS_SUCCESS) return status;
    unsigned countY = 0;
    status = get_double(RecordName(index, "REGION::Y"), y, countY);
    if (status != QN_STS_SUCCESS) return status;
    // Both arrays are walked with the one count, so it may not pass the shorter of them.
    count = std::min(countX, countY);
    const char* text = nullptr;
    status = get_string(RecordName(index, "METHOD"), text);
    if (status != QN_STS_SUCCESS) return status;
    method = methodOfText(text);
    magnification = 1;
    status = get_double(RecordName(index, "MAGNIFICATION"), magnification);
    if (status != QN_STS_SUCCESS) return status;
    // Methods without a weight report 0, not whatever the caller had in the variable.
    weight = 0;
    if (method == ROI_WEIGHT) {
        status = get_double(RecordName(index, "WEIGHT"), weight);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (overlay != nullptr) {
        const RecordName overlayName(index, "REGION::VECTOROVERLAY");
        // Checking first makes a missing overlay no error: *overlay then keeps its old value, so
        // callers should set it beforehand. An overlay that is present but cannot be read does end
        // the call.
        if (m_accDatabase.has(overlayName)) {
            status = get_string(overlayName, *overlay);
            if (status != QN_STS_SUCCESS) return status;
        }
        // layer is also an input: -1 on entry means that the caller does not want it. With another
        // value it is reset to -1 first, so -1 afterwards means that no layer is stored.
        if (layer != -1) {
            layer = -1;
            const RecordName layerName(index, "REGION::VECTOROVERLAY_LAYER");
            if (m_accDatabase.has(layerName)) {
                int32_t stored = -1;
                status = get_sint32(layerName, stored);
                if (status != QN_STS_SUCCESS) return status;
                layer = stored;
            }
        }
    }
    const struct {
        const char* suffix;
        const char** out;
    } texts[] = {{"NAME", name}, {"COMMENT", comment}, {"URL", url}};
    for (const auto& t : texts) {
        // A missing or malformed optional text leaves the output as it was.
        if (t.out != nullptr) get_string(RecordName(index, t.suffix), *t.out);
    }
    return QN_STS_SUCCESS;
}

// Gives the area as a scene. The scene is also filled when the status is
// QN_STS_AOI_NOT_RECTANGULAR, and then holds the bounding box of the points; on other failures it
// is left alone.
QNStatus QNIMetadataAcc::get_roi(unsigned short index, QNIScene& scene, ROIEncodingMethod& method,
                                 double& weight, const char** overlay, int& layer,
                                 const char** name, const char** comment, const char** url) const {
    const double* x = nullptr;
    const double* y = nullptr;
    unsigned count = 0;
    double mag = 1;
    const QNStatus status =
        get_roi(index, x, y, count, mag, method, weight, overlay, layer, name, comment, url);
    if (status != QN_STS_SUCCESS) return status;
    // An area without points has no extent to describe.
    if (count == 0) return QN_STS_METADATA_UNEXPECTED_NUM_VALUES;
    // Only the order written by the scene overload of set_roi counts as a rectangle. The same
    // corners listed around the edge, (0,0), (10,0), (10,10), (0,10), fail at x[0] against x[2]
    // and are reported through the bounding box.
    if (count == 4 && nearlyEqual(x[0], x[2]) && nearlyEqual(x[1], x[3]) &&
        nearlyEqual(y[0], y[1]) && nearlyEqual(y[2], y[3])) {
        // Corners are the first and last pixel inside the area, hence the + 1: columns 10 to 109
        // give a width of 100.
        scene = QNIScene(x[0], y[0], x[1] - x[0] + 1, y[2] - y[0] + 1, mag);
        return QN_STS_SUCCESS;
    }
    // The points (2,3), (8,5) and (4,9) give the origin (2,3) and a size of 7 by 7. The check for
    // zero points above is needed here, because the iterators of an empty range must not be
    // dereferenced.
    const auto [minX, maxX] = std::minmax_element(x, x + count);
    const auto [minY, maxY] = std::minmax_element(y, y + count);
    scene = QNIScene(*minX, *minY, *maxX - *minX + 1, *maxY - *minY + 1, mag);
    return QN_STS_AOI_NOT_RECTANGULAR;
}

// Moves the outlines into the coordinates of a cropped image whose upper-left corner is that of
// the scene. Magnification, method and weight are written back as they were read.
QNStatus QNIMetadataEditor::crop_roi(const QNIScene& scene) {
    const double c0 = scene.getUpperLeftCol();
    const double r0 = scene.getUpperLeftRow();
    const double c1 = scene.getLowerRightCol();
    const double r1 = scene.getLowerRightRow();
    for (unsigned index = 0; index <= kMaxIndex; ++index) {
        const double* x = nullptr;
        const double* y = nullptr;
        unsigned count = 0;
        double mag = 1;
        ROIEncodingMethod method = ROI_UNKNOWN;
        double weight = 0;
        int layer = -1;
        const unsigned short i = static_cast<unsigned short>(index);
        if (get_roi(i, x, y, count, mag, method, weight, nullptr, layer, nullptr, nullptr,
                    nullptr) != QN_STS_SUCCESS) {
            break;
        }
        // The new points go into separate arrays, as x and y are read-only views that are still
        // needed for the comparison below.
        std::unique_ptr<double[]> nx(new (std::nothrow) double[count ? count : 1]);
        std::unique_ptr<double[]> ny(new (std::nothrow) double[count ? count : 1]);
        if (!nx || !ny) return QN_STS_OUT_OF_MEMORY;
        bool changed = false;
        for (unsigned p = 0; p < count; ++p) {
            // The point is first clamped to the crop and then shifted to its origin. With columns
            // 100 to 199, x = 250 becomes 199 - 100 = 99 and x = 50 becomes 0.
            nx[p] = std::min(std::max(x[p], c0), c1) - c0;
            ny[p] = std::min(std::max(y[p], r0), r1) - r0;
            changed = changed || nx[p] != x[p] || ny[p] != y[p];
        }
        // Skips needless writes. An area without points also leaves here, before set_roi could
        // refuse its count of 0.
        if (!changed) continue;
        // Overlay, layer and texts are not passed, so their records stay as they are.
        const QNStatus status = set_roi(i, nx.get(), ny.get(), count, mag, method, weight, nullptr,
                                        -1, nullptr, nullptr, nullptr);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// Lists each index that occurs in a record name, whether or not its group is complete. The array
// comes from new[] and passes to the caller, who frees it with delete[]. Without areas the call
// succeeds with a null pointer and a count of 0.
QNStatus QNIMetadataAcc::get_roi_indices(unsigned short*& indices, unsigned& count) const {
    indices = nullptr;
    count = 0;
    const unsigned numRecords = m_accDatabase.getIndexCount();
    long largest = -1;
    for (unsigned r = 0; r < numRecords; ++r) {
        const QNIMetadataRecord* record = nullptr;
        if (m_accDatabase.getDataByIndex(r, record) != QN_STS_SUCCESS) continue;
        largest = std::max(largest, indexOfRecord(record->getTagName()));
    }
    if (largest < 0) return QN_STS_SUCCESS;

    // The trailing parentheses set all flags to false, which the counting below relies on. As
    // indexOfRecord caps the index, there are at most 65536 flags.
    std::unique_ptr<bool[]> present(new (std::nothrow) bool[largest + 1]());
    if (!present) return QN_STS_MEMORY_ALLOCATION_FAILED;
    unsigned distinct = 0;
    for (unsigned r = 0; r < numRecords; ++r) {
        const QNIMetadataRecord* record = nullptr;
        if (m_accDatabase.getDataByIndex(r, record) != QN_STS_SUCCESS) continue;
        const long index = indexOfRecord(record->getTagName());
        if (index >= 0 && !present[index]) {
            present[index] = true;
            ++distinct;
        }
    }
    unsigned short* list = new (std::nothrow) unsigned short[distinct];
    if (list == nullptr) return QN_STS_MEMORY_ALLOCATION_FAILED;
    // In the order in which each index's first record appears.
    unsigned n = 0;
    // Clearing the flag lets each index through once. Records with the indices 3, 0, 3 give
    // largest = 3, distinct = 2 and the list 3, 0. The loop ends as soon as the list is full.
    for (unsigned r = 0; r < numRecords && n < distinct; ++r) {
        const QNIMetadataRecord* record = nullptr;
        if (m_accDatabase.getDataByIndex(r, record) != QN_STS_SUCCESS) continue;
        const long index = indexOfRecord(record->getTagName());
        if (index >= 0 && present[index]) {
            present[index] = false;
            list[n++] = static_cast<unsigned short>(index);
        }
    }
    indices = list;
    count = distinct;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
