#pragma once

#include <memory>
#include <vector>

#include "OmbrixSingleImageReaderBase.h"

namespace Quenlo {

class QG3Container;
class QG3FileSimpleContainer;
class QG3FileSimpleDecoderTool;
class QG3FileSimpleImageSource;
class QG3FileSimplePlaneSource;
class QG3ImageInfo;

// The stage of one QG3 or QG4 image of a container. It describes the image from its header
// and metadata packets and decodes through a decoder tool made, with the plane source, on the
// first read and kept for every later one. It selects bands itself: only the bands a read asks
// for are decoded (with the three colour bands when the stored colour transform needs them),
// straight into the caller's planes.
class QG4SingleImageReader : public OmbrixSingleImageReaderBase {
public:
    static QG4SingleImageReader* create();

    // The opening; the container (borrowed) must outlive the stage.
    QNStatus protectedInit(OmbrixImageStageManager* manager, QG3FileSimpleContainer* container,
                           uint32_t imageNumber, QNIOStreamInf* worldFileStream,
                           OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage);

    uint8_t getNumLevels() const override;
    bool isLocked() const override;
    void setMaxWorkerThreads(int threads) override;
    int getMaxWorkerThreads() const override;
    bool isOptimizable() const;
    uint32_t getBlockSize() const;
    const QG3ImageInfo* getImageInfo() const;
    // Raw bytes over stored bytes per band, in a new array the caller deletes (delete[]); a band
    // with nothing stored has ratio 0. With merge the three colour bands of a colour-transformed
    // image share one ratio.
    QNStatus getPerBandCompressionRatios(bool merge, double*& ratios, unsigned short& count);

    // "xmp", "exif", "iccprofile" and "photoshop" as a new stream the caller closes; any other
    // name gives a null stream and 0. A profile or resource block read from the classical
    // metadata wins over a packet of its kind.
    QNStatus getMetadataBlob(const char* name, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* name) const override;
    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    const char* getSourceName() const override;
    void setProgressDelegate(QNIProgressDelegate* delegate) override;
    void setInterruptDelegate(QNIInterruptDelegate* delegate) override;

protected:
    QG4SingleImageReader();
    // ownBandSelection false leaves band selection to the reader base, which then asks for the
    // whole pixel.
    explicit QG4SingleImageReader(bool ownBandSelection);
    ~QG4SingleImageReader() override;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus loadMetadata();
    QNStatus describeImage(QNIOStreamInf* worldFileStream);
    QNStatus createDecoder();
    void clearBandSelection();
    // The packet sub-type and held blob of a blob name; sub-type 0 for a name not served.
    uint32_t blobSubType(const char* name, const std::vector<uint8_t>*& held) const;

    // Band selection of the read under way: the bands decoded, in increasing order, and for
    // each the first position of the caller's pixel that asks for it (-1: decoded for the colour
    // transform only). Positions asking for a band again get a copy. Empty when the tool serves
    // the caller's pixel directly.
    std::vector<uint16_t> m_decodedBands;
    std::vector<int32_t> m_positions;
    std::vector<std::pair<uint16_t, uint16_t>> m_copies;  // (to position, from position)
    std::vector<unsigned char> m_scratch;
    // Profile and resource blocks taken out of the classical metadata; null when absent.
    std::unique_ptr<std::vector<uint8_t>> m_iccBlob;
    std::unique_ptr<std::vector<uint8_t>> m_photoshopBlob;
    QG3FileSimpleContainer* m_container = nullptr;
    QG3FileSimpleImageSource* m_imageSource = nullptr;
    QG3FileSimplePlaneSource* m_planeSource = nullptr;
    QG3FileSimpleDecoderTool* m_tool = nullptr;
    uint32_t m_imageNumber = 0;
    int m_maxWorkerThreads = -1;
};

}  // namespace Quenlo
