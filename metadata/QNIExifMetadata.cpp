#include "QNIExifMetadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

using Entry = QNIIFD::Entry;

// Primary-directory tags.
constexpr uint16_t kPhotometricInterpretation = 262;
constexpr uint16_t kImageDescription = 270;
constexpr uint16_t kMake = 271;
constexpr uint16_t kModel = 272;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kTransferFunction = 301;
constexpr uint16_t kSoftware = 305;
constexpr uint16_t kDateTime = 306;
constexpr uint16_t kArtist = 315;
constexpr uint16_t kWhitePoint = 318;
constexpr uint16_t kPrimaryChromaticities = 319;
constexpr uint16_t kYCbCrCoefficients = 529;
constexpr uint16_t kReferenceBlackWhite = 532;
constexpr uint16_t kCopyright = 33432;

// EXIF sub-directory tags.
constexpr uint16_t kExposureTime = 33434;
constexpr uint16_t kFNumber = 33437;
constexpr uint16_t kExposureProgram = 34850;
constexpr uint16_t kPhotographicSensitivity = 34855;
constexpr uint16_t kExifVersion = 36864;
constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kDateTimeDigitized = 36868;
constexpr uint16_t kOffsetTime = 36880;
constexpr uint16_t kOffsetTimeOriginal = 36881;
constexpr uint16_t kOffsetTimeDigitized = 36882;
constexpr uint16_t kApertureValue = 37378;
constexpr uint16_t kMaxApertureValue = 37381;
constexpr uint16_t kMeteringMode = 37383;
constexpr uint16_t kFlash = 37385;
constexpr uint16_t kFocalLength = 37386;
constexpr uint16_t kUserComment = 37510;
constexpr uint16_t kSubSecTime = 37520;
constexpr uint16_t kSubSecTimeOriginal = 37521;
constexpr uint16_t kSubSecTimeDigitized = 37522;
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;
constexpr uint16_t kExposureMode = 41986;
constexpr uint16_t kWhiteBalance = 41987;
constexpr uint16_t kFocalLengthIn35mmFilm = 41989;
constexpr uint16_t kCameraOwnerName = 42032;

// GPS sub-directory tags.
constexpr uint16_t kGPSVersionID = 0;
constexpr uint16_t kGPSLatitudeRef = 1;
constexpr uint16_t kGPSLatitude = 2;
constexpr uint16_t kGPSLongitudeRef = 3;
constexpr uint16_t kGPSLongitude = 4;
constexpr uint16_t kGPSAltitudeRef = 5;
constexpr uint16_t kGPSAltitude = 6;
constexpr uint16_t kGPSSatellites = 8;
constexpr uint16_t kGPSSpeedRef = 12;
constexpr uint16_t kGPSSpeed = 13;
constexpr uint16_t kGPSMapDatum = 18;

constexpr uint32_t kRationalOne = 4294967295u;

// Entries without a values block read as the empty string.
const char* asciiValue(const QNIIFD* ifd, unsigned tag) {
    const Entry* entry = ifd != nullptr ? ifd->findEntry(tag) : nullptr;
    if (entry == nullptr || entry->getType() != QNIIFD::TYPE_ASCII) {
        return nullptr;
    }
    const char* text = static_cast<const char*>(entry->getData());
    return text != nullptr ? text : "";
}

bool getText(const QNIIFD* ifd, unsigned tag, const char*& text) {
    text = asciiValue(ifd, tag);
    return text != nullptr;
}

