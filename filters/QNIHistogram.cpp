/*
 * Keeps one histogram per band of a pixel format plus a combined one, and stores them in a stream
 * or a file. The stream holds a version byte, the band count, a record for each band and finally
 * the combined record, each record led by a type byte. Loading fills a histogram that create has
 * already set up for the same format; it does not build one from the stream. The file versions
 * wrap the stream versions and attach the path to failures.
 */
#include "QNIHistogram.h"

#include <algorithm>
#include <new>
#include <string>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIFilterStatus.h"
#include "QNIMakeNoThrow.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Written by save and the one version load accepts, so a change of layout needs a new value.
constexpr uint8_t kFileVersion = 0;

// Keeps the low eight bits of the type. Saving and loading must both go through it for the
// comparison in load to hold.
uint8_t typeByte(QNIDataType type) { return uint8_t(uint32_t(type) & 0xFF); }

QNStatus failWithPath(QNStatus code, const QNFileSpec& spec) {
    return QNUtilStatusData::reportContext(code, spec.utf8());
}

}  // namespace

// Stores the pixel alone; the histograms stay null until create or copy adds them, hence the null
// checks in other methods.
QNIHistogram::QNIHistogram(const QNIPixel& pixel) : m_pixel(pixel) {}

QNIHistogram::~QNIHistogram() = default;

// Returns a complete histogram or null. The unique pointers release whatever was built when a
// later allocation fails.
QNIHistogram* QNIHistogram::create(const QNIPixel& pixel) {
    std::unique_ptr<QNIHistogram> h(qniMakeNoThrow<QNIHistogram>(pixel));
    // The array is sized from the caller's pixel while later loops run over the stored copy, so
    // the two band counts must agree.
    if (!h || h->m_pixel.getNumBands() != pixel.getNumBands()) return nullptr;
    const uint16_t n = pixel.getNumBands();
    h->m_bands.reset(new (std::nothrow) std::unique_ptr<QNIBandHistogram>[n]);
    if (!h->m_bands) return nullptr;
    for (uint16_t b = 0; b < n; ++b) {
        h->m_bands[b].reset(QNIBandHistogram::create(pixel.getSample(b).getDataType()));
        if (!h->m_bands[b]) return nullptr;
    }
    h->m_combined.reset(QNIBandHistogram::create(pixel.getDataType()));
    if (!h->m_combined) return nullptr;
    return h.release();
}

// Tests the band types and the combined type that create would use, without allocating; the range
// limits are discarded.
bool QNIHistogram::serves(const QNIPixel& pixel) {
    int32_t lo = 0, hi = 0;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        if (!QNIBandHistogram::rangeOf(pixel.getSample(b).getDataType(), lo, hi)) return false;
    return QNIBandHistogram::rangeOf(pixel.getDataType(), lo, hi);
}

// Reads in exactly the order save writes. Records are loaded in place, so a failure midway does
// not restore the bands already read.
QNStatus QNIHistogram::load(QNIOStreamInf& stream) {
    if (!m_bands || !m_combined) return QN_STS_BAD_CONTEXT;
    QNIOStreamReader<true> in(stream);
    uint8_t version = 0;
    uint16_t bands = 0;
    if (in.read(version) != QN_STS_SUCCESS || in.read(bands) != QN_STS_SUCCESS) {
        return QN_STS_FILTER_ERROR_READING_STREAM;
    }
    // Checked ahead of the version, so a stream that differs in both reports the band mismatch.
    if (bands != m_pixel.getNumBands()) return QN_STS_FILTER_NUM_BANDS_MISMATCH;
    if (version != kFileVersion) return QN_STS_FILTER_UNSUPPORTED_HISTOGRAM_VERSION;
    // The stored type has to match this histogram's before the record reads its data; values are
    // not converted between types.
    const auto loadRecord = [&](QNIDataType expected, QNIBandHistogram& record) {
        uint8_t type = 0;
        if (in.read(type) != QN_STS_SUCCESS) return QN_STS_FILTER_ERROR_READING_STREAM;
        if (type != typeByte(expected)) return QN_STS_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM;
        return record.load(stream);
    };
    for (uint16_t b = 0; b < bands; ++b) {
        const QNStatus status = loadRecord(m_pixel.getSample(b).getDataType(), *m_bands[b]);
        if (status != QN_STS_SUCCESS) return status;
    }
    return loadRecord(m_pixel.getDataType(), *m_combined);
}

