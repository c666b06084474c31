#pragma once

#include "OmbrixImageReaderInterface.h"
#include "QNIImageFilter.h"

namespace Quenlo {

class OmbrixImageStageManager;
class OmbrixSingleImageReaderBase;
class QG2ImageReader;
class QG4SingleImageReader;
class QNFileSpec;
class QNIMosaicFilter;

// The public reader of Ombrix files of every generation: a plain filter over the one tile's
// reader stage, or over a mosaic of the tiles of a tiled file, with the reader interface on
// top and an optional world file that replaces the georeference.
class OmbrixImageReader : public QNIImageFilter, public OmbrixImageReaderInterface {
public:
    static OmbrixImageReader* create();

    QNStatus initialize(const QNFileSpec& path, bool useWorldFile, OmbrixMemoryUsage memoryUsage,
                        OmbrixStreamUsage streamUsage);
    // The stream must be open and outlive the reader; the world-file stream stays the caller's.
    QNStatus initialize(QNIOStreamInf* stream, QNIOStreamInf* worldFileStream,
                        OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage);

    uint8_t getNumLevels() const override { return m_levels; }
    bool isLocked() const override { return m_locked; }
    void setMaxWorkerThreads(int threads) override;
    int getMaxWorkerThreads() const override;

    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

    OmbrixImageStageManager* getManager() const { return m_manager; }
    QNIMosaicFilter* getMosaicFilter() const { return m_mosaic; }
    QG2ImageReader* getQG2ImageReader() const;
    // The single stage of a QG3 or QG4 file (both read through the QG4 stage).
    QG4SingleImageReader* getQG4ImageReader() const;

protected:
    OmbrixImageReader();
    ~OmbrixImageReader() override;

    QNStatus protectedInit(QNIOStreamInf* worldFileStream, bool deleteImages);

private:
    // The single stage when tile 0 is of the kind.
    OmbrixSingleImageReaderBase* singleOfKind(int32_t kind) const;

    OmbrixImageStageManager* m_manager = nullptr;
    QNIMosaicFilter* m_mosaic = nullptr;
    OmbrixSingleImageReaderBase* m_single = nullptr;
    uint8_t m_levels = 0;
    bool m_locked = false;
};

}  // namespace Quenlo
