/*
 * Opens one image of a container, describes it to the reader base and decodes strips of it.
 * protectedInit loads the image source and the metadata, and describeImage turns both into the
 * properties the base serves. The plane source and decoder tool are made later by createDecoder,
 * on the first read or the first request for compression ratios. A read runs decodeBegin,
 * decodeStrip and decodeEnd in that order, and the three share the band selection that decodeBegin
 * works out. Where this code opens the container's stream it closes it again before returning, and
 * an earlier error takes precedence over one from the close.
 */
#include "QG4SingleImageReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "OmbrixReaderStatus.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleDecoderTool.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3FileSimplePlaneSource.h"
#include "QG3ImageInfo.h"
#include "QG3MetadataDesc.h"
#include "QG3MetadataReader.h"
#include "QG3PlaneInfoTool.h"
#include "QG3Status.h"
#include "QG3Type.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIPixelLookupTable.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNMath.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

// Null when the object cannot be allocated. The result has no image until protectedInit succeeds.
QG4SingleImageReader* QG4SingleImageReader::create() {
    return new (std::nothrow) QG4SingleImageReader();
}

QG4SingleImageReader::QG4SingleImageReader() : QG4SingleImageReader(true) {}

// The strip height set here is a starting value: decodeBegin hands the tool whatever
// getStripHeight returns at the time of the read.
QG4SingleImageReader::QG4SingleImageReader(bool ownBandSelection)
    : OmbrixSingleImageReaderBase(ownBandSelection) {
    setStripHeight(64);
}

// Frees in reverse order of construction: the tool was initialised on the plane source, and the
// plane source was built on the image source. The container is borrowed and stays untouched.
QG4SingleImageReader::~QG4SingleImageReader() {
    if (m_tool) m_tool->release();
    delete m_planeSource;
    delete m_imageSource;
}

// A failure part-way leaves the members made so far in place for the destructor to free, so a
// stage that fails to open can simply be dropped.
QNStatus QG4SingleImageReader::protectedInit(OmbrixImageStageManager* manager,
                                             QG3FileSimpleContainer* container,
                                             uint32_t imageNumber, QNIOStreamInf* worldFileStream,
                                             OmbrixMemoryUsage memoryUsage,
                                             OmbrixStreamUsage streamUsage) {
    if (!container) return QN_STS_BAD_PARAMETER;
    m_container = container;
    m_imageNumber = imageNumber;
    QNStatus status = QNIGeoImageReader::init(false);
    if (status != QN_STS_SUCCESS) return status;
    uint8_t source[4] = {};
    container->getSourceVersion(source);
    const unsigned char version[8] = {'o',       'm',       'b',       'x',
                                      source[0], source[1], source[2], source[3]};
    // The chain relies on success being zero: the second init runs only if the first one
    // succeeded, and the first nonzero status is returned.
    if ((status = OmbrixImageReaderInterface::init(memoryUsage, streamUsage, version)) ||
        (status = OmbrixSingleImageReaderBase::init(manager))) {
        return status;
    }
    m_imageSource = new (std::nothrow) QG3FileSimpleImageSource(*container, imageNumber);
    if (!m_imageSource) return QN_STS_OUT_OF_MEMORY;
    if ((status = container->openStream()) != QN_STS_SUCCESS) return status;
    // The exception is turned into a status here so that control still reaches closeStream below.
    try {
        status = m_imageSource->initialize();
        if (status == QN_STS_SUCCESS) status = loadMetadata();
    } catch (const QNUtilException& e) {
        status = e.status;
    }
    const QNStatus closed = container->closeStream();
    // The close status counts only when loading worked; otherwise the first error would be hidden
    // by a later one.
    if (status == QN_STS_SUCCESS) status = closed;
    if (status != QN_STS_SUCCESS) return status;
    return qnUtilGuarded([&] { return describeImage(worldFileStream); }, QN_STS_FAILURE);
}

