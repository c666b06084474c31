/*
 * Converts 8- and 16-bit image bands from one ICC profile's colour space to another's with Little
 * CMS, strip by strip, and passes further bands such as alpha through untouched. The initialize
 * overloads end in setUp, which reads both profiles through ProfileRead, fixes the output pixel
 * layout and builds the transform that strips and single pixels share. A read then runs
 * decodeBegin, decodeStrip for the strips and decodeEnd: the first picks the bands to fetch from
 * the previous stage, the last drops the scratch memory. The static profile helpers use
 * ProfileRead alone and need no initialized filter.
 */
#include "QNIApplyColorProfileFilter.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "QNFileSpec.h"
#include "QNIFilterStatus.h"
#include "QNIMakeNoThrow.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataTag.h"
#include "QNIModificationFlags.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// The blob type under which a source profile is fetched from the previous stage and the
// destination profile is offered to the next one.
constexpr const char* kProfileBlob = "iccprofile";

// ICC profiles store their numbers big-endian. Four bytes are read without a bounds check, so
// callers establish the range first.
uint32_t bigEndian32(const uint8_t* p) { return QNIOByteOrder::fromBytes<true, uint32_t>(p); }

// Bytes outside printable ASCII become '?', so a damaged signature cannot put control characters
// in a message: 0x64657363 gives 'desc', 0x64650063 gives 'de?c'.
std::string signatureName(uint32_t sig) {
    std::string name = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(sig >> shift);
        name += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name + "'";
}

// The fixed header is followed by a four-byte tag count and then the entries, each a signature, an
// offset from the start of the profile and a size.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagEntryBytes = 12;
constexpr uint32_t kMlucType = 0x6D6C7563;  // 'mluc'
constexpr uint32_t kDescType = 0x64657363;  // 'desc'
// The head of an 'mluc' tag (type, reserved, record count, record size) and one record
// (language, country, string length, string offset).
constexpr uint32_t kMlucHeadBytes = 16;
constexpr uint32_t kMlucRecordBytes = 12;

// Why a profile's tag table cannot be handed to Little CMS, empty when it can: the table and
// every tag it lists lie within the profile's bytes.
std::string tagTableFault(const uint8_t* p, size_t size) {
    if (size < kHeaderBytes + 4) {
        return "ICC profile of " + std::to_string(size) + " bytes has no tag table";
    }
    const uint32_t count = bigEndian32(p + kHeaderBytes);
    // Dividing the room left avoids the overflow that multiplying an untested count could cause. A
    // profile of 156 bytes has (156 - 132) / 12 = 2 entries at most.
    if (count > (size - kHeaderBytes - 4) / kTagEntryBytes) {
        return "ICC tag count " + std::to_string(count) + " exceeds the profile's " +
               std::to_string(size) + " bytes";
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = p + kHeaderBytes + 4 + size_t(i) * kTagEntryBytes;
        // Held in 64 bits so the sum below cannot wrap: offset 0xFFFFFFF0 plus 0x20 bytes would
        // come to 0x10 in 32 bits and pass the test.
        const uint64_t offset = bigEndian32(entry + 4);
        const uint64_t bytes = bigEndian32(entry + 8);
        if (offset + bytes > size) {
            return "ICC tag " + signatureName(bigEndian32(entry)) + " at offset " +
                   std::to_string(offset) + " of " + std::to_string(bytes) +
                   " bytes ends past the profile's " + std::to_string(size) + " bytes";
        }
    }
    return {};
}