// The first value as a real number, for the numeric types.
bool readReal(const QNIIFD* ifd, unsigned tag, double& value) {
    const Entry* entry = ifd != nullptr ? ifd->findEntry(tag) : nullptr;
    if (entry == nullptr || entry->getCount() == 0) {
        return false;
    }
    switch (entry->getType()) {
        case QNIIFD::TYPE_BYTE:
        case QNIIFD::TYPE_SHORT:
        case QNIIFD::TYPE_LONG:
        case QNIIFD::TYPE_LONG8:
        case QNIIFD::TYPE_SBYTE:
        case QNIIFD::TYPE_SSHORT:
        case QNIIFD::TYPE_SLONG:
        case QNIIFD::TYPE_SLONG8:
        case QNIIFD::TYPE_RATIONAL:
        case QNIIFD::TYPE_SRATIONAL:
        case QNIIFD::TYPE_FLOAT:
        case QNIIFD::TYPE_DOUBLE:
            value = entry->getValueAsDouble(0);
            return true;
        default:
            return false;
    }
}

template <typename T>
T firstValue(const Entry& entry, unsigned index = 0) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(entry.getData()) + index * sizeof(T),
                sizeof(T));
    return value;
}

// The first value as a whole number; a rational counts when its denominator is 1.
bool readInteger(const QNIIFD* ifd, unsigned tag, long long& value) {
    const Entry* entry = ifd != nullptr ? ifd->findEntry(tag) : nullptr;
    if (entry == nullptr || entry->getCount() == 0 || entry->getData() == nullptr) {
        return false;
    }
    switch (entry->getType()) {
        case QNIIFD::TYPE_BYTE:
            value = firstValue<uint8_t>(*entry);
            return true;
        case QNIIFD::TYPE_SHORT:
            value = firstValue<uint16_t>(*entry);
            return true;
        case QNIIFD::TYPE_LONG:
            value = firstValue<uint32_t>(*entry);
            return true;
        case QNIIFD::TYPE_SLONG:
            value = firstValue<int32_t>(*entry);
            return true;
        case QNIIFD::TYPE_SBYTE:
            value = firstValue<int8_t>(*entry);
            return true;
        case QNIIFD::TYPE_SSHORT:
            value = firstValue<int16_t>(*entry);
            return true;
        case QNIIFD::TYPE_RATIONAL:
            if (firstValue<uint32_t>(*entry, 1) != 1) {
                return false;
            }
            value = firstValue<uint32_t>(*entry, 0);
            return true;
        case QNIIFD::TYPE_SRATIONAL:
            if (firstValue<int32_t>(*entry, 1) != 1) {
                return false;
            }
            value = firstValue<int32_t>(*entry, 0);
            return true;
        default:
            return false;
    }
}

// A real number as an unsigned rational, as close as 32-bit terms allow.
void exifRational(double value, uint32_t rational[2]) {
    if (!(value > 0.0)) {
        rational[0] = 0;
        rational[1] = 1;
    } else if (value == std::trunc(value) && value <= kRationalOne) {
        rational[0] = static_cast<uint32_t>(value);
        rational[1] = 1;
    } else if (value < 1.0) {
        rational[0] = static_cast<uint32_t>(std::trunc(value * kRationalOne));
        rational[1] = kRationalOne;
    } else {
        // Beyond the largest numerator the value saturates rather than dividing by zero.
        double denominator = std::trunc(kRationalOne / value);
        rational[0] = kRationalOne;
        rational[1] = denominator >= 1.0 ? static_cast<uint32_t>(denominator) : 1;
    }
}