// Expects the container's stream to be open already, as protectedInit arranges. An image without
// this packet is normal: the metadata then stays as it was and both blobs stay null.
QNStatus QG4SingleImageReader::loadMetadata() {
    const QG3MetadataDesc desc(1, 0, m_imageNumber);
    if (!m_container->getMetadataReader().lookup(desc)) return QN_STS_SUCCESS;
    QNStatus status = QN_STS_SUCCESS;
    const QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_OMBRIX_ERROR_READING_METADATA;
    status = m_container->getMetadataReader().extract(desc, *temp);
    // The packet has just been written to the temporary stream, so it is rewound for the parser to
    // start at its first byte.
    if (status == QN_STS_SUCCESS) status = temp->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status == QN_STS_SUCCESS) status = QNIMetadataClassicalReader(*m_metadata, *temp).read();
    // Profiles and resources are served as blobs, not as records.
    const auto take = [this](QNIMetadataTag tag, std::unique_ptr<std::vector<uint8_t>>& blob) {
        const QNIMetadataRecord* record = nullptr;
        if (m_metadata->get(tag, record) != QN_STS_SUCCESS || !record) return;
        unsigned count = 0;
        const void* data = record->getVectorData(count);
        const uint64_t bytes = record->computeLen();
        // The element count only shows that the record is not empty; the number of bytes copied
        // comes from computeLen, since elements may be wider than a byte.
        if (data && count && bytes) {
            try {
                const auto* first = static_cast<const uint8_t*>(data);
                blob = std::make_unique<std::vector<uint8_t>>(first, first + bytes);
            } catch (const std::bad_alloc&) {
                blob.reset();
            }
        }
        // Removal has to follow the copy, which reads from the record. The tag goes even when
        // nothing was copied; a later blob request then looks for a packet of that kind instead.
        m_metadata->remove(tag);
    };
    take(QNI_TAG_ICC_Profile, m_iccBlob);
    take(QNI_TAG_PShop_ImageResources, m_photoshopBlob);
    return status;
}