// Why a text tag of a profile whose tag table holds cannot be read, empty when it can: an 'mluc'
// tag's record directory and every string it points to lie within the tag, and a 'desc' tag
// holds its ASCII text. Little CMS 2.14 allocates and zeroes the directory a record count
// declares before it looks at the tag's size.
std::string textTagFault(const uint8_t* p, uint32_t signature) {
    // Count and offsets are used here without range checks, because tagTableFault has already
    // accepted them. Call this only for a profile that passed.
    const uint32_t count = bigEndian32(p + kHeaderBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = p + kHeaderBytes + 4 + size_t(i) * kTagEntryBytes;
        // The loop goes on after a match, so if a signature is listed twice both tags are checked.
        if (bigEndian32(entry) != signature) continue;
        const uint32_t offset = bigEndian32(entry + 4);
        const uint32_t bytes = bigEndian32(entry + 8);
        const std::string where = "ICC tag " + signatureName(signature) + " at offset " +
                                  std::to_string(offset) + " of " + std::to_string(bytes) +
                                  " bytes";
        // The type is read whatever the tag's size says.
        if (bytes < 8) return where + " cannot hold its type";
        const uint8_t* tag = p + offset;
        const uint32_t type = bigEndian32(tag);
        if (type == kMlucType) {
            if (bytes < kMlucHeadBytes) return where + " cannot hold its record directory";
            const uint32_t records = bigEndian32(tag + 8);
            // Tested by division for the same reason as the tag count: a tag of 40 bytes has room
            // for (40 - 16) / 12 = 2 records.
            if (records > (bytes - kMlucHeadBytes) / kMlucRecordBytes) {
                return where + " declares " + std::to_string(records) + " text records";
            }
            for (uint32_t r = 0; r < records; ++r) {
                const uint8_t* record = tag + kMlucHeadBytes + size_t(r) * kMlucRecordBytes;
                const uint64_t length = bigEndian32(record + 4);
                // String offsets count from the start of the tag, not of the profile, hence the
                // comparison with the tag's own size.
                const uint64_t start = bigEndian32(record + 8);
                if (start + length > bytes) {
                    return where + ": text record " + std::to_string(r) + " of " +
                           std::to_string(length) + " bytes at " + std::to_string(start) +
                           " ends past the tag";
                }
            }
        } else if (type == kDescType) {
            // The size test has to come first: it keeps the length field inside the tag and stops
            // bytes - 12 from wrapping below zero. A tag of 20 bytes may declare up to 8 bytes of
            // text.
            if (bytes < 12 || bigEndian32(tag + 8) > bytes - 12) {
                return where + " cannot hold its ASCII text";
            }
        }
    }
    // A profile without the tag, or with a tag of another type, counts as having no fault; Little
    // CMS then decides what it can read.
    return {};
}