// Degrees, minutes and seconds with their reference letter.
bool readCoordinate(const QNIIFD* gps, unsigned valueTag, unsigned refTag, char negative,
                    char positive, double& result) {
    const Entry* value = gps->findEntry(valueTag);
    if (value == nullptr || value->getType() != QNIIFD::TYPE_RATIONAL || value->getCount() != 3) {
        return false;
    }
    uint32_t dn = firstValue<uint32_t>(*value, 0), dd = firstValue<uint32_t>(*value, 1);
    uint32_t mn = firstValue<uint32_t>(*value, 2), md = firstValue<uint32_t>(*value, 3);
    uint32_t sn = firstValue<uint32_t>(*value, 4), sd = firstValue<uint32_t>(*value, 5);
    if (dd == 0 || dn % dd != 0 || md == 0) {
        return false;
    }
    double seconds = 0.0;
    if (mn % md != 0) {
        if (sn != 0) {
            return false;
        }
    } else if (sn != 0) {
        if (sd == 0) {
            return false;
        }
        seconds = static_cast<double>(sn) / sd;
    }
    double coordinate =
        (seconds / 60.0 + static_cast<double>(mn) / md) / 60.0 + static_cast<double>(dn) / dd;

    const Entry* ref = gps->findEntry(refTag);
    if (ref == nullptr || ref->getType() != QNIIFD::TYPE_ASCII || ref->getCount() != 2) {
        return false;
    }
    char letter = static_cast<char>(
        std::toupper(static_cast<unsigned char>(*static_cast<const char*>(ref->getData()))));
    if (letter == negative) {
        coordinate = -coordinate;
    } else if (letter != positive) {
        return false;
    }
    result = coordinate;
    return true;
}

QNStatus makeEntry(uint16_t tag, uint16_t type, uint64_t count, const void* data,
                   std::unique_ptr<Entry>& entry) {
    return qnUtilGuarded(
        [&] {
            entry.reset(new Entry(tag, type, count, data));
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
}

void collectCandidates(QNIIFD& ifd, QNIExifMetadata::PruneState& state) {
    for (size_t i = 0; i < ifd.getNumEntries(); ++i) {
        QNIIFD::Entry* entry = ifd.getEntry(i);
        uint64_t size = entry->getSize(false);
        state.total += size;
        if (entry->getSubIFD() != nullptr) {
            collectCandidates(*entry->getSubIFD(), state);
        } else {
            state.candidates.push_back({&ifd, size, entry->getTag()});
        }
    }
}

}  // namespace

QNIExifMetadata::QNIExifMetadata() = default;
QNIExifMetadata::~QNIExifMetadata() = default;

QNStatus QNIExifMetadata::load(const QNIIFD& tiff) {
    if (tiff.findEntry(QNIIFD::TAG_EXIF_IFD) == nullptr) {
        return QN_STS_BAD_PARAMETER;
    }
    ifd_.reset(new (std::nothrow) QNIIFD);
    if (!ifd_) {
        return QN_STS_OUT_OF_MEMORY;
    }
    auto copy = [&](std::initializer_list<uint16_t> tags) {
        for (uint16_t tag : tags) {
            QNStatus status = ifd_->copyAndAddEntry(tiff.findEntry(tag));
            if (status != QN_STS_SUCCESS) {
                return status;
            }
        }
        return QN_STS_SUCCESS;
    };
    QNStatus status = copy({kPhotometricInterpretation, kImageDescription, kMake, kModel,
                            kOrientation, kXResolution, kYResolution, kResolutionUnit});
    // Readers of the block expect a resolution; 72 per inch is the TIFF default.
    static const uint32_t seventyTwo[2] = {72, 1};
    static const uint16_t inch = QN_TIFF_RESUNIT_INCH;
    if (status == QN_STS_SUCCESS && ifd_->findEntry(kXResolution) == nullptr) {
        status = replaceEntry(kXResolution, QNIIFD::TYPE_RATIONAL, 1, seventyTwo);
    }
    if (status == QN_STS_SUCCESS && ifd_->findEntry(kYResolution) == nullptr) {
        status = replaceEntry(kYResolution, QNIIFD::TYPE_RATIONAL, 1, seventyTwo);
    }
    if (status == QN_STS_SUCCESS && ifd_->findEntry(kResolutionUnit) == nullptr) {
        status = replaceEntry(kResolutionUnit, QNIIFD::TYPE_SHORT, 1, &inch);
    }
    if (status == QN_STS_SUCCESS) {
        status = copy({kTransferFunction, kSoftware, kDateTime, kArtist, kWhitePoint,
                       kPrimaryChromaticities, kYCbCrCoefficients, kReferenceBlackWhite, kCopyright,
                       QNIIFD::TAG_EXIF_IFD, QNIIFD::TAG_GPS_IFD});
    }
    return status;
}

QNStatus QNIExifMetadata::load(QNIOStreamInf& stream) {
    ifd_.reset(new (std::nothrow) QNIIFD);
    if (!ifd_) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return ifd_->readFirstIFD(stream);
}

QNStatus QNIExifMetadata::add(QNIIFD::Entry* entry) {
    if (!ifd_) {
        ifd_.reset(new (std::nothrow) QNIIFD);
        if (!ifd_) {
            delete entry;
            return QN_STS_OUT_OF_MEMORY;
        }
    }
    return ifd_->addEntry(entry);
}

QNStatus QNIExifMetadata::saveToNewStream(QNIOStreamPtr& stream) const {
    stream.reset();
    QNIOStreamPtr out(QNIOStreamUtils::openTempStream());
    if (!out) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = save(*out, true);
    if (status == QN_STS_SUCCESS) status = out->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) stream = std::move(out);
    return status;
}