// Dynamic range, background and no-data pixel come from the metadata when it has them and from the
// image source otherwise. Colour space, data type and band count are checked first because the
// pixel built from them underlies the later steps.
QNStatus QG4SingleImageReader::describeImage(QNIOStreamInf* worldFileStream) {
    const QG3ImageInfo& info = m_imageSource->getImageInfo();
    QNStatus status = setDimensions(m_imageSource->getWidth(), m_imageSource->getHeight());
    if (status != QN_STS_SUCCESS) return status;
    const QNIColorSpace space = QG3Type::toSDK(info.getColorSpace());
    // Zero means the header's value has no counterpart in the SDK, so the message reports the
    // header's own number.
    if (space == QNIColorSpace(0)) {
        return QNUtilStatusData::refuse(QN_STS_OMBRIX_UNSUPPORTED_COLORSPACE,
                                        "header packet of image %u: colour space %u", m_imageNumber,
                                        unsigned(info.getColorSpace()));
    }
    const QNIDataType type = QG3Type::toSDK(info.getDataType());
    if (type == QNIDataType(0)) {
        return QNUtilStatusData::refuse(QN_STS_OMBRIX_UNSUPPORTED_DATATYPE,
                                        "header packet of image %u: data type %u", m_imageNumber,
                                        unsigned(info.getDataType()));
    }
    // Too few bands is an error, but extra ones are accepted: a space that needs 3 samples refuses
    // an image of 2 bands and takes one of 4.
    if (QNIUtils::getMinNumSamplesPerPixel(space) > info.getNumBands()) {
        return QNUtilStatusData::refuse(
            QN_STS_COLORSPACE_NUM_BANDS_MISMATCH,
            "header packet of image %u: colour space %u needs %u bands, the image has %u",
            m_imageNumber, unsigned(info.getColorSpace()),
            unsigned(QNIUtils::getMinNumSamplesPerPixel(space)), unsigned(info.getNumBands()));
    }
    // A floating-point image is stored quantised: without the table nothing can be decoded,
    // whatever the metadata says of its range.
    const bool floating = info.getDataType() == QG3_DATATYPE_FLOAT32;
    if (floating && !info.getQuantizationInfo()) {
        return QNUtilStatusData::refuse(QN_STS_QG3_FP_NEEDS_QUANTIZATION,
                                        "header packet of image %u: float samples without a "
                                        "quantisation block",
                                        m_imageNumber);
    }

    const QNIMetadataAcc acc(*m_metadata);
    QNIPixel pixel(space, info.getNumBands(), type);
    if ((status = acc.getPixelProps(pixel)) != QN_STS_SUCCESS) return status;
    // Copied only after getPixelProps has had its chance to change the pixel, so that both bounds
    // have the final sample layout.
    QNIPixel minimum(pixel), maximum(pixel);
    if (acc.getDynamicRange(minimum, maximum) != QN_STS_SUCCESS) {
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            double lo = info.getDynamicRangeMin(), hi = info.getDynamicRangeMax();
            if (floating) {
                // For float images the header's range counts quantisation steps and is converted
                // band by band. With a minimum of -10, a step of 0.5 and a header range of 0 to
                // 255, the bounds become -10 and -10 + 0.5 * 255 = 117.5.
                const QuantizationInfo& q = info.getQuantizationInfo()[b];
                lo = double(q.minimum) + double(q.step) * info.getDynamicRangeMin();
                hi = double(q.minimum) + double(q.step) * info.getDynamicRangeMax();
            }
            // A range the data type cannot hold keeps the type's own bound.
            minimum.getSample(b).setValueFromDouble(lo);
            maximum.getSample(b).setValueFromDouble(hi);
        }
    }
    if ((status = setPixelProps(pixel)) || (status = setDynamicRange(minimum, maximum))) {
        return status;
    }
    QNIPixel special(pixel);
    status = setBackgroundPixel(acc.getBackgroundPixel(special) == QN_STS_SUCCESS
                                    ? &special
                                    : m_imageSource->getBackgroundPixel());
    if (status != QN_STS_SUCCESS) return status;
    // Reset, because the background lookup may have written its own values into this pixel.
    special = pixel;
    status = setNoDataPixel(
        acc.getNoDataPixel(special) == QN_STS_SUCCESS ? &special : m_imageSource->getNoDataPixel());
    if (status != QN_STS_SUCCESS) return status;
    QNIPixelLookupTable* table = nullptr;
    status = acc.getPixelLookupTable(pixel, table);
    std::unique_ptr<QNIPixelLookupTable> held(table);
    // A missing table is not an error, while any other failure ends the opening. The table is
    // owned here: held frees it on each way out of the function.
    if (status != QN_STS_SUCCESS && status != QN_STS_METADATA_TAG_NOT_FOUND) return status;
    if ((status = setPixelLookupTable(held.get())) != QN_STS_SUCCESS) return status;
    // The number of levels gives the lower bound and level -20 the upper one, so an image can be
    // enlarged as well as reduced.
    status = setMagnification(QNMath::levelToMag(getNumLevels()), QNMath::levelToMag(-20));
    if (status != QN_STS_SUCCESS) return status;

    QNIGeoCoord geo;
    bool found = false;
    if ((status = getGeoCoordFromMetadata(*m_metadata, geo, found)) != QN_STS_SUCCESS) {
        return status;
    }
    // Geographic data of the image source takes precedence, but it is applied to the coordinate
    // already filled from the metadata. The found flag matters only when the source has none, and
    // decides between the metadata's coordinate and the default.
    if (m_imageSource->hasGeoData()) {
        m_imageSource->setupGeoCoord(geo);
        status = setGeoCoord(geo);
    } else {
        status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
    }
    if (status != QN_STS_SUCCESS) return status;
    // Comes after a coordinate has been set from the image itself. The read flag is not consulted:
    // only a failing status stops the opening.
    if (worldFileStream) {
        bool read = false;
        if ((status = readWorldFile(*worldFileStream, read, false)) != QN_STS_SUCCESS) {
            return status;
        }
    }
    // Must stay last, since the pixel, table and coordinate lookups above read the classical
    // metadata that is removed here.
    return QNIMetadataEditor(*m_metadata).removeClassicalMetadata();
}