// An incomplete histogram is refused before anything is written to the stream.
QNStatus QNIHistogram::save(QNIOStreamInf& stream) const {
    if (!m_bands || !m_combined) return QN_STS_BAD_CONTEXT;
    QNIOStreamWriter<true> out(stream);
    if (out.write(kFileVersion) != QN_STS_SUCCESS ||
        out.write(uint16_t(m_pixel.getNumBands())) != QN_STS_SUCCESS) {
        return QN_STS_FILTER_ERROR_WRITING_STREAM;
    }
    const auto saveRecord = [&](QNIDataType type, const QNIBandHistogram& record) {
        if (out.write(typeByte(type)) != QN_STS_SUCCESS) return QN_STS_FILTER_ERROR_WRITING_STREAM;
        return record.save(stream);
    };
    for (uint16_t b = 0; b < m_pixel.getNumBands(); ++b) {
        const QNStatus status = saveRecord(m_pixel.getSample(b).getDataType(), *m_bands[b]);
        if (status != QN_STS_SUCCESS) return status;
    }
    return saveRecord(m_pixel.getDataType(), *m_combined);
}

// A file that cannot be opened gets its own status; failures while reading keep theirs and gain
// the path.
QNStatus QNIHistogram::load(const QNFileSpec& fileSpec) {
    const QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(fileSpec, "rb"));
    if (!stream) return failWithPath(QN_STS_FILTER_CANNOT_OPEN_HISTOGRAM_FILE, fileSpec);
    const QNStatus status = load(*stream);
    if (status != QN_STS_SUCCESS) return failWithPath(status, fileSpec);
    return QN_STS_SUCCESS;
}

// The optional callback appends further data behind the histogram in the same stream, and runs
// only if the histogram itself was written.
QNStatus QNIHistogram::save(const QNFileSpec& fileSpec,
                            const std::function<QNStatus(QNIOStreamInf&)>& after) const {
    // A missing directory or empty name is reported as a file that cannot be opened, before a
    // replacement is attempted.
    if (fileSpec.empty() || !QNFileUtils::isDirectory(fileSpec.dirname()))
        return failWithPath(QN_STS_FILTER_CANNOT_OPEN_HISTOGRAM_FILE, fileSpec);
    // Set once the callback runs, which separates a file that never opened from one that failed
    // while being written.
    bool opened = false;
    QNStatus status = QN_STS_SUCCESS;
    try {
        status = QNFileUtils::replaceFile(fileSpec, [&](QNIOStreamInf& stream) {
            opened = true;
            QNStatus written = save(stream);
            if (written == QN_STS_SUCCESS && after && after(stream) != QN_STS_SUCCESS)
                written = QN_STS_FILTER_ERROR_WRITING_STREAM;
            return written;
        });
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (status == QN_STS_SUCCESS) return QN_STS_SUCCESS;
    if (!opened) return failWithPath(QN_STS_FILTER_CANNOT_OPEN_HISTOGRAM_FILE, fileSpec);
    // The general failure code is narrowed to a write error; more specific codes pass through
    // unchanged.
    return failWithPath(status == QN_STS_FAILURE ? QN_STS_FILTER_ERROR_WRITING_STREAM : status,
                        fileSpec);
}

// Makes a deep copy, so later updates to either histogram do not affect the other. Parts absent in
// the source stay absent, and a failed allocation gives null.
QNIHistogram* QNIHistogram::copy() const {
    std::unique_ptr<QNIHistogram> h(qniMakeNoThrow<QNIHistogram>(m_pixel));
    if (!h || h->m_pixel.getNumBands() != m_pixel.getNumBands()) return nullptr;
    if (m_bands) {
        const uint16_t n = m_pixel.getNumBands();
        h->m_bands.reset(new (std::nothrow) std::unique_ptr<QNIBandHistogram>[n]);
        if (!h->m_bands) return nullptr;
        for (uint16_t b = 0; b < n; ++b) {
            h->m_bands[b].reset(m_bands[b]->copy());
            if (!h->m_bands[b]) return nullptr;
        }
    }
    if (m_combined) {
        h->m_combined.reset(m_combined->copy());
        if (!h->m_combined) return nullptr;
    }
    return h.release();
}

// Formats are compared first, which also ensures equal band counts for the loop. Two histograms
// without bands are equal; one with and one without are not.
bool QNIHistogram::operator==(const QNIHistogram& other) const {
    if (m_pixel != other.m_pixel) return false;
    if (!m_bands || !other.m_bands) return !m_bands && !other.m_bands;
    for (uint16_t b = 0; b < m_pixel.getNumBands(); ++b) {
        if (*m_bands[b] != *other.m_bands[b]) return false;
    }
    return true;
}

// Bands are paired by index up to the smaller count: with 4 here and 3 in the other, the fourth
// stays unchanged.
void QNIHistogram::update(const QNIHistogram& other) {
    if (m_combined && other.m_combined) m_combined->update(*other.m_combined);
    const uint16_t n = std::min(getNumBands(), other.getNumBands());
    for (uint16_t b = 0; b < n; ++b) m_bands[b]->update(*other.m_bands[b]);
}

// Resets the records in place, so the format and the allocated histograms remain ready for reuse.
void QNIHistogram::reset() {
    if (m_combined) m_combined->reset();
    for (uint16_t b = 0; b < getNumBands(); ++b) m_bands[b]->reset();
}

}  // namespace Quenlo