QNStatus QNIExifMetadata::save(QNIOStreamInf& stream, bool bigEndian) const {
    if (!ifd_) {
        return QN_STS_BAD_CONTEXT;
    }
    QNStatus status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) {
        status = QNIIFD::writeHeader(stream, bigEndian, false, 0);
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    int64_t directory = stream.tell();
    if (directory < 0) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    status = ifd_->writeEntries(stream, bigEndian, false, 0);
    if (status == QN_STS_SUCCESS) {
        status = ifd_->writeData(stream, bigEndian, false, 1);
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    int64_t end = stream.tell();
    if (end < 0) {
        return QN_STS_METADATA_BAD_IFD_WRITE;
    }
    status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) {
        status = QNIIFD::writeHeader(stream, bigEndian, false, static_cast<uint64_t>(directory));
    }
    if (status == QN_STS_SUCCESS) {
        status = ifd_->writeEntries(stream, bigEndian, false, 0);
    }
    if (status == QN_STS_SUCCESS) {
        status = stream.seek(end, QN_IO_SEEK_DIR_BEG);
    }
    return status;
}

bool QNIExifMetadata::prune(long long limit) {
    if (!ifd_) {
        return false;
    }
    PruneState state;
    try {
        collectCandidates(*ifd_, state);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The 8 bytes of the TIFF header come off the limit; a limit below them leaves nothing.
    uint64_t allowance = limit < 8 ? 0 : static_cast<uint64_t>(limit - 8);
    if (state.total <= allowance) {
        return false;
    }
    std::stable_sort(
        state.candidates.begin(), state.candidates.end(),
        [](const PruneState::Entry& a, const PruneState::Entry& b) { return a.size > b.size; });
    bool removed = false;
    for (const PruneState::Entry& candidate : state.candidates) {
        if (state.total <= allowance) {
            break;
        }
        candidate.ifd->removeEntry(candidate.tag);
        state.total -= candidate.size;
        removed = true;
    }
    return removed;
}

QNStatus QNIExifMetadata::getPixelResolution(float& x, float& y, TIFFResolutionUnit& unit) const {
    if (!ifd_) {
        return QN_STS_BAD_CONTEXT;
    }
    const Entry* xEntry = ifd_->findEntry(kXResolution);
    const Entry* yEntry = ifd_->findEntry(kYResolution);
    const Entry* unitEntry = ifd_->findEntry(kResolutionUnit);
    x = xEntry != nullptr ? static_cast<float>(xEntry->getValueAsDouble(0)) : 72.0f;
    y = yEntry != nullptr ? static_cast<float>(yEntry->getValueAsDouble(0)) : x;
    if (unitEntry == nullptr) {
        unit = QN_TIFF_RESUNIT_INCH;
    } else {
        double value = unitEntry->getValueAsDouble(0);
        unit = value == 1.0 || value == 2.0 || value == 3.0
                   ? static_cast<TIFFResolutionUnit>(static_cast<int>(value))
                   : QN_TIFF_RESUNIT_UNKNOWN;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIExifMetadata::replaceEntry(uint16_t tag, uint16_t type, uint64_t count,
                                       const void* data) {
    std::unique_ptr<Entry> entry;
    QNStatus status = makeEntry(tag, type, count, data, entry);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (!ifd_) {
        ifd_.reset(new (std::nothrow) QNIIFD);
        if (!ifd_) {
            return QN_STS_OUT_OF_MEMORY;
        }
    }
    return ifd_->addEntry(entry.release());
}

QNStatus QNIExifMetadata::setPixelResolution(float x, float y, TIFFResolutionUnit unit) {
    uint32_t rational[2];
    exifRational(x, rational);
    QNStatus status = replaceEntry(kXResolution, QNIIFD::TYPE_RATIONAL, 1, rational);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    exifRational(y, rational);
    status = replaceEntry(kYResolution, QNIIFD::TYPE_RATIONAL, 1, rational);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    if (unit == QN_TIFF_RESUNIT_NONE || unit == QN_TIFF_RESUNIT_INCH ||
        unit == QN_TIFF_RESUNIT_CENTIMETER) {
        uint16_t value = static_cast<uint16_t>(unit);
        status = replaceEntry(kResolutionUnit, QNIIFD::TYPE_SHORT, 1, &value);
    }
    return status;
}

bool QNIExifMetadata::removePixelResolution() {
    bool removed = false;
    for (uint16_t tag : {kXResolution, kYResolution, kResolutionUnit}) {
        if (!ifd_ || ifd_->findEntry(tag) == nullptr) continue;
        ifd_->removeEntry(tag);
        removed = true;
    }
    return removed;
}

int QNIExifMetadata::getOrientation() const {
    const Entry* entry = ifd_ ? ifd_->findEntry(kOrientation) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    double value = entry->getValueAsDouble(0);
    if (!(value >= -2147483648.0 && value <= 4294967295.0)) {
        return -1;
    }
    return static_cast<uint16_t>(static_cast<int64_t>(value));
}

QNStatus QNIExifMetadata::setOrientation(int orientation) {
    if (orientation < 1 || orientation > 8) {
        return QN_STS_BAD_PARAMETER;
    }
    if (orientation == 1 && (!ifd_ || ifd_->findEntry(kOrientation) == nullptr)) {
        return QN_STS_SUCCESS;
    }
    uint16_t value = static_cast<uint16_t>(orientation);
    return replaceEntry(kOrientation, QNIIFD::TYPE_SHORT, 1, &value);
}

QNStatus QNIExifMetadata::swapPixelDimension() {
    Entry* pointer = ifd_ ? ifd_->findEntry(QNIIFD::TAG_EXIF_IFD) : nullptr;
    QNIIFD* exif = pointer != nullptr ? pointer->getSubIFD() : nullptr;
    if (exif == nullptr) {
        return QN_STS_SUCCESS;
    }
    const Entry* x = exif->findEntry(kPixelXDimension);
    const Entry* y = exif->findEntry(kPixelYDimension);
    if (x == nullptr || y == nullptr) {
        exif->removeEntry(kPixelXDimension);
        exif->removeEntry(kPixelYDimension);
        return QN_STS_SUCCESS;
    }
    // Each takes the other's type and first value; both are built before either is replaced.
    std::unique_ptr<Entry> newX;
    std::unique_ptr<Entry> newY;
    QNStatus status =
        makeEntry(kPixelXDimension, y->getType(), y->getCount() != 0 ? 1 : 0, y->getData(), newX);
    if (status == QN_STS_SUCCESS) {
        status = makeEntry(kPixelYDimension, x->getType(), x->getCount() != 0 ? 1 : 0, x->getData(),
                           newY);
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    status = exif->addEntry(newX.release());
    if (status == QN_STS_SUCCESS) {
        status = exif->addEntry(newY.release());
    }
    return status;
}

const QNIIFD* QNIExifMetadata::subIFD(unsigned pointerTag) const {
    const Entry* pointer = ifd_ ? ifd_->findEntry(pointerTag) : nullptr;
    return pointer != nullptr ? pointer->getSubIFD() : nullptr;
}

bool QNIExifMetadata::getMake(const char*& text) const { return getText(ifd_.get(), kMake, text); }

bool QNIExifMetadata::getModel(const char*& text) const {
    return getText(ifd_.get(), kModel, text);
}

bool QNIExifMetadata::getSoftware(const char*& text) const {
    return getText(ifd_.get(), kSoftware, text);
}

bool QNIExifMetadata::getArtist(const char*& text) const {
    return getText(ifd_.get(), kArtist, text);
}

bool QNIExifMetadata::getCopyright(const char*& text) const {
    return getText(ifd_.get(), kCopyright, text);
}

bool QNIExifMetadata::getDateTime(const char*& dateTime, const char*& subSec,
                                  const char*& offset) const {
    if (!getText(ifd_.get(), kDateTime, dateTime)) {
        return false;
    }
    const QNIIFD* exif = subIFD(QNIIFD::TAG_EXIF_IFD);
    subSec = asciiValue(exif, kSubSecTime);
    offset = asciiValue(exif, kOffsetTime);
    return true;
}

bool QNIExifMetadata::getExifVersion(int& major, int& minor) const {
    const QNIIFD* exif = subIFD(QNIIFD::TAG_EXIF_IFD);
    const Entry* entry = exif != nullptr ? exif->findEntry(kExifVersion) : nullptr;
    if (entry == nullptr || entry->getType() != QNIIFD::TYPE_UNDEFINED || entry->getCount() != 4) {
        return false;
    }
    const auto* digits = static_cast<const uint8_t*>(entry->getData());
    major = 10 * (digits[0] - '0') + (digits[1] - '0');
    minor = 10 * (digits[2] - '0') + (digits[3] - '0');
    return true;
}

bool QNIExifMetadata::getUserComment(const uint8_t*& header, const uint8_t*& text,
                                     size_t& length) const {
    const QNIIFD* exif = subIFD(QNIIFD::TAG_EXIF_IFD);
    const Entry* entry = exif != nullptr ? exif->findEntry(kUserComment) : nullptr;
    if (entry == nullptr || entry->getType() != QNIIFD::TYPE_UNDEFINED || entry->getCount() <= 8) {
        return false;
    }
    header = static_cast<const uint8_t*>(entry->getData());
    text = header + 8;
    length = static_cast<size_t>(entry->getCount() - 8);
    return true;
}

bool QNIExifMetadata::getDateTimeOriginal(const char*& dateTime, const char*& subSec,
                                          const char*& offset) const {
    const QNIIFD* exif = subIFD(QNIIFD::TAG_EXIF_IFD);
    if (!getText(exif, kDateTimeOriginal, dateTime)) {
        return false;
    }
    subSec = asciiValue(exif, kSubSecTimeOriginal);
    offset = asciiValue(exif, kOffsetTimeOriginal);
    return true;
}

bool QNIExifMetadata::getDateTimeDigitized(const char*& dateTime, const char*& subSec,
                                           const char*& offset) const {
    const QNIIFD* exif = subIFD(QNIIFD::TAG_EXIF_IFD);
    if (!getText(exif, kDateTimeDigitized, dateTime)) {
        return false;
    }
    subSec = asciiValue(exif, kSubSecTimeDigitized);
    offset = asciiValue(exif, kOffsetTimeDigitized);
    return true;
}

bool QNIExifMetadata::getCameraOwnerName(const char*& text) const {
    return getText(subIFD(QNIIFD::TAG_EXIF_IFD), kCameraOwnerName, text);
}

bool QNIExifMetadata::getExposureTime(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kExposureTime, value);
}

bool QNIExifMetadata::getFNumber(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kFNumber, value);
}

bool QNIExifMetadata::getApertureValue(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kApertureValue, value);
}

bool QNIExifMetadata::getMaxApertureValue(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kMaxApertureValue, value);
}