// Does nothing once a tool exists. If the plane source loads but the tool fails, the plane source
// is kept, so the next attempt goes straight to making the tool.
QNStatus QG4SingleImageReader::createDecoder() {
    if (m_tool) return QN_STS_SUCCESS;
    QG3MemoryModel model;
    switch (getMemoryUsage()) {
        case 1:
            model = QG3_MEMORY_MODEL_DEFAULT;
            break;
        case 2:
            model = QG3_MEMORY_MODEL_PARTIAL;
            break;
        case 3:
        case 4:
            model = QG3_MEMORY_MODEL_FULL;
            break;
        default:
            return QN_STS_OMBRIX_INVALID_MEMORY_MODEL;
    }
    QNStatus status = QN_STS_SUCCESS;
    if (!m_planeSource) {
        // Held in a local until it has loaded, so that m_planeSource is either null or ready for
        // use.
        auto* planes = new (std::nothrow) QG3FileSimplePlaneSource(*m_imageSource, model);
        if (!planes) return QN_STS_OUT_OF_MEMORY;
        if ((status = m_container->openStream()) == QN_STS_SUCCESS) {
            status = qnUtilGuarded([&] { return planes->initialize(); }, QN_STS_FAILURE);
            const QNStatus closed = m_container->closeStream();
            if (status == QN_STS_SUCCESS) status = closed;
        }
        if (status != QN_STS_SUCCESS) {
            delete planes;
            return status;
        }
        m_planeSource = planes;
    }
    QG3FileSimpleDecoderTool* tool = QG3FileSimpleDecoderTool::create();
    if (!tool) return QN_STS_OUT_OF_MEMORY;
    status = qnUtilGuarded([&] { return tool->initialize(*m_planeSource, m_maxWorkerThreads); },
                           QN_STS_FAILURE);
    if (status != QN_STS_SUCCESS) {
        tool->release();
        return status;
    }
    // Delegates set before the tool existed were kept by the base and are passed on here; later
    // changes reach the tool through the two setters.
    tool->setProgressDelegate(getProgressDelegate());
    tool->setInterruptDelegate(getInterruptDelegate());
    // Assigned last: other methods take a non-null m_tool to mean an initialised one.
    m_tool = tool;
    return QN_STS_SUCCESS;
}

// Called at both ends of a read, so a selection left by a read that never reached decodeEnd cannot
// leak into the next one. Clearing the scratch plane would keep its capacity, hence the request to
// shrink it.
void QG4SingleImageReader::clearBandSelection() {
    m_decodedBands.clear();
    m_positions.clear();
    m_copies.clear();
    m_scratch.clear();
    m_scratch.shrink_to_fit();
}

// Works out which bands to decode and where each one goes. Take a three-band image with a YIQ
// transform and a pixel asking for source bands 2, 0, 2. Band 2 is first wanted at position 0 and
// band 0 at position 1, and position 2 becomes a copy of position 0. Band 1 is added for the
// transform, so m_decodedBands is 0, 1, 2 and m_positions is 1, -1, 0.
QNStatus QG4SingleImageReader::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNStatus status = createDecoder();
    if (status != QN_STS_SUCCESS) return status;
    if ((status = m_tool->setStripHeight(getStripHeight())) != QN_STS_SUCCESS) return status;
    clearBandSelection();
    const QG3ImageInfo& info = m_imageSource->getImageInfo();
    const uint16_t bands = info.getNumBands();
    try {
        // Signed and wider than a band index, so that -1 can mark a band nobody asked for beside
        // any 16-bit position.
        std::vector<int32_t> first(bands, -1);
        bool reordered = false;
        int previous = -1;
        for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
            const uint16_t source = pixel.getSample(i).getSourceBandIndex();
            if (source >= bands) return QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS;
            // Equality counts as reordered too. A strictly increasing request cannot repeat a
            // band, so whenever m_copies has an entry this flag is set and the direct path below
            // is not taken.
            if (int(source) <= previous) reordered = true;
            previous = source;
            if (first[source] < 0) {
                first[source] = i;
            } else {
                m_copies.emplace_back(i, uint16_t(first[source]));
            }
        }
        std::vector<bool> decode(bands, false);
        for (uint16_t b = 0; b < bands; ++b) decode[b] = first[b] >= 0;
        bool added = false;
        const QG3ColorTransform transform = info.getColorTransform();
        if (bands >= 3 && (transform == QG3_COLORTRANSFORM_YIQ_TO_RGB ||
                           transform == QG3_COLORTRANSFORM_YIQK_TO_CMYK ||
                           transform == QG3_COLORTRANSFORM_RGB_TO_YIQ ||
                           transform == QG3_COLORTRANSFORM_CMYK_TO_YIQK)) {
            // These transforms mix the first three bands, so one or two of them cannot be decoded
            // alone. With none wanted nothing is added, and with three wanted nothing is lacking.
            // A fourth band is left as requested.
            const int colour = int(decode[0]) + int(decode[1]) + int(decode[2]);
            if (colour == 1 || colour == 2) {
                decode[0] = decode[1] = decode[2] = true;
                added = true;
            }
        }
        // Leaves m_decodedBands empty, which is how decodeStrip knows to pass the caller's buffer
        // straight to the tool.
        if (!added && !reordered) return m_tool->readBegin(pixel, scene);
        for (uint16_t b = 0; b < bands; ++b) {
            if (!decode[b]) continue;
            // Walking the bands upwards gives the tool an increasing list; the caller's order
            // survives only in m_positions, index for index.
            m_decodedBands.push_back(b);
            m_positions.push_back(first[b]);
        }
        const QNIPixel restricted(m_tool->getPixelProps(), m_decodedBands.data(),
                                  uint16_t(m_decodedBands.size()));
        return m_tool->readBegin(restricted, scene);
    } catch (const std::bad_alloc&) {
        // Drops a half-built selection, which decodeStrip would otherwise take for a valid one.
        clearBandSelection();
        return QN_STS_OUT_OF_MEMORY;
    } catch (const QNUtilException& e) {
        clearBandSelection();
        return e.status;
    }
}