// A profile read whole from a stream: its bytes, kept for the checks of its text tags, and its
// Little CMS handle, opened only when the tag table holds. No handle when the stream holds no
// profile; `fault` then says why when the bytes were read.
class ProfileRead {
public:
    // Finds the size by seeking to the end, then reads everything from the start, so the stream's
    // earlier position is lost. A failed seek, an empty stream, a size beyond 32 bits or a short
    // read returns early with neither handle nor fault.
    explicit ProfileRead(QNIOStreamInf& stream) {
        if (stream.seek(0, QN_IO_SEEK_DIR_END) != QN_STS_SUCCESS) return;
        const int64_t size = stream.tell();
        if (size <= 0 || size > int64_t(UINT32_MAX)) return;
        if (stream.seek(0, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS) return;
        m_bytes.reset(new (std::nothrow) uint8_t[size_t(size)]);
        if (!m_bytes || stream.read(m_bytes.get(), uint32_t(size)) != uint32_t(size)) return;
        m_size = size_t(size);
        m_fault = tagTableFault(m_bytes.get(), m_size);
        if (m_fault.empty()) {
            // Little CMS opens a memory profile for reading on its own copy of the block, so a
            // handle passed on by take() stays usable after this object and its bytes are gone.
            m_handle.reset(cmsOpenProfileFromMem(m_bytes.get(), cmsUInt32Number(m_size)));
        }
    }

    // Null when nothing could be opened, and also after take().
    cmsHPROFILE handle() const { return m_handle.get(); }
    // The handle for its new owner.
    QNILcmsProfilePtr take() { return std::move(m_handle); }
    const std::string& fault() const { return m_fault; }

    // The English text of a kind, empty when the profile has none or its tag cannot be read.
    std::string text(cmsInfoType kind) const {
        // The tag is checked before Little CMS parses it, because its text functions would
        // otherwise work from the counts and offsets the tag declares.
        if (!m_handle || !textTagFault(m_bytes.get(), textTag(kind)).empty()) return {};
        // Called without a buffer, Little CMS returns the size it needs, terminator included; the
        // second call fills a buffer of that size.
        const cmsUInt32Number size = cmsGetProfileInfoASCII(handle(), kind, "en", "US", nullptr, 0);
        if (size == 0) return {};
        std::string text(size, '\0');
        cmsGetProfileInfoASCII(handle(), kind, "en", "US", text.data(), size);
        // Cuts the string at its first NUL, which drops the terminator counted in size.
        text.resize(std::strlen(text.c_str()));
        return text;
    }

private:
    // The tag Little CMS reads for a kind of text.
    static uint32_t textTag(cmsInfoType kind) {
        switch (kind) {
            case cmsInfoManufacturer:
                return cmsSigDeviceMfgDescTag;
            case cmsInfoModel:
                return cmsSigDeviceModelDescTag;
            case cmsInfoCopyright:
                return cmsSigCopyrightTag;
            // Covers cmsInfoDescription, the remaining kind used here.
            default:
                return cmsSigProfileDescriptionTag;
        }
    }

    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    // Empty both when the tag table holds and when the bytes were never read, so only the handle
    // tells whether there is a profile.
    std::string m_fault;
    QNILcmsProfilePtr m_handle;
};

// The header's colour-space field as it is stored: any 32-bit value, most of them outside Little
// CMS's enumeration, so it is compared with the known ones and never held as one.
uint32_t colorSpaceSignature(cmsHPROFILE profile) { return uint32_t(cmsGetColorSpace(profile)); }

// The colour space the filter publishes for a profile's, or NONE for a space it does not serve.
QNIColorSpace colorSpaceOf(uint32_t space) {
    // Switching on the raw integer keeps unknown header values well defined; they reach the
    // default and are refused by setUp.
    switch (space) {
        case cmsSigGrayData:
            return QNIColorSpace::GRAYSCALE;
        case cmsSigRgbData:
            return QNIColorSpace::RGB;
        case cmsSigCmyData:
            return QNIColorSpace::CMY;
        case cmsSigCmykData:
            return QNIColorSpace::CMYK;
        default:
            return QNIColorSpace::NONE;
    }
}

// Interleaved samples of the profile's own colour space.
cmsUInt32Number layoutOf(uint32_t space, bool sixteen) {
    switch (space) {
        case cmsSigGrayData:
            return sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8;
        case cmsSigCmyData:
            return sixteen ? TYPE_CMY_16 : TYPE_CMY_8;
        case cmsSigCmykData:
            return sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8;
        // Stands for RGB alone, since setUp refuses the spaces colorSpaceOf does not know before
        // it asks for a layout.
        default:
            return sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
    }
}

// Pixels go through the transform a few rows at a time, so the interleaved copies in and out
// stay in the cache between the planes and the buffer's rows. Little CMS runs fastest on
// interleaved pixels.
constexpr size_t kChunkPixels = 4096;

// Evenly spaced planes of N channels into pixels of N interleaved samples.
template <typename T, size_t N>
void interleave(const uint8_t* planes, size_t planeBytes, size_t pixels, T* out) {
    // planeBytes is the distance between the starts of two channels, so planes may point at any
    // row as long as the channels share that spacing. With N = 3, channel 1 of pixel 2 lands at
    // out[7].
    const T* in[N];
    for (size_t c = 0; c < N; ++c) in[c] = reinterpret_cast<const T*>(planes + c * planeBytes);
    for (size_t p = 0; p < pixels; ++p) {
        for (size_t c = 0; c < N; ++c) out[p * N + c] = in[c][p];
    }
}

// Picks a copy whose channel count is a compile-time constant, which gives the inner loop a fixed
// length. The spaces setUp accepts have 1, 3 or 4 channels; the default loop handles other counts
// the same way, only generically.
template <typename T>
void interleaveAny(const uint8_t* planes, size_t planeBytes, size_t pixels, uint16_t channels,
                   void* out) {
    T* o = static_cast<T*>(out);
    switch (channels) {
        case 1:
            return interleave<T, 1>(planes, planeBytes, pixels, o);
        case 3:
            return interleave<T, 3>(planes, planeBytes, pixels, o);
        case 4:
            return interleave<T, 4>(planes, planeBytes, pixels, o);
        default:
            for (size_t p = 0; p < pixels; ++p) {
                for (uint16_t c = 0; c < channels; ++c) {
                    o[p * channels + c] = reinterpret_cast<const T*>(planes + c * planeBytes)[p];
                }
            }
    }
}

// One row of pixels of N interleaved channels out to N rows, in one pass.
template <typename T, size_t N>
void deinterleave(const T* pixels, void* const* rows, uint32_t cols) {
    T* out[N];
    for (size_t c = 0; c < N; ++c) out[c] = static_cast<T*>(rows[c]);
    for (uint32_t p = 0; p < cols; ++p) {
        for (size_t c = 0; c < N; ++c) out[c][p] = pixels[p * N + c];
    }
}

// The counterpart of interleaveAny for a single row. Every entry of rows must point to room for
// cols samples, including channels whose result is not wanted.
template <typename T>
void deinterleaveAny(const void* pixels, uint16_t channels, void* const* rows, uint32_t cols) {
    const T* in = static_cast<const T*>(pixels);
    switch (channels) {
        case 1:
            return deinterleave<T, 1>(in, rows, cols);
        case 3:
            return deinterleave<T, 3>(in, rows, cols);
        case 4:
            return deinterleave<T, 4>(in, rows, cols);
        default:
            for (uint32_t p = 0; p < cols; ++p) {
                for (uint16_t c = 0; c < channels; ++c) {
                    static_cast<T*>(rows[c])[p] = in[p * channels + c];
                }
            }
    }
}

// The stream's identifier, and why its bytes are no profile when that is known, as the context
// of a refusal.
QNStatus noProfile(QNIOStreamInf& stream, const std::string& fault) {
    // A stream without an identifier leaves the fault alone as the context; with both, the text
    // reads "identifier: fault".
    const char* id = stream.getID();
    std::string context = id ? id : "";
    if (!fault.empty()) context += (context.empty() ? "" : ": ") + fault;
    return QNUtilStatusData::reportContext(QN_STS_BAD_PARAMETER, context.c_str());
}

// The four characters of a colour-space signature the dump names, "XYZ " for the rest.
std::string signatureText(uint32_t space) {
    static const cmsColorSpaceSignature kNamed[] = {
        cmsSigRgbData,     cmsSigCmykData,    cmsSigCmyData,     cmsSigGrayData,
        cmsSigLabData,     cmsSigLuvData,     cmsSigLuvKData,    cmsSigYCbCrData,
        cmsSigYxyData,     cmsSigHsvData,     cmsSigHlsData,     cmsSig1colorData,
        cmsSig2colorData,  cmsSig3colorData,  cmsSig4colorData,  cmsSig5colorData,
        cmsSig6colorData,  cmsSig7colorData,  cmsSig8colorData,  cmsSig9colorData,
        cmsSig10colorData, cmsSig11colorData, cmsSig12colorData, cmsSig13colorData,
        cmsSig14colorData, cmsSig15colorData, cmsSigMCH1Data,    cmsSigMCH2Data,
        cmsSigMCH3Data,    cmsSigMCH4Data,    cmsSigMCH5Data,    cmsSigMCH6Data,
        cmsSigMCH7Data,    cmsSigMCH8Data,    cmsSigMCH9Data,    cmsSigMCHAData,
        cmsSigMCHBData,    cmsSigMCHCData,    cmsSigMCHDData,    cmsSigMCHEData,
        cmsSigMCHFData,    cmsSigNamedData};
    for (cmsColorSpaceSignature named : kNamed) {
        if (uint32_t(named) == space) {
            // The signature's bytes are its text, highest byte first: 0x52474220 becomes "RGB ",
            // trailing space included.
            return {char(space >> 24), char(space >> 16), char(space >> 8), char(space)};
        }
    }
    return "XYZ ";
}

}  // namespace

