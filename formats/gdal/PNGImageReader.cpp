/*
 * Puts the PNG-specific checks and corrections around the GDAL-backed base reader. checkFile runs
 * the chunk walk, then fills m_header and m_swapSamples, and the density, byte order and memory
 * figures given later all come from those two, so it has to run before them. decodeBegin takes a
 * grant from the process memory budget for a large interlaced image, and decodeEnd gives it up
 * again.
 */
#include "PNGImageReader.h"

#include <gdal_frmts.h>
#include <gdal_priv.h>

#include <mutex>
#include <new>
#include <string>

#include "QNFileSpec.h"
#include "QNIFormatStatus.h"
#include "QNIInterruptDelegate.h"
#include "QNISceneBuffer.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// A 1 x 1 interlaced 16-bit gray PNG whose sample is 0x0102.
const GByte kInterlaced16[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00,
    0x01, 0x1d, 0xe9, 0x77, 0x80, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x08,
    0xd7, 0x63, 0x60, 0x64, 0x02, 0x00, 0x00, 0x07, 0x00, 0x04, 0xee, 0x31, 0x4d, 0x8c,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Whether GDAL's PNG driver delivers interlaced 16-bit samples byte-swapped (some releases
// do): asked once of a file made for it, so a driver that reads them right is left alone.
bool driverSwapsInterlaced16() {
    static bool swaps = false;
    static std::once_flag asked;
    std::call_once(asked, [] {
        const char* name = "/vsimem/qn_png_interlaced16.png";
        // FALSE leaves the array with this code, so GDAL does not free static storage; closing the
        // handle keeps the memory file until VSIUnlink.
        VSIFCloseL(VSIFileFromMemBuffer(name, const_cast<GByte*>(kInterlaced16),
                                        sizeof kInterlaced16, FALSE));
        const char* const png[] = {"PNG", nullptr};
        GDALDatasetUniquePtr ds(GDALDataset::Open(name, GDAL_OF_RASTER | GDAL_OF_READONLY, png));
        uint16_t sample = 0;
        // The sample 0x0102 comes back as 0x0201 from a driver that swaps. A failed open or read
        // leaves the answer false, and samples are then passed on as delivered.
        swaps = ds &&
                ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 1, 1, &sample, 1, 1, GDT_UInt16, 0, 0,
                                               nullptr) == CE_None &&
                sample == 0x0201;
        // The dataset is closed before the memory file under it is removed.
        ds.reset();
        VSIUnlink(name);
    });
    return swaps;
}

}  // namespace

PNGImageReader* PNGImageReader::create() { return new (std::nothrow) PNGImageReader(); }

PNGImageReader::PNGImageReader() = default;

void PNGImageReader::registerDriver() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALRegister_PNG(); });
}

QNStatus PNGImageReader::checkFile() {
    // Clears what an earlier file left, so that one whose header cannot be read counts as not
    // interlaced and without density.
    m_header = PNGFileHeader();
    m_swapSamples = false;
    if (spec().empty()) return QN_STS_SUCCESS;
    if (QNStatus status = PNGFileHeader::checkChunks(spec())) return status;
    if (m_header.read(spec())) {
        m_swapSamples = m_header.interlaced && m_header.bitDepth == 16 && driverSwapsInterlaced16();
        // For example, 10000 x 10000 in 8-bit gray has 100010000 raw bytes, which is 96908 at the
        // best ratio; less the allowance of 65536 and divided by 8, the file must hold at least
        // 3922 bytes of image data.
        if (!m_header.canHoldImage()) {
            // A cut file of any declared size would otherwise be read until its data ran out.
            const std::string text =
                std::string(spec().utf8()) + ": " + std::to_string(m_header.width) + " x " +
                std::to_string(m_header.height) + " needs " +
                std::to_string(m_header.rawBytes / PNGFileHeader::kDeflateBestRatio) +
                " bytes of image data at deflate's best ratio, the file holds " +
                std::to_string(m_header.imageDataBytes);
            return QNUtilStatusData::reportContext(QN_STS_CANNOT_READ_FILE, text.c_str());
        }
    }
    return QN_STS_SUCCESS;
}

const char* const* PNGImageReader::allowedDrivers() const {
    static const char* const png[] = {"PNG", nullptr};
    return png;
}

bool PNGImageReader::readPrintDensity(float& x, float& y, int& unit) {
    if (!m_header.hasDensity) return false;
    if (m_header.densityUnit == 1) {  // metres
        // Per metre to per centimetre.
        x = float(m_header.densityX / 100.0);
        y = float(m_header.densityY / 100.0);
        unit = 3;
    } else {
        x = float(m_header.densityX);
        y = float(m_header.densityY);
        unit = 1;
    }
    // A zero in either direction makes the density unusable; x, y and unit have been written by
    // then, so the result must be checked first.
    return m_header.densityX != 0 && m_header.densityY != 0;
}

void PNGImageReader::bandRead(QNISceneBuffer& buffer, uint16_t band, uint32_t w, uint32_t h) {
    // Samples that are not two bytes wide have no byte pair to exchange.
    if (!m_swapSamples || buffer.getPixelProps().getSample(band).getNumBytes() != 2) return;
    for (uint32_t row = 0; row < h; ++row) {
        auto* samples = static_cast<uint16_t*>(buffer.getSample(0, row, band));
        for (uint32_t col = 0; col < w; ++col) {
            // The shift is done in int, and the cast drops the excess: 0x0201 gives 0x020102, cut
            // to 0x0102.
            samples[col] = uint16_t(samples[col] << 8 | samples[col] >> 8);
        }
    }
}

uint64_t PNGImageReader::getReadHolding(const QNIScene&) const {
    const uint64_t kept = getKeptBytes();
    return kept > QNMemoryBudget::process().getAdmission().lightBytes ? kept : 0;
}

QNStatus PNGImageReader::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    if (const QNStatus status = GDALImageReader::decodeBegin(pixel, scene)) return status;
    if (getReadHolding(scene) == 0) return QN_STS_SUCCESS;
    QNIInterruptDelegate* interrupt = getInterruptDelegate();
    // The wait for the grant can be called off: the callback reports true once the interrupt
    // delegate's status is no longer success.
    return QNMemoryBudget::process().admit(
        getKeptBytes(), m_imageGrant, "an interlaced PNG image",
        [interrupt] { return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS; });
}

QNStatus PNGImageReader::decodeEnd() {
    m_imageGrant = QNMemoryBudget::Grant();
    return GDALImageReader::decodeEnd();
}

}  // namespace Quenlo
