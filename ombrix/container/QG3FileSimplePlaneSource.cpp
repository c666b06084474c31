/*
 * Sets up the plane index of one image in a file and makes clients that read through it.
 * initialize loads the base state, settles the memory model, builds the store and fills it through
 * a temporary reader on a cloned stream. The model comes from the caller, the environment or a
 * size estimate compared with a process-wide threshold. Clients can be made once the store exists;
 * each gets its own clone and reader but shares the store.
 */
#include "QG3FileSimplePlaneSource.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QG3FilePlaneReader.h"
#include "QG3FilePlaneStore.h"
#include "QG3FilePlaneStoreClient.h"
#include "QG3FileSimpleContainer.h"
#include "QG3FileSimpleImageSource.h"
#include "QG3HeaderPacket.h"
#include "QG3PlanesetPacket.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QNIOStreamUtils.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {
std::atomic<int64_t> g_threshold{QG3FileSimplePlaneSource::kPartialThreshold};
}

void QG3FileSimplePlaneSource::setPartialThresholdForTesting(int64_t bytes) {
    // A negative value restores the default, while 0 is kept and makes every positive estimate
    // choose the partial table.
    g_threshold = bytes < 0 ? kPartialThreshold : bytes;
}

QG3FileSimplePlaneSource::QG3FileSimplePlaneSource(const QG3FileSimpleImageSource& imageSource,
                                                   QG3MemoryModel model)
    : QG3PlaneSource(imageSource), m_file(imageSource), m_model(model) {}

QG3FileSimplePlaneSource::~QG3FileSimplePlaneSource() = default;

// Estimates the table's bytes from subblocks, bands, planes per band and plane records. With 1000
// subblocks, 4 bands, 16 planes and 40000 records, the product is 512000, the record share 34000,
// and the result 557814 with the fixed addend.
int64_t QG3FileSimplePlaneSource::getMemoryUsageForFullTable(const QG3ImageInfo& info,
                                                             const QG3PlanesetPacket& planeset) {
    const uint64_t t = info.getTotalNumSubblocks();
    const uint64_t b = info.getNumBands();
    const uint64_t p = info.getPlanesPerBand();
    const double product = double(t * b * p) * 8.0;
    // Zero bands would divide by zero, so the record share is then 0.
    const double perBand = b != 0 ? double(planeset.getNumPlaneRecords()) * 3.4 / double(b) : 0.0;
    const double sum = product + perBand;
    // Far beyond any threshold; keeps the conversion defined.
    if (!(sum < 9.0e18)) return INT64_MAX;
    return int64_t(sum) + 11814;
}

QNStatus QG3FileSimplePlaneSource::getMemoryUsageForFullTable(
    const QG3FileSimpleContainer& container, uint32_t imageNumber, int64_t& bytes) {
    const auto any = QG3PacketType::ANY_SUBTYPE;
    QG3Packet* packet = nullptr;
    if (QNStatus status = container.db_findSinglePacket(
            QG3PacketType(QG3_PACKET_HEADER, any, any, imageNumber, 255, 255), packet)) {
        return status;
    }
    const QG3HeaderPacket* header = dynamic_cast<const QG3HeaderPacket*>(packet);
    if (QNStatus status = container.db_findSinglePacket(
            QG3PacketType(QG3_PACKET_PLANESET, any, any, imageNumber, 255, 255), packet)) {
        return status;
    }
    const QG3PlanesetPacket* planeset = dynamic_cast<const QG3PlanesetPacket*>(packet);
    // bytes is written only past this check. If both packets are unusable, the message names the
    // planeset.
    if (header == nullptr || header->getImageInfo() == nullptr || planeset == nullptr) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_CONTEXT,
                                        "image %u: no single %s packet in the file", imageNumber,
                                        planeset == nullptr ? "planeset" : "header");
    }
    bytes = getMemoryUsageForFullTable(*header->getImageInfo(), *planeset);
    return QN_STS_SUCCESS;
}