// Succeeds with NONE for a readable profile of a space the filter does not serve. When the profile
// cannot be opened, space keeps its old value.
QNStatus QNIApplyColorProfileFilter::getProfileColorSpace(QNIOStreamInf& stream,
                                                          QNIColorSpace& space) {
    const ProfileRead read(stream);
    if (read.handle() == nullptr) return noProfile(stream, read.fault());
    space = colorSpaceOf(colorSpaceSignature(read.handle()));
    return QN_STS_SUCCESS;
}

// Returns null when memory runs out instead of throwing.
QNIApplyColorProfileFilter* QNIApplyColorProfileFilter::create() {
    return new (std::nothrow) QNIApplyColorProfileFilter();
}

void QNILcmsProfileClose::operator()(void* profile) const { cmsCloseProfile(profile); }

void QNILcmsTransformDelete::operator()(void* transform) const { cmsDeleteTransform(transform); }

QNIApplyColorProfileFilter::~QNIApplyColorProfileFilter() = default;

// Takes ownership of both streams on entry, so they are released on every path, refusals included.
// Null streams may be passed in; setUp turns them into a status.
QNStatus QNIApplyColorProfileFilter::initialize(QNIImageStage* stage, QNIOStreamInf* srcProfile,
                                                QNIOStreamInf* dstProfile, bool publishProfile) {
    const QNIOStreamPtr src(srcProfile), dst(dstProfile);
    m_publishProfile = publishProfile;
    return setUp(stage, src.get(), dst.get());
}

