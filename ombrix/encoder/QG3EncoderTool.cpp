/*
 * Turns an image source into a coded file: it describes the image, takes the settings, and writes
 * the packets in order. initialize fills m_imageInfo from the source and builds the driver from
 * it, so it must succeed before the setters and execute can work. From then on there are two image
 * infos, m_imageInfo and the driver's output info; level count, subblock size and image number are
 * kept equal in both, while the colour settings and dynamic range go to the driver's alone.
 * execute enters a thread arena and writes header, metadata, security and planeset packets, with
 * the metadata moved behind the planes when m_qg4 is set.
 */
#include "QG3EncoderTool.h"

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "EncodePipe.h"
#include "GeorefMDDelegate.h"
#include "QG3ColorTransformSupport.h"
#include "QG3EncoderPlanesetPacket.h"
#include "QG3FilePacketWriter.h"
#include "QG3HeaderPacket.h"
#include "QG3MetadataPacket.h"
#include "QG3MetadataSupport.h"
#include "QG3OptAlg.h"
#include "QG3PacketWriter.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneWriter.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QG3StatusDelegate.h"
#include "QG3Type.h"
#include "QNIImageStage.h"
#include "QNIONullStream.h"
#include "QNIOStreamWriter.h"
#include "QNIPixel.h"
#include "QNLockImage.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// Shared by all tools in the process; the once flag makes the first caller fill it while
// concurrent callers wait.
int g_defaultThreads = 0;
std::once_flag g_defaultThreadsOnce;

QG3ColorSpace sourceColorSpace(const QNIPixel& pixel) {
    const uint32_t space = uint32_t(pixel.getColorSpace());
    // The alpha bits are masked off before the lookup and put back as a QG3 flag below. The
    // premultiplied bit is tested first, so a pixel with both bits set gets the premultiplied flag
    // alone.
    uint32_t code = uint32_t(QG3Type::toQG3(QNIColorSpace(space & ~QNI_COLORSPACE_ALPHA_BITS)));
    if (space & QNI_COLORSPACE_PREMULTIPLIED_BIT) {
        code |= QG3_COLORSPACE_PREMULTIPLIED_ALPHA;
    } else if (space & QNI_COLORSPACE_ALPHA_BIT) {
        code |= QG3_COLORSPACE_ALPHA;
    }
    return QG3ColorSpace(code);
}

// The shape of each level rebuilt after a change of levels or subblock size.
bool rebuild(QG3ImageInfo& info, uint8_t levels) {
    const uint8_t old = info.getNumLevels();
    info.setNumLevels(levels);
    if (info.setup_subbands() == 0) return true;
    // The failed setup may have changed the level shapes, so they are built again for the old
    // count and not just the number restored.
    info.setNumLevels(old);
    info.setup_subbands();
    return false;
}

}  // namespace

QG3EncoderTool::QG3EncoderTool() : QG3CompressionOptions(true) {}

QG3EncoderTool::~QG3EncoderTool() {
    // The driver belongs to the base class and would otherwise outlive the source, which is
    // released on the next line.
    m_driver.reset();
    if (m_source) m_source->release();
}

int QG3EncoderTool::getDefaultNumThreads() {
    std::call_once(g_defaultThreadsOnce,
                   [] { g_defaultThreads = std::max(1, tbb::info::default_concurrency()); });
    return g_defaultThreads;
}

