#pragma once

#include <cstdint>
#include <memory>

#include "QNIGeomRect.h"
#include "QNIImageReader.h"

namespace Quenlo {

class DecodeBase;
class PipelinedWaveletDecoder;
class QG3ImageInfo;
class QG3PlaneSource;
class QG3PlaneStoreClient;

// The reader stage of one QG3/QG4 image: works out the part of the stored image and the level
// a read needs, and runs the decode pipeline over its own plane store client strip by strip.
// One read at a time; decoding uses up to the tool's thread count inside each subblock row.
class QG3DecoderTool : public QNIImageReader {
public:
    using Rect = QNIGeomRect<int, true>;

    ~QG3DecoderTool() override;

    // Keeps the plane source, takes the client; a thread count below 1 takes the default.
    // QN_STS_QG3_OUT_OF_MEMORY without a client; QN_STS_QG3_BAD_ARGUMENT for a variant code
    // or boundary condition other than 0; QN_STS_QG3_FP_NEEDS_QUANTIZATION for a float image
    // without quantisation; QN_STS_UNSUPPORTED_COLORSPACE, QN_STS_UNSUPPORTED_DATATYPE.
    QNStatus init(const QG3PlaneSource* planeSource, QG3PlaneStoreClient* client, int numThreads);

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    QNStatus projectToScale(const Rect& rect, int8_t level, Rect& out) const;
    QNStatus getDimsAtLevel(int8_t level, uint32_t& width, uint32_t& height) const;
    const QG3ImageInfo& getImageInfo() const;
    int getNumThreads() const { return m_numThreads; }
    const char* getSourceName() const override;
    // The process-wide default, computed once.
    static int getDefaultNumThreads();

    // For tests and measurements: the decode base and pipelined decoder of the current read.
    const DecodeBase* getDecodeBase() const { return m_decodeBase.get(); }
    const PipelinedWaveletDecoder* getWaveletDecoder() const { return m_decoder.get(); }

protected:
    QG3DecoderTool();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus setupImage();
    void discardRead();

    const QG3PlaneSource* m_planeSource = nullptr;
    std::unique_ptr<QG3PlaneStoreClient> m_client;
    uint8_t m_numLevels = 0;
    std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
    std::unique_ptr<DecodeBase> m_decodeBase;
    Rect m_clip{0, 1, -1, 0};
    Rect m_scene{0, 1, -1, 0};
    int8_t m_sceneLevel = 0;
    int8_t m_decodeLevel = 0;
    Rect m_shiftedScene{0, 1, -1, 0};
    Rect m_relativeClip{0, 1, -1, 0};
    uint32_t m_numStrips = 0;
    uint32_t m_stripCounter = 0;
    int m_numThreads = 1;
};

}  // namespace Quenlo