QNStatus QNIApplyColorProfileFilter::initialize(QNIImageStage* stage, QNIOStreamInf* srcProfile,
                                                const QNFileSpec& dstProfile, bool publishProfile) {
    return initialize(stage, srcProfile, QNIOStreamUtils::openFileStream(dstProfile, "rb"),
                      publishProfile);
}

QNStatus QNIApplyColorProfileFilter::initialize(QNIImageStage* stage, const QNFileSpec& srcProfile,
                                                const QNFileSpec& dstProfile, bool publishProfile) {
    return initialize(stage, QNIOStreamUtils::openFileStream(srcProfile, "rb"), dstProfile,
                      publishProfile);
}

// Uses the profile the previous stage publishes as the source. The stage is tested here because it
// is called before setUp runs its own check, and a stage that reports success with no stream is
// refused as well.
QNStatus QNIApplyColorProfileFilter::initialize(QNIImageStage* stage, const QNFileSpec& dstProfile,
                                                bool publishProfile) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    QNIOStreamPtr source;
    const QNStatus status = stage->getMetadataBlob(kProfileBlob, source);
    if (status != QN_STS_SUCCESS || !source) return QN_STS_BAD_PARAMETER;
    // release() hands the stream over to the overload that takes ownership; keeping it in source
    // too would free it twice.
    return initialize(stage, source.release(), dstProfile, publishProfile);
}

