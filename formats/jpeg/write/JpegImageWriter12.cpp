// The 12-bit road of the JPEG writer: GDAL's own 12-bit JPEG codec encodes into memory, and the
// file gets this writer's JFIF segment and metadata markers in place of GDAL's APP0.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_frmts.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "JpegImageWriter.h"
#include "JpegSourceDataset.h"
#include "QNIGDALErrorHandler.h"
#include "QNIGDALThreadOption.h"
#include "QNIImageStage.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNIPipelineStatus.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// libjpeg's own text for a stream that stops taking bytes, so both roads say the same.
const char kWriteError[] = "Output file write error --- out of disk space?";

// Registers the driver at most once, and only when the process has not done so already. The lookup
// is repeated on each call, and null means that GDAL has no JPEG support.
GDALDriver* jpegDriver() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (GDALGetDriverByName("JPEG") == nullptr) GDALRegister_JPEG();
    });
    return static_cast<GDALDriver*>(GDALGetDriverByName("JPEG"));
}

bool writeSegment(QNIOStreamInf& stream, uint8_t code, const std::vector<uint8_t>& payload) {
    // The length field counts its own two bytes but not the marker: a 14-byte payload gives 16,
    // stored as 0x00 0x10. It has 16 bits, so the payload may hold at most 65533 bytes.
    const size_t length = payload.size() + 2;
    const uint8_t head[4] = {0xFF, code, uint8_t(length >> 8), uint8_t(length)};
    return QNIOStreamUtils::writeAll(stream, head, 4) &&
           QNIOStreamUtils::writeAll(stream, payload.data(), payload.size());
}

// Where the codestream continues after SOI and, when GDAL wrote one, its JFIF APP0.
size_t afterJfif(const std::vector<uint8_t>& jpeg, bool& hadJfif) {
    hadJfif = false;
    // Zero means that the bytes do not start with SOI, which write12 reports as an error.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
    if (jpeg.size() >= 11 && jpeg[2] == 0xFF && jpeg[3] == JpegMarkers::APP0 &&
        std::memcmp(&jpeg[6], "JFIF", 5) == 0) {
        // The usual JFIF length of 16 gives 4 + 16 = 20: two bytes of SOI, two of marker and the
        // segment with its length field.
        const size_t length = size_t(jpeg[4]) << 8 | jpeg[5];
        if (4 + length <= jpeg.size()) {
            hadJfif = true;
            return 4 + length;
        }
    }
    // Without a complete JFIF segment only SOI is skipped, and hadJfif stays false so that none is
    // written in its place.
    return 2;
}

}  // namespace