bool QNIExifMetadata::getFocalLength(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kFocalLength, value);
}

bool QNIExifMetadata::getFocalLengthIn35mmFilm(double& value) const {
    return readReal(subIFD(QNIIFD::TAG_EXIF_IFD), kFocalLengthIn35mmFilm, value);
}

bool QNIExifMetadata::getExposureProgram(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kExposureProgram, value);
}

bool QNIExifMetadata::getPhotographicSensitivity(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kPhotographicSensitivity, value);
}

bool QNIExifMetadata::getMeteringMode(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kMeteringMode, value);
}

bool QNIExifMetadata::getFlash(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kFlash, value);
}

bool QNIExifMetadata::getExposureMode(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kExposureMode, value);
}

bool QNIExifMetadata::getWhiteBalance(long long& value) const {
    return readInteger(subIFD(QNIIFD::TAG_EXIF_IFD), kWhiteBalance, value);
}

bool QNIExifMetadata::getGPSVersion(uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) const {
    const QNIIFD* gps = subIFD(QNIIFD::TAG_GPS_IFD);
    const Entry* entry = gps != nullptr ? gps->findEntry(kGPSVersionID) : nullptr;
    if (entry == nullptr || entry->getCount() != 4 ||
        (entry->getType() != QNIIFD::TYPE_UNDEFINED && entry->getType() != QNIIFD::TYPE_BYTE)) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(entry->getData());
    a = bytes[0];
    b = bytes[1];
    c = bytes[2];
    d = bytes[3];
    return true;
}