// Needs a decodeBegin before it. With a selection in force, the caller's planes are rearranged
// into the order of the decoded bands, so the tool writes into them directly and only repeated
// bands cost a copy.
QNStatus QG4SingleImageReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_tool) return QN_STS_QG3_BAD_CONTEXT;
    if (m_decodedBands.empty()) return m_tool->readStrip(buffer, stripScene);
    const QNIPixel restricted(m_tool->getPixelProps(), m_decodedBands.data(),
                              uint16_t(m_decodedBands.size()));
    uint32_t sampleBytes = 0;
    for (uint16_t i = 0; i < restricted.getNumBands(); ++i) {
        // The largest sample size is used so that the one scratch plane fits whichever band lands
        // in it.
        sampleBytes = std::max(sampleBytes, restricted.getSample(i).getNumBytes());
    }
    // Widened to size_t before multiplying, to keep large strips from overflowing 32 bits. Total
    // columns are counted because the scratch plane shares the row stride of the caller's planes:
    // 2-byte samples, 1000 total columns and 64 rows take 128000 bytes.
    const size_t planeBytes = size_t(sampleBytes) * buffer.getTotalNumCols() * buffer.getNumRows();
    std::vector<void*> planes(m_decodedBands.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        if (m_positions[i] >= 0) {
            planes[i] = buffer.getBandData(uint16_t(m_positions[i]));
        } else {
            // One scratch plane serves every band decoded only for the colour transform.
            if (m_scratch.size() < planeBytes) m_scratch.resize(planeBytes);
            // The size needed is the same throughout the loop, so the vector grows at most once
            // per strip, before its address is first stored. Bands that share the plane overwrite
            // one another, which is fine as their samples are not used afterwards.
            planes[i] = m_scratch.data();
        }
    }
    // Passing the caller's total column count keeps the row stride of the planes, which may be
    // wider than the columns being filled.
    QNISceneBuffer window(restricted, buffer.getNumCols(), buffer.getNumRows(), planes.data(),
                          buffer.getTotalNumCols());
    const QNStatus status = m_tool->readStrip(window, stripScene);
    if (status != QN_STS_SUCCESS) return status;
    // A band asked for again is decoded once and copied.
    const uint32_t rows =
        uint32_t(stripScene.getLowerRightRow() - stripScene.getUpperLeftRow() + 1);
    // Scene corners are inclusive, hence the + 1: columns 0 to 255 make 256.
    const uint32_t cols =
        uint32_t(stripScene.getLowerRightCol() - stripScene.getUpperLeftCol() + 1);
    // Has to follow readStrip: each source position is one the tool has just filled. Both
    // positions hold the same source band.
    for (const auto& [to, from] : m_copies) {
        const size_t bytes = buffer.getPixelProps().getSample(to).getNumBytes();
        const size_t stride = bytes * buffer.getTotalNumCols();
        auto* out = static_cast<unsigned char*>(buffer.getBandData(to));
        const auto* in = static_cast<const unsigned char*>(buffer.getBandData(from));
        // The strip may be shorter than the buffer, as at the bottom of a scene: a strip of 10
        // rows in a buffer of 64 copies 10. The column limit works the same way, and neither goes
        // past the buffer.
        for (uint32_t r = 0; r < std::min(rows, buffer.getNumRows()); ++r) {
            std::memcpy(out + r * stride, in + r * stride,
                        bytes * std::min(cols, buffer.getNumCols()));
        }
    }
    return QN_STS_SUCCESS;
}