// The order matters: the pixel layout depends on both profiles, the transform on the layout's data
// type, and the no-data and background pixels on the finished transform.
QNStatus QNIApplyColorProfileFilter::setUp(QNIImageStage* stage, QNIOStreamInf* src,
                                           QNIOStreamInf* dst) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    // A filter that already has a previous stage cannot be set up again.
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    const QNIDataType type = stage->getDataType();
    if (type != QNIDataType::UINT8 && type != QNIDataType::UINT16) {
        return QN_STS_FILTER_UNSUPPORTED_DATATYPE;
    }
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    if (src == nullptr || dst == nullptr) return QN_STS_BAD_PARAMETER;
    status = createMetadata(&stage->getMetadata());
    if (status != QN_STS_SUCCESS) return status;
    // The inherited tag describes the samples before the transform and would mislabel the
    // converted ones.
    m_metadata->remove(QNI_TAG_ICC_Profile);

    // Source first, then destination, so when both are unreadable the source is the one reported.
    for (auto [stream, profile] : {std::pair{src, &m_srcProfile}, std::pair{dst, &m_dstProfile}}) {
        ProfileRead read(*stream);
        *profile = read.take();
        if (*profile == nullptr) return noProfile(*stream, read.fault());
    }
    const uint32_t srcSpace = colorSpaceSignature(m_srcProfile.get());
    const uint32_t dstSpace = colorSpaceSignature(m_dstProfile.get());
    const QNIColorSpace space = colorSpaceOf(dstSpace);
    if (colorSpaceOf(srcSpace) == QNIColorSpace::NONE || space == QNIColorSpace::NONE) {
        return QN_STS_FILTER_UNSUPPORTED_COLORSPACE;
    }
    // Both are known signatures here.
    m_srcChannels = uint16_t(cmsChannelsOf(cmsColorSpaceSignature(srcSpace)));
    m_dstChannels = uint16_t(cmsChannelsOf(cmsColorSpaceSignature(dstSpace)));
    // Alpha is left out of the count, so it cannot stand in for a missing colour channel. The test
    // also keeps the subtraction in the band count below from going negative.
    if (m_srcChannels > stage->getNumBandsWithoutAlpha()) {
        return QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES;
    }

    // Bands past the source colours are carried over: an RGB stage with alpha has 4 bands, and
    // going to CMYK gives 4 + 4 - 3 = 5.
    const uint16_t bands = uint16_t(m_dstChannels + stage->getNumBands() - m_srcChannels);
    try {
        status = setPixelProps(
            QNIPixel(QNIUtils::mergeAlpha(space, stage->getColorSpace()), bands, type));
    } catch (const QNUtilException& e) {
        return e.status;
    }
    if (status != QN_STS_SUCCESS) return status;

    // The transform's sample size follows the stage's data type. Its layouts hold colour channels
    // only, which is why alpha and other extra bands have to be copied around it.
    const bool sixteen = type == QNIDataType::UINT16;
    m_transform.reset(
        cmsCreateTransform(m_srcProfile.get(), layoutOf(srcSpace, sixteen), m_dstProfile.get(),
                           layoutOf(dstSpace, sixteen), INTENT_PERCEPTUAL,
                           m_blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
    if (m_transform == nullptr) return QN_STS_FILTER_UNSUPPORTED_COLORSPACE_TRANSFORM;

    // Both pixels go through the same transform as the image; left in source colours they would no
    // longer match the converted samples. A stage without one of them is skipped.
    for (const auto& [source, setter] :
         {std::pair{stage->getNoDataPixel(), &QNIApplyColorProfileFilter::setNoDataPixel},
          std::pair{stage->getBackgroundPixel(),
                    &QNIApplyColorProfileFilter::setBackgroundPixel}}) {
        if (source == nullptr) continue;
        QNIPixel converted(getPixelProps());
        status = convertPixel(*source, converted);
        if (status == QN_STS_SUCCESS) status = (this->*setter)(&converted);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// One pixel through the transform; the samples past the colour channels are copied.
QNStatus QNIApplyColorProfileFilter::convertPixel(const QNIPixel& in, QNIPixel& out) const {
    if (in.getNumBands() < m_srcChannels || out.getNumBands() < m_dstChannels) {
        return QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES;
    }
    // Room for the largest channel count Little CMS allows, at 16 bits. For 8-bit data the same
    // arrays are filled as packed bytes, as the transform's layout expects, so RGB occupies bytes
    // 0 to 2.
    uint16_t src[cmsMAXCHANNELS] = {};
    uint16_t dst[cmsMAXCHANNELS] = {};
    const bool sixteen = getDataType() == QNIDataType::UINT16;
    for (uint16_t b = 0; b < m_srcChannels; ++b) {
        const double v = in.getSample(b).getValueAsDouble();
        if (sixteen) {
            // The conversion drops a fraction, so 127.9 becomes 127.
            src[b] = uint16_t(v);
        } else {
            reinterpret_cast<uint8_t*>(src)[b] = uint8_t(v);
        }
    }
    cmsDoTransform(m_transform.get(), src, dst, 1);
    for (uint16_t b = 0; b < m_dstChannels; ++b) {
        out.getSample(b).setValueFromDouble(sixteen ? dst[b] : reinterpret_cast<uint8_t*>(dst)[b]);
    }
    // Pairs the extra samples by their position after the colours. From RGB to CMYK, input sample
    // 3 goes to output sample 4; the copy stops at the shorter pixel.
    for (uint16_t s = m_srcChannels, d = m_dstChannels;
         s < in.getNumBands() && d < out.getNumBands(); ++s, ++d) {
        out.getSample(d).setValueFromDouble(in.getSample(s).getValueAsDouble());
    }
    return QN_STS_SUCCESS;
}

uint32_t QNIApplyColorProfileFilter::getModifications(const QNIScene& scene) const {
    uint32_t flags = getPreviousStage()->getModifications(scene) | QNI_MOD_TRANSFORMED_COLORSPACE;
    // An inherited claim of opaque alpha would mean nothing for an output without an alpha band.
    if (!getPixelProps().hasAlphaBand()) flags &= ~QNI_MOD_OPAQUE_ALPHA;
    return flags;
}

// Answers for the profile itself, so the source's blob is not passed on as that of converted
// pixels. With publishing off it returns success and a null stream, so callers must test the
// stream as well as the status.
QNStatus QNIApplyColorProfileFilter::getMetadataBlob(const char* type,
                                                     QNIOStreamPtr& stream) const {
    if (type == nullptr || std::strcmp(type, kProfileBlob) != 0) {
        return QNIImageFilter::getMetadataBlob(type, stream);
    }
    stream = nullptr;
    if (!m_publishProfile || m_dstProfile == nullptr) return QN_STS_SUCCESS;
    cmsUInt32Number size = 0;
    // The first save has no buffer and only yields the size; the second writes the bytes.
    if (!cmsSaveProfileToMem(m_dstProfile.get(), nullptr, &size) || size == 0)
        return QN_STS_FAILURE;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes) return QN_STS_OUT_OF_MEMORY;
    if (!cmsSaveProfileToMem(m_dstProfile.get(), bytes.get(), &size)) return QN_STS_FAILURE;
    return QNIOStreamUtils::wrapInMemoryStream(stream, bytes.get(), size);
}

bool QNIApplyColorProfileFilter::hasMetadataBlob(const char* type) const {
    // Depends on the publish setting alone. The profile blob of the previous stage does not count.
    if (type && std::strcmp(type, kProfileBlob) == 0) return m_publishProfile;
    return QNIImageFilter::hasMetadataBlob(type);
}

// Translates the requested output bands into bands of the previous stage. One colour band is
// enough to need all source channels, since an output channel can depend on each of them; a
// request for extra bands alone skips the colours and the transform.
QNStatus QNIApplyColorProfileFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    m_readPixel.reset();
    QNIImageStage* previous = getPreviousStage();
    try {
        std::vector<uint16_t> bands;
        m_colourRequested = false;
        for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
            m_colourRequested |= pixel.getSample(i).getSourceBandIndex() < m_dstChannels;
        }
        if (m_colourRequested) {
            for (uint16_t b = 0; b < m_srcChannels; ++b) bands.push_back(b);
        }
        for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
            const uint16_t e = pixel.getSample(i).getSourceBandIndex();
            // Shifts an extra band from output to source numbering: from RGB to CMYK, alpha is
            // output band 4 and source band 4 - 4 + 3 = 3. These bands follow the colours in
            // request order, which decodeStrip relies on.
            if (e >= m_dstChannels) bands.push_back(uint16_t(e - m_dstChannels + m_srcChannels));
        }
        m_readPixel.reset(qniMakeNoThrow<QNIPixel>(previous->getPixelProps(), bands.data(),
                                                   uint16_t(bands.size())));
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (!m_readPixel) return QN_STS_OUT_OF_MEMORY;
    return previous->readBegin(*m_readPixel, scene);
}