// Offers the scene to GDAL as a read-only dataset, lets the driver copy it into an in-memory file,
// then takes over that file's bytes. The dataset pulls strips from the source stage while
// CreateCopy runs, so begin must come before the copy and end after it.
QNStatus JpegImageWriter::encode12(const QNIScene& scene, std::vector<uint8_t>& jpeg) {
    GDALDriver* driver = jpegDriver();
    if (driver == nullptr)
        return QNUtilStatusData::report(QN_STS_WRITER_JPEG_ERROR, "no GDAL JPEG driver");
    JpegSourceDataset source(*this, scene, m_cmyk);
    QNStatus status = source.begin();
    if (status != QN_STS_SUCCESS) return status;

    // The writer's address keeps writers that run at the same time from sharing a file name. The
    // text is copied because CPLSPrintf returns a buffer that later calls reuse.
    const std::string path = CPLSPrintf("/vsimem/qn_jpeg12_%p.jpg", static_cast<void*>(this));
    CPLStringList options;
    if (m_quality >= 1 && m_quality <= 100)
        options.SetNameValue("QUALITY", CPLSPrintf("%d", m_quality));
    options.SetNameValue("INTERNAL_MASK", "NO");
    options.SetNameValue("WORLDFILE", "NO");
    options.SetNameValue("WRITE_EXIF_METADATA", "NO");
    std::string gdalMessage;
    {
        QNIGDALErrorHandler silence;
        const QNIGDALThreadOption noSideFiles("GDAL_PAM_ENABLED", "NO");
        CPLErrorReset();
        GDALDataset* out =
            driver->CreateCopy(path.c_str(), &source, FALSE, options.List(), nullptr, nullptr);
        // The message is read before GDALClose, which could replace it.
        if (out == nullptr) gdalMessage = CPLGetLastErrorMsg();
        GDALClose(out);
    }
    status = source.end();
    vsi_l_offset length = 0;
    // TRUE detaches the buffer from the in-memory file, which removes the file and leaves the
    // bytes to be freed with CPLFree below.
    GByte* bytes = VSIGetMemFileBuffer(path.c_str(), &length, TRUE);
    VSIUnlink((path + ".aux.xml").c_str());
    // GDAL learns only that a row failed. The dataset knows why, so its status replaces the more
    // general one.
    if (source.status() != QN_STS_SUCCESS) status = source.status();
    // A failed copy can leave part of a stream in memory, so a GDAL message counts as a failure
    // even when there are bytes.
    if (status == QN_STS_SUCCESS && (bytes == nullptr || !gdalMessage.empty())) {
        if (gdalMessage.empty()) gdalMessage = "GDAL wrote no JPEG stream";
        status = QNUtilStatusData::report(QN_STS_WRITER_JPEG_ERROR, gdalMessage.c_str());
    }
    if (status == QN_STS_SUCCESS) {
        try {
            jpeg.assign(bytes, bytes + length);
        } catch (const std::bad_alloc&) {
            status = QN_STS_OUT_OF_MEMORY;
        }
    }
    CPLFree(bytes);
    return status;
}

// Encodes the whole image in memory before sending any JPEG bytes to the output, then writes SOI,
// the JFIF segment, the metadata markers and the rest of GDAL's stream. Once writeBegin has
// succeeded, failures go through writeCleanup.
QNStatus JpegImageWriter::write12(const QNIScene& scene) {
    QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return QN_STS_NULL_POINTER;
    QNStatus status = writeBegin(scene);
    if (status != QN_STS_SUCCESS) return status;
    const JpegMarkers::Density density = JpegMarkers::getDensity(*source);
    std::vector<JpegMarkers::Marker> markers;
    status = JpegMarkers::collect(*source, density, markers);
    // Delegates are consulted here without a strip, then after each strip read by the dataset, and
    // once more with true when the file is written.
    if (status == QN_STS_SUCCESS) status = checkDelegates(scene, nullptr, false);
    std::vector<uint8_t> jpeg;
    if (status == QN_STS_SUCCESS) status = encode12(scene, jpeg);
    if (status == QN_STS_SUCCESS) {
        bool hadJfif = false;
        const size_t rest = afterJfif(jpeg, hadJfif);
        if (rest == 0) {
            status =
                QNUtilStatusData::report(QN_STS_WRITER_JPEG_ERROR, "GDAL wrote no JPEG stream");
        } else {
            QNIOStreamInf& out = *getStream();
            // The first two bytes are GDAL's own SOI; its JFIF segment is replaced and the rest
            // follows from the offset found above.
            bool ok = QNIOStreamUtils::writeAll(out, jpeg.data(), 2);
            if (ok && hadJfif)
                ok = writeSegment(out, JpegMarkers::APP0, JpegMarkers::jfifPayload(density));
            for (const JpegMarkers::Marker& marker : markers)
                ok = ok && writeSegment(out, marker.code, marker.payload);
            ok = ok && QNIOStreamUtils::writeAll(out, jpeg.data() + rest, jpeg.size() - rest);
            if (!ok) status = QNUtilStatusData::report(QN_STS_WRITER_JPEG_ERROR, kWriteError);
        }
    }
    if (status == QN_STS_SUCCESS) status = checkDelegates(scene, nullptr, true);
    if (status != QN_STS_SUCCESS) return writeCleanup(status);
    // m_compression is null on this path, so writeEnd goes straight to the base class.
    return writeEnd();
}

}  // namespace Quenlo