void QG3FileSimplePlaneSource::initializeMemoryModel() {
    const char* value = std::getenv("QN_QG3_MEMORY_MODEL");
    bool estimate = m_model == QG3_MEMORY_MODEL_DEFAULT;
    if (value != nullptr) {
        // These are case-sensitive prefix matches, so "partially" also selects partial. A match
        // overrides the caller's model; any other value leaves it unchanged.
        if (std::strncmp(value, "partial", 6) == 0) {
            m_model = QG3_MEMORY_MODEL_PARTIAL;
            estimate = false;
        } else if (std::strncmp(value, "full", 4) == 0) {
            m_model = QG3_MEMORY_MODEL_FULL;
            estimate = false;
        } else if (std::strncmp(value, "default", 7) == 0) {
            m_model = QG3_MEMORY_MODEL_DEFAULT;
            estimate = true;
        }
    }
    if (estimate || m_model == QG3_MEMORY_MODEL_DEFAULT) {
        // An estimate exactly equal to the threshold still gets the full table.
        m_model = getMemoryUsageForFullTable(*m_info, *m_planeset) > g_threshold.load()
                      ? QG3_MEMORY_MODEL_PARTIAL
                      : QG3_MEMORY_MODEL_FULL;
    }
    // Comes last so that it also overrides a partial model requested by the caller or the
    // environment: partial stays only for pipe order, data-first style and major version 0.
    if (m_model == QG3_MEMORY_MODEL_PARTIAL &&
        (m_planeset->getOrder() != QG3_PLANESET_ORDER_PIPE ||
         m_planeset->getStyle() != QG3_PLANESET_STYLE_DATA_FIRST ||
         m_planeset->getVersionMajor() != 0)) {
        m_model = QG3_MEMORY_MODEL_FULL;
    }
}

QNStatus QG3FileSimplePlaneSource::initialize() {
    const QG3FileSimpleContainer& container = m_file.getFileContainer();
    if (QNStatus status = container.openStream()) return status;
    if (QNStatus status = QG3PlaneSource::initialize()) return status;
    if (QNStatus status = container.closeStream()) return status;
    // Only the two styles have readers: any other cannot be indexed.
    if (m_planeset->getStyle() != QG3_PLANESET_STYLE_DATA_FIRST &&
        m_planeset->getStyle() != QG3_PLANESET_STYLE_INTERLEAVED) {
        return QNUtilStatusData::refuse(QN_STS_QG3_FORMAT, "planeset style %d, may be 0 or 2",
                                        int(m_planeset->getStyle()));
    }
    QNIOStreamPtr clone(container.cloneStream());
    if (clone == nullptr) return QN_STS_QG3_IO;
    // Must precede the store's construction, because the store copies m_model and its initialize
    // rejects the default model.
    initializeMemoryModel();
    m_fileStore.reset(new (std::nothrow) QG3FilePlaneStore(*m_info, m_model));
    if (!m_fileStore) return QN_STS_QG3_OUT_OF_MEMORY;
    // m_store is a plain alias for the base; m_fileStore keeps ownership.
    m_store = m_fileStore.get();
    // The reader owns the clone from the call on, also when it cannot be made.
    std::unique_ptr<QG3FilePlaneReader> reader(QG3FilePlaneReader::create(
        *m_info, *m_planeset, *clone.release(), true, m_info->isMSEStored(),
        m_info->getKeyIdBytes(), container.getKeepOpen(), false));
    // This reader serves the indexing alone and is destroyed on return; clients create their own.
    if (!reader) return QN_STS_QG3_OUT_OF_MEMORY;
    // The index names planes and offsets; the packet goes in front.
    return QNUtilStatusData::within(m_fileStore->initialize(*reader),
                                    "planeset packet of image %u, data at offset %lld",
                                    m_file.getImageNumber(), (long long)m_planeset->getDataStart());
}

QG3PlaneStoreClient* QG3FileSimplePlaneSource::createPlaneStoreClient() {
    return createFilePlaneStoreClient();
}

QG3FilePlaneStoreClient* QG3FileSimplePlaneSource::createFilePlaneStoreClient() {
    if (!m_fileStore) return nullptr;
    QNIOStreamInf* clone = m_file.getFileContainer().cloneStream();
    if (clone == nullptr) return nullptr;
    // Presence alone counts: the variable turns buffers on even when set to "0".
    const bool buffers = std::getenv("QG3_USE_STREAM_BUFFERS") != nullptr;
    QG3FilePlaneReader* reader = QG3FilePlaneReader::create(
        *m_info, *m_planeset, *clone, true, m_info->isMSEStored(), m_info->getKeyIdBytes(),
        m_file.getFileContainer().getKeepOpen(), buffers);
    if (reader == nullptr) return nullptr;
    QNLock* lock = m_security != nullptr ? m_security->getLock() : nullptr;
    try {
        QG3FilePlaneStoreClient* client =
            new (std::nothrow) QG3FilePlaneStoreClient(*m_fileStore, reader, lock);
        // No client was constructed, so nothing else will free the reader.
        if (client == nullptr) delete reader;
        return client;
    } catch (const QNUtilException&) {
        // A constructor that throws never gets its destructor run, so the reader has to be deleted
        // here.
        delete reader;
        return nullptr;
    }
}

}  // namespace Quenlo