QNStatus QG3EncoderTool::initialize(QNIImageStage* source, const QuantizationInfo* quantization,
                                    QNIProgressDelegate* progress, QNIInterruptDelegate* interrupt,
                                    int threads) {
    // A tool takes one source in its life: m_source is set before anything below can fail, so even
    // after a failed initialize a second call is refused. The reference taken here is given back
    // by the destructor.
    if (source == nullptr || m_source != nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    source->retain();
    m_source = source;
    m_progress = progress;
    m_interrupt = interrupt;
    // Zero or a negative count asks for the default.
    m_threads = threads < 1 ? getDefaultNumThreads() : threads;

    m_imageInfo.reset(new (std::nothrow) QG3ImageInfo());
    if (!m_imageInfo) return QN_STS_QG3_OUT_OF_MEMORY;
    QG3ImageInfo& info = *m_imageInfo;
    const QNIPixel& pixel = source->getPixelProps();
    info.setImageNumber(m_imageNumber);
    info.setWidth(source->getWidth());
    info.setHeight(source->getHeight());
    info.setNumBands(pixel.getNumBands());
    info.setPlanesPerBand(32);
    info.setSubblockSize(getDefaultSubblockSize());
    const QNIDataType type =
        pixel.getNumBands() > 0 ? pixel.getSample(0).getDataType() : QNIDataType::NONE;
    info.setDataType(QG3Type::toQG3(type));
    QG3ColorSpace image, coded;
    QG3ColorTransform transform;
    getDefaultColorSettings(image, coded, transform);
    info.setColorSpace(image);
    info.setCodedColorSpace(coded);
    info.setColorTransform(transform);
    // Floating-point samples are refused without quantization. It has to be stored before
    // getDefaultDynamicRange runs, because that method derives the range from the quantization
    // steps when there are any.
    if (type == QNIDataType::FLOAT32) {
        if (quantization == nullptr) return QN_STS_QG3_FP_NEEDS_QUANTIZATION;
        if (QNStatus status = info.setQuantizationInfo(quantization, true)) return status;
    }
    int minimum, maximum;
    getDefaultDynamicRange(minimum, maximum);
    info.setDynamicRange(minimum, maximum);
    info.setBoundaryCondition(0);
    info.setVariantCode(0);
    info.setAuxCode(4);
    info.setPlanesLocked(false);
    info.setKeyIdBytes(0);
    info.setMSEStored(QG3OptimizerDefaults::MSE_STORAGE);
    info.setPlanesetOrder(QG3_PLANESET_ORDER_PIPE);
    info.setPlanesetStyle(QG3_PLANESET_STYLE_DATA_FIRST);
    // A readable file needs a level; the smallest sides have none and are refused.
    const uint8_t maxLevels = getMaxNLev();
    if (maxLevels == 0) return QN_STS_QG3_BAD_ARGUMENT;
    // The default is 0 when the smaller side is below 64, for example 40, so it is raised to one
    // level; the check above has made sure that one is possible.
    info.setNumLevels(std::max<uint8_t>(1, getDefaultNLev()));
    if (QNStatus status = info.setup_subbands()) return status;
    m_metadata.reset(new (std::nothrow) QG3MetadataSupport(nullptr));
    if (!m_metadata) return QN_STS_QG3_OUT_OF_MEMORY;
    if (QNStatus status = m_metadata->initialize()) return status;
    // Comes last because the driver is built from the finished info.
    return setupOptimizationDrivers(m_imageInfo.get());
}

uint8_t QG3EncoderTool::getDefaultNLev() const {
    if (!m_source) return 0;
    uint32_t w = m_source->getWidth(), h = m_source->getHeight();
    uint8_t levels = 0;
    // Halves both sides while the smaller one would stay at 32 or more. For 1000 x 600 the smaller
    // side runs 300, 150, 75, 37, and the next half, 18, stops the loop at 4 levels.
    while (std::min(w, h) / 2 >= 32) {
        w /= 2;
        h /= 2;
        ++levels;
    }
    return levels;
}

uint8_t QG3EncoderTool::getMaxNLev() const {
    return m_source ? QG3ImageInfo::calcMaxNLev(m_source->getWidth(), m_source->getHeight()) : 0;
}

uint8_t QG3EncoderTool::getNLev() const {
    return m_driver ? m_driver->getOutputInfo().getNumLevels() : 0;
}

bool QG3EncoderTool::setNLev(uint8_t levels) {
    if (!m_driver || levels == 0 || levels > getMaxNLev()) return false;
    const uint8_t old = m_imageInfo->getNumLevels();
    if (!rebuild(*m_imageInfo, levels)) return false;
    // Both infos must have the same levels, so when the driver's info refuses, m_imageInfo goes
    // back to the old count.
    if (!rebuild(m_driver->getOutputInfo(), levels)) {
        rebuild(*m_imageInfo, old);
        return false;
    }
    return true;
}

bool QG3EncoderTool::setSubblockSize(uint16_t size) {
    // The base class changes the driver's info first. It leaves m_imageInfo alone, so the old size
    // can still be read from there below.
    if (!m_imageInfo || !QG3CompressionOptions::setSubblockSize(size)) return false;
    const uint16_t old = m_imageInfo->getSubblockSize();
    m_imageInfo->setSubblockSize(size);
    if (m_imageInfo->setup_subbands() != 0) {
        m_imageInfo->setSubblockSize(old);
        m_imageInfo->setup_subbands();
        // Puts the driver's info back as well, so a refusal leaves both infos at the old size.
        QG3CompressionOptions::setSubblockSize(old);
        return false;
    }
    return true;
}

uint16_t QG3EncoderTool::getMaxSubblockSize() const {
    if (!m_source) return 0;
    const uint32_t larger = std::max(m_source->getWidth(), m_source->getHeight());
    // Capped to what 16 bits hold: a larger side of 65534 is returned as it is, and 70000 gives
    // 65535.
    return larger > 65534 ? 65535 : uint16_t(larger);
}

void QG3EncoderTool::getDefaultColorSettings(QG3ColorSpace& image, QG3ColorSpace& coded,
                                             QG3ColorTransform& transform) const {
    image = m_source ? sourceColorSpace(m_source->getPixelProps()) : QG3_COLORSPACE_NONE;
    // The image colour space keeps its alpha flag while the coded one is chosen without it: RGB
    // with alpha is coded as YIQ, like plain RGB. Unlisted spaces are coded as grayscale without a
    // transform.
    const QG3ColorSpace plain = QG3Type::getColorSpaceWithoutAlpha(image);
    switch (plain) {
        case QG3_COLORSPACE_GRAYSCALE:
            coded = QG3_COLORSPACE_GRAYSCALE;
            transform = QG3_COLORTRANSFORM_NONE;
            break;
        case QG3_COLORSPACE_RGB:
            coded = QG3_COLORSPACE_YIQ;
            transform = QG3_COLORTRANSFORM_RGB_TO_YIQ;
            break;
        case QG3_COLORSPACE_CMYK:
            coded = QG3_COLORSPACE_YIQK;
            transform = QG3_COLORTRANSFORM_CMYK_TO_YIQK;
            break;
        case QG3_COLORSPACE_MULTISPECTRAL:
            coded = QG3_COLORSPACE_MULTISPECTRAL;
            transform = QG3_COLORTRANSFORM_NONE;
            break;
        default:
            coded = QG3_COLORSPACE_GRAYSCALE;
            transform = QG3_COLORTRANSFORM_NONE;
            break;
    }
}

// Nothing is stored until the last check has passed, so a refusal leaves the earlier settings
// whole. Alpha may be part of the image space but not of the coded space.
bool QG3EncoderTool::setColorSettings(QG3ColorSpace image, QG3ColorSpace coded,
                                      QG3ColorTransform transform) {
    if (!m_driver || QG3Type::hasAlphaBand(coded)) return false;
    // An unknown transform is replaced by the default for the pair of spaces and then checked like
    // a given one.
    if (transform == QG3_COLORTRANSFORM_UNKNOWN) {
        transform = QG3ColorTransformSupport::getDefaultTransform(image, coded);
    }
    const uint16_t bands = m_imageInfo->getNumBands();
    if (bands < QG3Type::getMinNumBands(image) || bands < QG3Type::getMinNumBands(coded)) {
        return false;
    }
    // An alpha band does not feed the transform: four bands with alpha leave three for it. A
    // transform whose minimum band count is 0 is refused below.
    const uint16_t colourBands = uint16_t(bands - (QG3Type::hasAlphaBand(image) ? 1 : 0));
    const uint16_t needed = QG3Type::getMinNumBands(transform);
    const bool enough = needed != 0 && colourBands >= needed;
    if (!enough || !QG3ColorTransformSupport::validateCombination(image, coded, transform)) {
        return false;
    }
    QG3ImageInfo& info = m_driver->getOutputInfo();
    info.setColorSpace(image);
    info.setCodedColorSpace(coded);
    info.setColorTransform(transform);
    return true;
}

void QG3EncoderTool::getDefaultDynamicRange(int& minimum, int& maximum) const {
    minimum = maximum = 0;
    if (!m_source || !m_imageInfo) return;
    const QuantizationInfo* q = m_imageInfo->getQuantizationInfo();
    const uint16_t bands = m_imageInfo->getNumBands();
    if (q) {
        bool first = true;
        for (uint16_t b = 0; b < bands; ++b) {
            // The quantized range runs from 0 to the number of steps, rounded to nearest: 0 to 100
            // in steps of 0.5 gives 200. The largest count among the bands becomes the maximum.
            const float quotient = (q[b].maximum - q[b].minimum) / q[b].step;
            const int high = int(std::floor(double(quotient) + 0.5));
            minimum = first ? 0 : std::min(minimum, 0);
            maximum = first ? high : std::max(maximum, high);
            first = false;
        }
        for (uint16_t b = 0; b < bands; ++b) {
            // One band whose third value is a number is enough to lower the minimum to -42.
            if (!std::isnan(q[b].third)) minimum = std::min(minimum, -42);
        }
        return;
    }
    // Without quantization the source's own range is used, widened to cover all bands: 0 to 255
    // and 10 to 1000 give 0 to 1000. Bands missing from either pixel count as 0.
    const QNIPixel& lo = m_source->getMinDynamicRange();
    const QNIPixel& hi = m_source->getMaxDynamicRange();
    for (uint16_t b = 0; b < bands; ++b) {
        const int l = b < lo.getNumBands() ? int(lo.getSample(b).getValueAsDouble()) : 0;
        const int h = b < hi.getNumBands() ? int(hi.getSample(b).getValueAsDouble()) : 0;
        minimum = b == 0 ? l : std::min(minimum, l);
        maximum = b == 0 ? h : std::max(maximum, h);
    }
}

bool QG3EncoderTool::setDynamicRange(int minimum, int maximum) {
    // 67108863 is 2^26 - 1, the width of the window that setFwdClipping lays around the range.
    if (!m_driver || minimum > maximum || maximum > 67108863) return false;
    const uint32_t bits = getDomainBits();
    // The maximum must fit the sample type: with 8 bits 255 passes and 256 is refused. The shift
    // is done in 64 bits, and types of 31 bits or more are left to the fixed limit above.
    if (bits != 32 && bits < 31 && int64_t(maximum) >= (int64_t(1) << bits)) return false;
    m_driver->getOutputInfo().setDynamicRange(minimum, maximum);
    return true;
}

// May be called before initialize, which copies the kept number into the new info; later calls
// update both infos.
void QG3EncoderTool::setImageNumber(uint32_t n) {
    m_imageNumber = n;
    if (m_imageInfo) m_imageInfo->setImageNumber(n);
    if (m_driver) m_driver->getOutputInfo().setImageNumber(n);
}

bool QG3EncoderTool::setStripHeight(unsigned rows) {
    // Strips must have an even, non-zero number of rows.
    if (rows == 0 || (rows & 1)) return false;
    m_stripHeight = rows;
    return true;
}

bool QG3EncoderTool::setBoundaryCondition(uint32_t condition) {
    if (condition != 0 || !m_driver) return false;
    m_driver->getOutputInfo().setBoundaryCondition(0);
    return true;
}

uint32_t QG3EncoderTool::getDomainBits() const {
    return m_imageInfo ? QG3Type::getNumBitsPrecision(m_imageInfo->getDataType()) : 0;
}

bool QG3EncoderTool::setTempStream(QNIOStreamInf* stream) {
    // Null is refused, so a stream set earlier cannot be removed this way.
    if (stream == nullptr) return false;
    m_temp = stream;
    return true;
}

void QG3EncoderTool::setFwdClipping(int& low, int& high) const {
    // The sum is taken in 64 bits because two int limits can overflow an int.
    const int64_t s =
        m_imageInfo ? int64_t(m_imageInfo->getDynamicRangeMin()) + m_imageInfo->getDynamicRangeMax()
                    : 0;
    int64_t c;
    // The window of 2^26 values is centred on the middle of the range, and the centre is held back
    // so that the window never passes 0 to 67108863 on one side or -67108863 to 0 on the other.
    // For 0 to 255 the centre is 128 and the window -33554304 to 33554559.
    if (s > 67108864) {
        c = 33554432;
    } else if (s + 1 < -67108863) {
        c = -33554431;
    } else {
        c = (s + 1) / 2;
    }
    low = int(c - 33554432);
    high = int(c + 33554431);
}

uint8_t QG3EncoderTool::safeLevels(int minimum, int maximum, int low, int high) {
    int64_t mn = minimum, mx = maximum;
    // A flat range does not grow in the loop below: with both ends equal, the amounts added round
    // down to 0. This early return is what keeps the loop from running for ever.
    if (mx <= mn && mn >= low && mx <= high) return 206;
    // Starts at 255 so that the first increment wraps to 0. The result is thus the number of full
    // rounds that still fit the window, while a range that is outside from the start returns 255
    // itself.
    uint8_t counter = 255;
    if (mx > high || mn < low) return 255;
    for (;;) {
        // Two widenings make one round, each adding about a quarter of the width at both ends. 0
        // to 255 becomes -64 to 319 and then -160 to 415.
        for (int i = 0; i < 2; ++i) {
            const int64_t t = mn + mx;
            const int64_t h = t / 2, h2 = t - h;
            const int64_t newMin = mn - (std::max(h, h2) - mn + 1) / 2;
            const int64_t newMax = mx + (mx - std::min(h, h2) + 1) / 2;
            mn = newMin;
            mx = newMax;
        }
        ++counter;
        if (mx > high || mn < low) return counter;
    }
}

QG3Version QG3EncoderTool::getOutputVersion() const {
    if (m_qg4) return QG3Version::getQG4Version();
    QG3Version version = QG3Version::getSingleVersion();
    if (!m_driver) return version;
    const QG3ImageInfo& info = m_driver->getOutputInfo();
    // Only ever moves the version up, so the result is the highest one needed and the order of the
    // checks below does not matter.
    auto raise = [&](const QG3Version& v) {
        if (version < v) version = v;
    };
    if (info.getColorSpace() == QG3_COLORSPACE_MULTISPECTRAL) {
        raise(QG3Version::getMultiSpectralVersion());
    }
    if (QG3Type::isSigned(info.getDataType())) raise(QG3Version::getSignedDataVersion());
    if (QG3Type::hasAlphaBand(info.getColorSpace())) raise(QG3Version::getAlphaVersion());
    return version;
}

QNStatus QG3EncoderTool::addMetadata(const QG3MetadataDesc& desc,
                                     QG3MetadataAdderDelegate& delegate) {
    // The metadata store is made by initialize, so requests before that are refused.
    if (!m_metadata) return QN_STS_QG3_BAD_CONTEXT;
    return m_metadata->requestAdd(desc, delegate);
}

namespace {

QNStatus copyPixel(const QNIPixel& pixel, std::unique_ptr<QNIPixel>& into) {
    QNIPixel* copy = new (std::nothrow) QNIPixel(pixel);
    if (copy == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    // Replaced after the copy has succeeded; on failure the pixel set earlier stays.
    into.reset(copy);
    return QN_STS_SUCCESS;
}

}  // namespace

QNStatus QG3EncoderTool::setBackgroundPixel(const QNIPixel& pixel) {
    return copyPixel(pixel, m_background);
}

QNStatus QG3EncoderTool::setTransparencyPixel(const QNIPixel& pixel) {
    return copyPixel(pixel, m_transparency);
}

// Success with a null lock means that the planes are written unlocked. The caller owns a lock it
// gets.
QNStatus QG3EncoderTool::createLock(QNLock*& lock) const {
    lock = nullptr;
    if (m_keyProviderType == KeyProvider::TYPE_NONE) return QN_STS_SUCCESS;
    QNLockImage* image = new (std::nothrow) QNLockImage();
    if (image == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    image->setKeyProviderType(m_keyProviderType);
    lock = image;
    return QN_STS_SUCCESS;
}

QNStatus QG3EncoderTool::execute(QNIOStreamInf& stream, bool writeVersion) {
    QG3FilePacketWriter writer(stream, getOutputVersion(), writeVersion);
    writer.setTempStream(m_temp);
    // A failure in the begin or in the packets returns at once, so writeEnd closes off complete
    // files alone.
    if (QNStatus status = writer.writeBegin()) return status;
    if (QNStatus status = execute(writer)) return status;
    return writer.writeEnd();
}

QNStatus QG3EncoderTool::execute(QG3PacketWriter& writer) {
    if (!m_driver || !m_source) return QN_STS_QG3_BAD_CONTEXT;
    QNStatus status = QN_STS_SUCCESS;
    // Bounds the TBB parallelism of everything run inside to the chosen thread count.
    tbb::task_arena arena(std::max(1, m_threads));
    arena.execute([&] {
        // The guard sits inside the arena call and answers with a status, which the captured
        // variable carries out. OptComponent, for one, reports lack of memory by throwing.
        status = qnUtilGuarded([&] { return executeInArena(writer); },
                               QN_STS_QG3_UNHANDLED_EXCEPTION, QN_STS_QG3_OUT_OF_MEMORY);
    });
    return status;
}

int64_t QG3EncoderTool::metadataPacketSize(const QG3MetadataDesc& desc, int64_t body) {
    // The header is written to a stream that keeps nothing, so its size is measured by the same
    // code that writes it and needs no table of its own.
    QNIONullStream head;
    head.open();
    QNIOStreamWriter<true> writer(head);
    int64_t lengthPosition = 0;
    QG3PacketType(QG3_PACKET_METADATA, desc.getSubType(), desc.getSubSubType(),
                  desc.getImageNumber(), QG3MetadataPacket::getDefaultMajorVersion(),
                  QG3MetadataPacket::getDefaultMinorVersion())
        .writeHeader(writer, lengthPosition);
    // The packet body starts with the length of what follows.
    return head.tell() + 4 + body;
}

namespace {

// The plane writer of a planeset, counting the bytes each component's planes take.
class CountingPlaneWriter : public QG3PlaneWriter {
public:
    // Takes order, style and version from the wrapped writer so that it can stand in for it. Both
    // the writer and the byte table are borrowed and must outlive this object.
    CountingPlaneWriter(QG3PlaneWriter& real, std::vector<uint64_t>& bytes)
        : QG3PlaneWriter(real.getOrder(), real.getStyle(), real.getMajorVersion(),
                         real.getMinorVersion()),
          m_real(real),
          m_bytes(bytes) {}
    QNStatus writeBegin() override { return m_real.writeBegin(); }
    QNStatus writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) override {
        // Read before the write, since the writer gets the plane by non-const reference and may
        // change it.
        const uint32_t length = plane.isPresent() ? plane.m_length : 0;
        const QNStatus status = m_real.writePlane(desc, plane);
        // Counts a plane once it has been written, and by its data length alone, without key id or
        // stored distortion. Components beyond the table are written but not counted.
        if (status == QN_STS_SUCCESS && desc.m_component < m_bytes.size())
            m_bytes[desc.m_component] += length;
        return status;
    }
    QNStatus writeSkippedPlane() override { return m_real.writeSkippedPlane(); }
    QNStatus writeSkippedPlanes(unsigned long long count) override {
        return m_real.writeSkippedPlanes(count);
    }
    QNStatus writeEnd() override { return m_real.writeEnd(); }

private:
    QG3PlaneWriter& m_real;
    std::vector<uint64_t>& m_bytes;
};

}  // namespace

QNStatus QG3EncoderTool::executeInArena(QG3PacketWriter& writer) {
    QG3ImageInfo& info = m_driver->getOutputInfo();
    QNLock* rawLock = nullptr;
    if (QNStatus status = createLock(rawLock)) return status;
    // Declared before the plane writers, so it is destroyed after them; the file writer holds on
    // to the raw pointer passed to it.
    std::unique_ptr<QNLock> lock(rawLock);
    info.setPlanesLocked(lock != nullptr);
    const uint8_t keyIdBytes =
        lock && lock->storeKeyIDWithPlane() ? lock->getNumKeyIdBytes() : uint8_t(0);
    // Lock state and key id size must be in the info before the writer and the algorithm are made:
    // OptComponent adds the key id bytes to the cost of each plane.
    info.setKeyIdBytes(keyIdBytes);
    std::unique_ptr<QG3PlaneWriter> fileWriter(
        writer.createPlaneWriter(info.getPlanesetOrder(), info.getPlanesetStyle(),
                                 info.isMSEStored(), keyIdBytes, lock.get()));
    if (!fileWriter) return QN_STS_QG3_OUT_OF_MEMORY;
    // Starts from zero on each run, so a second execute does not add to the first.
    m_componentBytes.assign(m_source->getPixelProps().getNumBands(), 0);
    std::unique_ptr<QG3PlaneWriter> planeWriter(
        new (std::nothrow) CountingPlaneWriter(*fileWriter, m_componentBytes));
    if (!planeWriter) return QN_STS_QG3_OUT_OF_MEMORY;
    // The algorithm gets the counting writer, not the file writer, and so does the planeset packet
    // below; planes sent past it would be missing from m_componentBytes.
    std::unique_ptr<QG3OptAlg> alg(
        QG3OptimizationDriver::createOptAlg(*m_driver, m_roiDriver.get(), *planeWriter));
    if (!alg) return QN_STS_QG3_OUT_OF_MEMORY;

    setFwdClipping(m_clampLow, m_clampHigh);
    // Needs the clipping window from the line above; both are passed on to the pipe.
    m_safeLevels =
        safeLevels(info.getDynamicRangeMin(), info.getDynamicRangeMax(), m_clampLow, m_clampHigh);

    QG3HeaderPacket header(QG3HeaderPacket::getPacketVersion(m_imageNumber, info));
    header.setImageInfo(&info, false);
    header.setShift(m_shift);
    if (QNStatus status = writer.writeHeaderPacket(header)) return status;

    if (m_qg4) {
        // With m_qg4 neither pixel goes into the metadata, and pixels set earlier by the caller
        // are forgotten here.
        m_background.reset();
        m_transparency.reset();
    } else {
        // A pixel set by the caller wins; the source's no-data pixel just fills the gap. The
        // background below follows the same rule.
        if (!m_transparency && m_source->getNoDataPixel()) {
            if (QNStatus status = setTransparencyPixel(*m_source->getNoDataPixel())) return status;
        }
        if (!m_background && m_source->getBackgroundPixel()) {
            if (QNStatus status = setBackgroundPixel(*m_source->getBackgroundPixel())) {
                return status;
            }
        }
    }
    // Declared at function level so that it lives until the last line, where the metadata is
    // written when m_qg4 is set.
    std::unique_ptr<GeorefMDDelegate> georef;
    // The pixels travel in the same packet as the georeference, so either of them is enough to ask
    // for it.
    if (m_geoSupport || m_background || m_transparency) {
        QG3GeorefData data;
        // The implicit default georeference of an image that has none is no georeference.
        if (!m_source->isGeoCoordImplicit())
            data.setGeoData(m_source->getGeoCoord(), m_source->getWidth(), m_source->getHeight());
        if (QNStatus status = data.setNoDataPixel(m_transparency.get())) return status;
        if (QNStatus status = data.setBackgroundPixel(m_background.get())) return status;
        georef.reset(new (std::nothrow)
                         GeorefMDDelegate(data, *m_metadata, QG3MetadataDesc(3, 0, m_imageNumber)));
        if (!georef) return QN_STS_QG3_OUT_OF_MEMORY;
        if (QNStatus status =
                m_metadata->requestAdd(QG3MetadataDesc(3, 0, m_imageNumber), *georef)) {
            return status;
        }
    }
    // A negative value means that no file target was asked for. The algorithm is told how many
    // bytes will follow the planes: without m_qg4 that is 0, because the metadata is already
    // written before them.
    if (m_bytesAfterPlanes >= 0) {
        int64_t after = m_qg4 ? m_bytesAfterPlanes : 0;
        if (georef && m_qg4) {
            // The georeference packet is still to come behind the planes, so it is produced once
            // into a stream that keeps nothing, just to learn its size.
            QNIONullStream body;
            body.open();
            // The packet's body is the data behind its 4-byte length.
            if (QNStatus status = georef->invoke(QG3MetadataDesc(3, 0, m_imageNumber), body)) {
                return status;
            }
            after += metadataPacketSize(QG3MetadataDesc(3, 0, m_imageNumber), 4 + body.tell());
        }
        // Has to be set before the planeset packet is written, as that is where the passes choose
        // which planes to keep.
        alg->setFileTarget(after);
    }
    if (!m_qg4) {
        if (QNStatus status = m_metadata->execute(writer)) return status;
    }
    if (lock) {
        QG3SecurityPacket security(QG3PacketType(QG3_PACKET_SECURITY, 0, 0, m_imageNumber, 0, 0));
        // The lock stays owned by this function, since the writers go on using it for the planes
        // that follow.
        if (!security.setLock(lock.get(), false)) return QN_STS_QG3_SECURITY;
        if (QNStatus status = writer.writeSecurityPacket(security)) return status;
    }

    const QG3PacketType type(QG3_PACKET_PLANESET, QG3PlanesetPacket::getDefaultSubType(),
                             QG3PlanesetPacket::getDefaultSubSubType(), m_imageNumber,
                             QG3PlanesetPacket::getDefaultMajorVersion(),
                             QG3PlanesetPacket::getDefaultMinorVersion());
    QG3StatusDelegate statusDelegate(m_progress, m_interrupt);
    EncodePipe pipe(statusDelegate, info, *alg, *m_source, int(m_stripHeight), m_clampLow,
                    m_clampHigh, m_safeLevels, m_threads);
    // Set before the planeset packet, whose writePlanes runs the pipe's passes.
    pipe.setKeptPlaneBudget(m_keptPlaneBudget);
    QG3EncoderPlanesetPacket planeset(type, pipe, *planeWriter);
    if (QNStatus status = writer.writePlanesetPacket(planeset)) return status;
    // The other half of the choice above: with m_qg4 the metadata follows the planes, otherwise it
    // has been written already.
    return m_qg4 ? m_metadata->execute(writer) : QN_STS_SUCCESS;
}

}  // namespace Quenlo