// The selection is dropped even when there is no tool to end the read on.
QNStatus QG4SingleImageReader::decodeEnd() {
    clearBandSelection();
    return m_tool ? m_tool->readEnd() : QN_STS_QG3_BAD_CONTEXT;
}

// Like the other queries here, this can be called before the image source exists and then gives a
// neutral value.
uint8_t QG4SingleImageReader::getNumLevels() const {
    return m_imageSource ? m_imageSource->getNumLevels() : 0;
}

bool QG4SingleImageReader::isLocked() const {
    return m_imageSource && m_imageSource->getImageInfo().arePlanesLocked();
}

// The number reaches the tool once, when createDecoder initialises it, so it has to be set before
// the first read or ratio request.
void QG4SingleImageReader::setMaxWorkerThreads(int threads) { m_maxWorkerThreads = threads; }

// Once a tool exists its actual thread count is reported, which may differ from the number asked
// for; before that the requested value comes back, -1 if none was set.
int QG4SingleImageReader::getMaxWorkerThreads() const {
    return m_tool ? m_tool->getNumThreads() : m_maxWorkerThreads;
}

bool QG4SingleImageReader::isOptimizable() const {
    return m_imageSource && m_imageSource->getImageInfo().isMSEStored();
}

uint32_t QG4SingleImageReader::getBlockSize() const {
    return m_imageSource ? m_imageSource->getImageInfo().getSubblockSize() : 0;
}

// The pointer refers to the image source's own data and is valid no longer than this stage.
const QG3ImageInfo* QG4SingleImageReader::getImageInfo() const {
    return m_imageSource ? &m_imageSource->getImageInfo() : nullptr;
}

// The range test comes before the level is narrowed to int8_t. A stage without an image source
// gives the same status as a magnification out of range.
QNStatus QG4SingleImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    if (!m_imageSource || mag < getMinMagnification() || mag > getMaxMagnification()) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    return m_imageSource->getDimsAtLevel(int8_t(QNMath::magToLevel(mag)), width, height);
}

const char* QG4SingleImageReader::getSourceName() const {
    return m_container ? m_container->getSourceName() : nullptr;
}

// The base keeps the delegate for a tool yet to be made, and an existing tool is told at once.
void QG4SingleImageReader::setProgressDelegate(QNIProgressDelegate* delegate) {
    OmbrixSingleImageReaderBase::setProgressDelegate(delegate);
    if (m_tool) m_tool->setProgressDelegate(delegate);
}

void QG4SingleImageReader::setInterruptDelegate(QNIInterruptDelegate* delegate) {
    OmbrixSingleImageReaderBase::setInterruptDelegate(delegate);
    if (m_tool) m_tool->setInterruptDelegate(delegate);
}

}  // namespace Quenlo