bool QNIExifMetadata::getLocation(double& latitude, double& longitude, const char*& datum) const {
    const QNIIFD* gps = subIFD(QNIIFD::TAG_GPS_IFD);
    if (gps == nullptr) {
        return false;
    }
    double lat = 0.0;
    double lon = 0.0;
    if (!readCoordinate(gps, kGPSLatitude, kGPSLatitudeRef, 'S', 'N', lat) ||
        !readCoordinate(gps, kGPSLongitude, kGPSLongitudeRef, 'W', 'E', lon)) {
        return false;
    }
    latitude = lat;
    longitude = lon;
    datum = asciiValue(gps, kGPSMapDatum);
    return true;
}

bool QNIExifMetadata::getAltitude(double& altitude) const {
    const QNIIFD* gps = subIFD(QNIIFD::TAG_GPS_IFD);
    double value = 0.0;
    if (!readReal(gps, kGPSAltitude, value)) {
        return false;
    }
    long long reference = 0;
    if (readInteger(gps, kGPSAltitudeRef, reference) && reference == 1) {
        value = -value;
    }
    altitude = value;
    return true;
}

bool QNIExifMetadata::getSpeed(double& speed, SpeedUnit& unit) const {
    const QNIIFD* gps = subIFD(QNIIFD::TAG_GPS_IFD);
    if (!readReal(gps, kGPSSpeed, speed)) {
        return false;
    }
    unit = KILOMETERS_PER_HOUR;
    const char* ref = asciiValue(gps, kGPSSpeedRef);
    if (ref != nullptr) {
        switch (std::toupper(static_cast<unsigned char>(ref[0]))) {
            case 'M':
                unit = MILES_PER_HOUR;
                break;
            case 'N':
                unit = KNOTS;
                break;
            default:
                break;
        }
    }
    return true;
}

bool QNIExifMetadata::getSatellites(const char*& text) const {
    return getText(subIFD(QNIIFD::TAG_GPS_IFD), kGPSSatellites, text);
}

}  // namespace Quenlo
