#pragma once

#include <cstdint>
#include <memory>

#include "QG3MemoryModel.h"
#include "QG3PlaneSource.h"

namespace Quenlo {

class QG3FilePlaneStoreClient;
class QG3FileSimpleContainer;
class QG3FileSimpleImageSource;

// The plane source of an image of a file container. Its memory model comes from the caller,
// the QN_QG3_MEMORY_MODEL environment variable and an estimate of the full table's size; the
// partial model needs a data-first planeset in pipe order. Clients read through their own
// clones of the file stream, buffered when QG3_USE_STREAM_BUFFERS is set.
class QG3FileSimplePlaneSource : public QG3PlaneSource {
public:
    // Estimates above this many bytes choose the partial model.
    static constexpr int64_t kPartialThreshold = 0xFFFFFFF;

    QG3FileSimplePlaneSource(const QG3FileSimpleImageSource& imageSource, QG3MemoryModel model);
    ~QG3FileSimplePlaneSource() override;

    // Indexes the planeset. QN_STS_QG3_IO when the stream cannot be cloned,
    // QN_STS_QG3_FORMAT for a planeset style without a reader.
    QNStatus initialize() override;
    QG3PlaneStoreClient* createPlaneStoreClient() override;
    QG3FilePlaneStoreClient* createFilePlaneStoreClient();

    const QG3FileSimpleImageSource& getFileSimpleImageSource() const { return m_file; }
    const QG3FilePlaneStore* getFilePlaneStore() const { return m_fileStore.get(); }
    QG3MemoryModel getMemoryModel() const { return m_model; }

    // The estimated bytes of a full table for the image.
    static QNStatus getMemoryUsageForFullTable(const QG3FileSimpleContainer& container,
                                               uint32_t imageNumber, int64_t& bytes);
    static int64_t getMemoryUsageForFullTable(const QG3ImageInfo& info,
                                              const QG3PlanesetPacket& planeset);

    // Tests only: lowers the threshold so that small files take the partial model; a negative
    // value restores the product's.
    static void setPartialThresholdForTesting(int64_t bytes);

private:
    void initializeMemoryModel();

    const QG3FileSimpleImageSource& m_file;
    std::unique_ptr<QG3FilePlaneStore> m_fileStore;
    QG3MemoryModel m_model;
};

}  // namespace Quenlo