namespace Quenlo {

// Both outputs are cleared first and filled in the last lines, so a caller sees a null array and a
// count of 0 after any failure.
QNStatus QG4SingleImageReader::getPerBandCompressionRatios(bool merge, double*& ratios,
                                                           unsigned short& count) {
    ratios = nullptr;
    count = 0;
    QNStatus status = QN_STS_SUCCESS;
    // Only the plane source is needed, but createDecoder is what makes it, so a decoder tool comes
    // into being as well.
    if (!m_planeSource && (status = createDecoder()) != QN_STS_SUCCESS) return status;
    const QG3ImageInfo& info = m_imageSource->getImageInfo();
    const uint16_t bands = info.getNumBands();
    std::unique_ptr<unsigned long long[]> sizes(new (std::nothrow) unsigned long long[bands]());
    std::unique_ptr<double[]> out(new (std::nothrow) double[bands]());
    if (!sizes || !out) return QN_STS_OUT_OF_MEMORY;
    if ((status = m_container->openStream()) != QN_STS_SUCCESS) return status;
    status = qnUtilGuarded(
        [&] { return QG3PlaneInfoTool::getComponentSizes(*m_planeSource, sizes.get()); },
        QN_STS_FAILURE);
    const QNStatus closed = m_container->closeStream();
    if (status == QN_STS_SUCCESS) status = closed;
    if (status != QN_STS_SUCCESS) return status;
    // Computed in double so that the product of a large image's sides cannot overflow an integer.
    // An image of 1000 by 1000 with 2-byte samples has 2000000 raw bytes per band.
    const double raw =
        double(m_imageSource->getHeight()) *
        (double(m_imageSource->getWidth()) * QG3Type::getNumBytes(info.getDataType()));
    // A band without stored bytes has no ratio rather than an infinite one.
    const auto ratio = [](double bytes, unsigned long long stored) {
        return stored ? bytes / double(stored) : 0.0;
    };
    for (uint16_t b = 0; b < bands; ++b) out[b] = ratio(raw, sizes[b]);
    if (bands >= 3 && merge && info.getColorTransform() != QG3_COLORTRANSFORM_NONE) {
        // The ratio is taken over the summed sizes and is not the mean of three ratios. With
        // 2000000 raw bytes per band and 100000, 50000 and 50000 stored, it is 6000000 / 200000 =
        // 30, where the single ratios are 20, 40 and 40.
        const double merged = ratio(3 * raw, sizes[0] + sizes[1] + sizes[2]);
        out[0] = out[1] = out[2] = merged;
    }
    // Ownership passes to the caller here; until this line the array is freed on return.
    ratios = out.release();
    count = bands;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

namespace Quenlo {

// held is set only for the two kinds that loadMetadata takes out of the metadata, and is null for
// them too when there was no such record. Callers then look for a packet of the returned sub-type.
uint32_t QG4SingleImageReader::blobSubType(const char* name,
                                           const std::vector<uint8_t>*& held) const {
    held = nullptr;
    if (!name) return 0;
    if (std::strcmp(name, "xmp") == 0) return 4;
    if (std::strcmp(name, "exif") == 0) return 5;
    if (std::strcmp(name, "iccprofile") == 0) {
        held = m_iccBlob.get();
        return 6;
    }
    if (std::strcmp(name, "photoshop") == 0) {
        held = m_photoshopBlob.get();
        return 7;
    }
    return 0;
}

bool QG4SingleImageReader::hasMetadataBlob(const char* name) const {
    const std::vector<uint8_t>* held = nullptr;
    const uint32_t subType = blobSubType(name, held);
    if (!subType || !m_container) return false;
    // A held blob settles the answer without a packet lookup, in the same order of preference as
    // getMetadataBlob.
    return held ||
           m_container->getMetadataReader().lookup(QG3MetadataDesc(subType, 0, m_imageNumber));
}

// An unknown name or an absent blob is a success with a null stream, so callers must test the
// stream as well as the status.
QNStatus QG4SingleImageReader::getMetadataBlob(const char* name, QNIOStreamPtr& stream) const {
    stream = nullptr;
    const std::vector<uint8_t>* held = nullptr;
    const uint32_t subType = blobSubType(name, held);
    if (!subType || !m_container) return QN_STS_SUCCESS;
    if (held) {
        auto* memory = new (std::nothrow) QNIOMemStream();
        if (!memory) return QN_STS_OUT_OF_MEMORY;
        QNStatus status =
            memory->initialize(const_cast<uint8_t*>(held->data()), uint64_t(held->size()));
        if (status == QN_STS_SUCCESS) status = memory->open();
        if (status != QN_STS_SUCCESS) {
            // Freed by hand because the caller's stream pointer takes ownership only after the
            // open has succeeded.
            delete memory;
            return status;
        }
        stream.reset(memory);
        return QN_STS_SUCCESS;
    }
    const QG3MetadataDesc desc(subType, 0, m_imageNumber);
    const QG3MetadataReader& reader = m_container->getMetadataReader();
    // Asked before the temporary stream is made, so an absent packet costs neither that nor an
    // open of the container.
    if (!reader.lookup(desc)) return QN_STS_SUCCESS;
    QNIOStreamPtr temp(QNIOStreamUtils::openTempStream());
    if (!temp) return QN_STS_OMBRIX_ERROR_READING_METADATA;
    QNStatus status = m_container->openStream();
    if (status == QN_STS_SUCCESS) {
        // Exceptions become a status inside the guard, so the container's stream is closed below
        // whichever way the extraction ends.
        status = qnUtilGuarded([&] { return reader.extract(desc, *temp); }, QN_STS_FAILURE);
        const QNStatus closed = m_container->closeStream();
        if (status == QN_STS_SUCCESS) status = closed;
    }
    if (status == QN_STS_SUCCESS) status = temp->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    // Handed over only after the rewind, so the caller gets either a complete blob positioned at
    // its start or null.
    stream = std::move(temp);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