QNStatus QNIApplyColorProfileFilter::decodeStrip(QNISceneBuffer& buffer,
                                                 const QNIScene& stripScene) {
    // Strips can only be decoded between decodeBegin and decodeEnd, which set and clear this
    // pixel.
    if (!m_readPixel) return QN_STS_BAD_CONTEXT;
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    // The strip is read into evenly spaced planes of one block, without zero-filling.
    const size_t rowBytes = size_t(cols) * QNIUtils::getNumBytes(getDataType());
    const size_t planeBytes = rowBytes * rows;
    const uint16_t readBands = m_readPixel->getNumBands();
    // Read planes, then the interleaved pixels in and out of the transform for a chunk of rows,
    // and one spare row for output channels no band asks for.
    const uint32_t chunkRows =
        cols == 0 ? 1 : uint32_t(std::clamp<size_t>(kChunkPixels / cols, 1, std::max(rows, 1u)));
    const size_t sample = QNIUtils::getNumBytes(getDataType());
    // A chunk is as many whole rows as fit in 4096 pixels, but at least one: 1000 columns give 4
    // rows, 5000 give 1.
    const size_t chunkPixels = size_t(chunkRows) * cols;
    // With 1000 columns, 10 rows, 8-bit RGB to CMYK and no extra band this is 30000 + 4000 * 7 +
    // 1000 + 1 = 59001 bytes. The final byte keeps the size above zero, so an empty strip still
    // gets a block and is not mistaken for a failed allocation.
    const size_t needed =
        planeBytes * readBands +
        (m_colourRequested ? chunkPixels * sample * (m_srcChannels + m_dstChannels) + rowBytes
                           : 0) +
        1;
    // Kept from strip to strip, so the pages are not faulted in again for each.
    if (m_scratchBytes < needed) {
        m_scratch.reset(new (std::nothrow) uint8_t[needed]);
        // A failed allocation resets the recorded size too, so the next strip tries again.
        m_scratchBytes = m_scratch ? needed : 0;
    }
    if (!m_scratch) return QN_STS_OUT_OF_MEMORY;
    uint8_t* block = m_scratch.get();
    std::vector<void*> bands;
    try {
        for (uint16_t b = 0; b < readBands; ++b) bands.push_back(block + b * planeBytes);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNISceneBuffer strip(*m_readPixel, cols, rows, bands.data(), cols);
    QNStatus status = getPreviousStage()->readStrip(strip, stripScene);
    if (status != QN_STS_SUCCESS) return status;

    // Extra bands sit behind the source colours in the strip, or at its start when no colours were
    // read. Counting up works because decodeBegin listed them in the order the buffer's bands are
    // visited here.
    uint16_t next = m_colourRequested ? m_srcChannels : 0;
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        if (buffer.getSourceBandIndex(i) < m_dstChannels) continue;
        status = buffer.importDataBand(i, strip, next++);
        if (status != QN_STS_SUCCESS) return status;
    }
    if (!m_colourRequested) return QN_STS_SUCCESS;

    // Each output channel goes to the first band that asks for it; further bands of the same
    // channel copy that band's row.
    uint8_t* in = block + readBands * planeBytes;
    // The three areas follow the planes in the order counted in needed; a change to one of these
    // offsets needs the same change there.
    uint8_t* out = in + chunkPixels * m_srcChannels * sample;
    uint8_t* spare = out + chunkPixels * m_dstChannels * sample;
    // Maps an output channel to a buffer band, -1 when none asks for it. Bands requesting channels
    // 2, 0, 2 give {1, -1, 0}: channel 1 goes to the spare row and the third band copies the
    // first.
    std::vector<int> bandOf(m_dstChannels, -1);
    std::vector<void*> rowsOut(m_dstChannels);
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        const uint16_t channel = buffer.getSourceBandIndex(i);
        if (channel < m_dstChannels && bandOf[channel] < 0) bandOf[channel] = i;
    }
    const bool sixteen = sample == 2;
    for (uint32_t first = 0; first < rows; first += chunkRows) {
        // The last chunk may be shorter: 10 rows in chunks of 4 run as 4, 4 and 2.
        const uint32_t n = std::min(chunkRows, rows - first);
        // Moves to the chunk's first row in channel 0; interleaving steps by whole planes from
        // there and so finds the same row in the other channels.
        const uint8_t* planes = block + first * rowBytes;
        if (sixteen) {
            interleaveAny<uint16_t>(planes, planeBytes, size_t(n) * cols, m_srcChannels, in);
        } else {
            interleaveAny<uint8_t>(planes, planeBytes, size_t(n) * cols, m_srcChannels, in);
        }
        cmsDoTransform(m_transform.get(), in, out, cmsUInt32Number(size_t(n) * cols));
        for (uint32_t r = first; r < first + n; ++r) {
            for (uint16_t c = 0; c < m_dstChannels; ++c) {
                // Unrequested channels share the one spare row and overwrite each other, which is
                // harmless because it is never read.
                rowsOut[c] = bandOf[c] < 0 ? spare : buffer.getSample(0, r, uint16_t(bandOf[c]));
            }
            const uint8_t* pixels = out + size_t(r - first) * cols * m_dstChannels * sample;
            if (sixteen) {
                deinterleaveAny<uint16_t>(pixels, m_dstChannels, rowsOut.data(), cols);
            } else {
                deinterleaveAny<uint8_t>(pixels, m_dstChannels, rowsOut.data(), cols);
            }
            for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
                // Has to follow the deinterleaving, which fills the row copied here. A band that
                // owns its channel is left out.
                const uint16_t channel = buffer.getSourceBandIndex(i);
                if (channel < m_dstChannels && bandOf[channel] != i)
                    std::memcpy(buffer.getSample(0, r, i), rowsOut[channel], rowBytes);
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Frees the scratch block along with the read's pixel, so the memory kept between strips does not
// outlast the read.
QNStatus QNIApplyColorProfileFilter::decodeEnd() {
    m_readPixel.reset();
    m_scratch.reset();
    m_scratchBytes = 0;
    return getPreviousStage()->readEnd();
}

// Returns false, with name unchanged, when there is no profile, its description is missing or
// unreadable, or memory runs out while the text is built.
bool QNIApplyColorProfileFilter::getProfileName(QNIOStreamInf& stream, std::string& name) {
    const ProfileRead profile(stream);
    std::string text;
    try {
        text = profile.text(cmsInfoDescription);
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    if (text.empty()) return false;
    name = std::move(text);
    return true;
}

// Prints nothing for a stream without a usable profile. A text that is absent or fails its check
// loses only its own line; the colour space is printed regardless.
void QNIApplyColorProfileFilter::dumpProfile(QNIOStreamInf& stream, FILE* out) {
    const ProfileRead profile(stream);
    if (profile.handle() == nullptr) return;
    const auto line = [&](const char* label, cmsInfoType kind) {
        const std::string text = profile.text(kind);
        if (!text.empty()) std::fprintf(out, "   %s: %s\n", label, text.c_str());
    };
    line("Description", cmsInfoDescription);
    std::fprintf(out, "   Colorspace: %s\n",
                 signatureText(colorSpaceSignature(profile.handle())).c_str());
    line("Manufacturer", cmsInfoManufacturer);
    line("Model", cmsInfoModel);
    line("Copyright", cmsInfoCopyright);
}

}  // namespace Quenlo
