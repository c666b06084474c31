#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNIIFD.h"
#include "QNIOStreamUtils.h"
#include "QNStatus.h"
#include "TIFFResolutionUnit.h"

namespace Quenlo {

class QNIOStreamInf;

// The EXIF block of an image: the primary-image tags that matter for EXIF, with the EXIF and GPS
// pointer entries carrying their sub-directories. It travels between stages as the "exif" blob,
// a small classic TIFF stream.
class QNIExifMetadata {
public:
    enum SpeedUnit { KILOMETERS_PER_HOUR = 0, MILES_PER_HOUR = 1, KNOTS = 2 };

    // The entries that pruning may remove, with the size each takes in a classic directory.
    struct PruneState {
        struct Entry {
            QNIIFD* ifd;
            uint64_t size;
            uint16_t tag;
        };
        std::vector<Entry> candidates;
        uint64_t total = 0;
    };

    QNIExifMetadata();
    ~QNIExifMetadata();
    QNIExifMetadata(const QNIExifMetadata&) = delete;
    QNIExifMetadata& operator=(const QNIExifMetadata&) = delete;

    // Builds the block from a TIFF file's first directory; 3 when it has no EXIF pointer.
    QNStatus load(const QNIIFD& tiff);
    // Reads a blob; the stream stands at its start, where the TIFF header is.
    QNStatus load(QNIOStreamInf& stream);
    // Takes ownership of the entry.
    QNStatus add(QNIIFD::Entry* entry);
    // Writes a classic TIFF stream from the stream's position 0.
    QNStatus save(QNIOStreamInf& stream, bool bigEndian) const;
    // The block saved big-endian into a new temporary stream, handed out at its start; no stream
    // is handed out with a failure.
    QNStatus saveToNewStream(QNIOStreamPtr& stream) const;
    // Removes the largest entries until the saved blob fits `limit` bytes; true when any went.
    bool prune(long long limit);

    const QNIIFD* getIFD() const { return ifd_.get(); }

    QNStatus getPixelResolution(float& x, float& y, TIFFResolutionUnit& unit) const;
    QNStatus setPixelResolution(float x, float y, TIFFResolutionUnit unit);
    // Removes the resolution and its unit; true when the block held any of them.
    bool removePixelResolution();
    int getOrientation() const;
    QNStatus setOrientation(int orientation);
    QNStatus swapPixelDimension();

    // Text of the primary directory.
    bool getMake(const char*& text) const;
    bool getModel(const char*& text) const;
    bool getSoftware(const char*& text) const;
    bool getArtist(const char*& text) const;
    bool getCopyright(const char*& text) const;
    bool getDateTime(const char*& dateTime, const char*& subSec, const char*& offset) const;

    // From the EXIF sub-directory.
    bool getExifVersion(int& major, int& minor) const;
    bool getUserComment(const uint8_t*& header, const uint8_t*& text, size_t& length) const;
    bool getDateTimeOriginal(const char*& dateTime, const char*& subSec, const char*& offset) const;
    bool getDateTimeDigitized(const char*& dateTime, const char*& subSec,
                              const char*& offset) const;
    bool getCameraOwnerName(const char*& text) const;
    bool getExposureTime(double& value) const;
    bool getFNumber(double& value) const;
    bool getApertureValue(double& value) const;
    bool getMaxApertureValue(double& value) const;
    bool getFocalLength(double& value) const;
    bool getFocalLengthIn35mmFilm(double& value) const;
    bool getExposureProgram(long long& value) const;
    bool getPhotographicSensitivity(long long& value) const;
    bool getMeteringMode(long long& value) const;
    bool getFlash(long long& value) const;
    bool getExposureMode(long long& value) const;
    bool getWhiteBalance(long long& value) const;

    // From the GPS sub-directory.
    bool getGPSVersion(uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) const;
    bool getLocation(double& latitude, double& longitude, const char*& datum) const;
    bool getAltitude(double& altitude) const;
    bool getSpeed(double& speed, SpeedUnit& unit) const;
    bool getSatellites(const char*& text) const;

private:
    const QNIIFD* subIFD(unsigned pointerTag) const;
    QNStatus replaceEntry(uint16_t tag, uint16_t type, uint64_t count, const void* data);

    std::unique_ptr<QNIIFD> ifd_;
};

}  // namespace Quenlo
