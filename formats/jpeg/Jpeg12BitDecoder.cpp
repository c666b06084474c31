/*
 * Brings the samples of a 12-bit JPEG into a scene buffer through a GDAL dataset. Opening settles
 * on one file name, either the given path or the name of an in-memory copy of the stream, and from
 * there both kinds of source take the same steps. Reading needs a dataset that opened
 * successfully, and each read goes straight from GDAL into the caller's bands. GDAL's last error
 * is cleared before the calls whose failure is reported, so the text handed on belongs to them.
 */
#include "Jpeg12BitDecoder.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_frmts.h>

#include <cstdio>
#include <mutex>

#include "JpegReaderStatus.h"
#include "QNIGDALErrorHandler.h"
#include "QNIGDALThreadOption.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNISceneBuffer.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Prefers GDAL's own message and falls back on the given words when GDAL left none.
QNStatus gdalFailure(const char* what) {
    const char* text = CPLGetLastErrorMsg();
    return QNUtilStatusData::report(QN_STS_JPEG_LIBRARY_ERROR, text && *text ? text : what);
}

}  // namespace

Jpeg12BitDecoder::~Jpeg12BitDecoder() { close(); }

void Jpeg12BitDecoder::close() {
    // The dataset goes first because it may still read from the memory file, whose bytes are
    // released by the unlink.
    if (m_dataset) GDALClose(static_cast<GDALDatasetH>(m_dataset));
    m_dataset = nullptr;
    if (!m_memoryFile.empty()) VSIUnlink(m_memoryFile.c_str());
    m_memoryFile.clear();
}

QNStatus Jpeg12BitDecoder::open(const char* path, QNIOStreamInf* stream, bool keepCMYK) {
    close();
    static std::once_flag registered;
    std::call_once(registered, [] { GDALRegister_JPEG(); });
    QNIGDALErrorHandler silence;
    CPLErrorReset();
    std::string name = path ? path : "";
    if (!path) {
        if (!stream) return QN_STS_BAD_PARAMETER;
        const int64_t size = QNIOStreamUtils::getEndPos(*stream);
        if (size <= 0) return QNUtilStatusData::report(QN_STS_JPEG_LIBRARY_ERROR, "empty stream");
        auto* bytes = static_cast<GByte*>(VSIMalloc(size_t(size)));
        if (!bytes) return QN_STS_OUT_OF_MEMORY;
        QNStatus status = stream->isOpen() ? QN_STS_SUCCESS : stream->open();
        if (status == QN_STS_SUCCESS) status = stream->seek(0, QN_IO_SEEK_DIR_BEG);
        if (status == QN_STS_SUCCESS && stream->read(bytes, uint32_t(size)) != uint64_t(size)) {
            status = QN_STS_FAILURE;
        }
        // The stream ends up closed whether the copy succeeded or not, even if the caller passed
        // it in open.
        stream->close();
        if (status) {
            VSIFree(bytes);
            return status;
        }
        // Names under /vsimem/ are shared by the whole process; the object's address keeps two
        // live decoders apart.
        char memName[64];
        std::snprintf(memName, sizeof memName, "/vsimem/qn_jpeg12_%p.jpg",
                      static_cast<void*>(this));
        // TRUE hands the bytes to the memory file, so they are freed here only if creating it
        // fails.
        VSILFILE* file = VSIFileFromMemBuffer(memName, bytes, vsi_l_offset(size), TRUE);
        if (!file) {
            VSIFree(bytes);
            return QN_STS_OUT_OF_MEMORY;
        }
        // Closing the handle does not remove the file; GDAL opens it again by name, and close()
        // unlinks it.
        VSIFCloseL(file);
        m_memoryFile = name = memName;
    }
    const char* drivers[] = {"JPEG", nullptr};
    char* noSiblings[] = {nullptr};
    {
        // The option also keeps YCbCr unconverted, so it is set for CMYK only.
        const QNIGDALThreadOption rgb("GDAL_JPEG_TO_RGB", keepCMYK ? "NO" : nullptr);
        m_dataset = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr,
                               noSiblings);
    }
    if (!m_dataset) return gdalFailure("GDAL cannot open the file");
    GDALDatasetH ds = static_cast<GDALDatasetH>(m_dataset);
    m_width = uint32_t(GDALGetRasterXSize(ds));
    m_height = uint32_t(GDALGetRasterYSize(ds));
    m_components = GDALGetRasterCount(ds);
    // An 8-bit JPEG also opens, but with byte samples, and is turned away here.
    if (m_components < 1 || GDALGetRasterDataType(GDALGetRasterBand(ds, 1)) != GDT_UInt16) {
        close();
        return QNUtilStatusData::report(QN_STS_JPEG_LIBRARY_ERROR, "not a 12-bit JPEG");
    }
    return QN_STS_SUCCESS;
}

QNStatus Jpeg12BitDecoder::read(QNISceneBuffer& buffer, uint32_t col, uint32_t row, uint32_t cols,
                                uint32_t rows, bool invert) {
    if (!m_dataset) return QN_STS_BAD_CONTEXT;
    QNIGDALErrorHandler silence;
    // libjpeg only warns of data that ends early or is corrupt and fills in the rest: such a
    // decode is refused, not handed out as the image.
    const QNIGDALThreadOption strict("GDAL_ERROR_ON_LIBJPEG_WARNING", "YES");
    GDALDatasetH ds = static_cast<GDALDatasetH>(m_dataset);
    const GSpacing line = GSpacing(buffer.getTotalNumCols()) * 2;
    for (uint16_t b = 0; b < buffer.getNumBands() && b < m_components; ++b) {
        CPLErrorReset();
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        // Source and target sizes are equal, so GDAL copies without resampling. Its bands count
        // from 1.
        if (GDALRasterIOEx(band, GF_Read, int(col), int(row), int(cols), int(rows),
                           buffer.getBandData(b), int(cols), int(rows), GDT_UInt16, 2, line,
                           nullptr) != CE_None) {
            return gdalFailure("band read failed");
        }
        if (!invert) continue;
        for (uint32_t r = 0; r < rows; ++r) {
            auto* p = static_cast<uint16_t*>(buffer.getSample(0, r, b));
            // The mask keeps the value within 12 bits so the subtraction cannot wrap: 0 becomes
            // 4095, 100 becomes 3995 and 4095 becomes 0.
            for (uint32_t c = 0; c < cols; ++c) p[c] = uint16_t(4095 - (p[c] & 4095));
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
