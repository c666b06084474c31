#pragma once

#include "OmbrixSingleImageReaderBase.h"
#include "QNIGeomRect.h"

namespace Quenlo {

class Encryption;
class QG2DBInfo;
class QG2Decoder;
class QNFileSpec;

// The stage of one QG2 image: a QG2 file, or a QG2 image embedded in a QG3 container. It reads
// the image's classical metadata block, describes the image from the QG2 database, unlocks
// password-locked content through the key-provider registry and decodes strips with the QG2
// decoder, which is made on the first read and kept.
class QG2ImageReader : public OmbrixSingleImageReaderBase {
public:
    static QG2ImageReader* create();

    QNStatus initialize(const QNFileSpec& path, bool useWorldFile, OmbrixMemoryUsage memoryUsage,
                        OmbrixStreamUsage streamUsage);
    // Over a caller's stream, which stays the caller's.
    QNStatus initialize(QNIOStreamInf* stream, QNIOStreamInf* worldFileStream,
                        OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage);
    // The opening proper; an owned stream is closed when the stage goes, whatever the outcome.
    QNStatus protectedInit(OmbrixImageStageManager* manager, QNIOStreamInf* stream, bool ownsStream,
                           QNIOStreamInf* worldFileStream, OmbrixMemoryUsage memoryUsage,
                           OmbrixStreamUsage streamUsage);

    uint8_t getNumLevels() const override;
    bool isLocked() const override { return m_locked; }
    // QG2 decoding is single-threaded: the limit is ignored.
    void setMaxWorkerThreads(int) override {}
    int getMaxWorkerThreads() const override { return 1; }
    bool isDithered() const { return m_dithered; }

    // The database's support rectangle and level of a scene.
    QNStatus getSupport(const QNIScene& scene, QNIGeomRect<int, true>& support, int& level) const;
    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    const char* getSourceName() const override;

protected:
    QG2ImageReader();
    ~QG2ImageReader() override;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus loadMetadata();
    QNStatus describeImage(QNIOStreamInf* worldFileStream);
    // One attempt to set the cipher to the image's content key from the registered provider.
    QNStatus unlock();

    QG2DBInfo* m_database = nullptr;
    Encryption* m_cipher = nullptr;
    bool m_dithered = true;
    bool m_locked = false;
    QG2Decoder* m_decoder = nullptr;
    QNIOStreamInf* m_stream = nullptr;
    QNIOStreamPtr m_ownedStream;  // m_stream when the stage owns it
};

}  // namespace Quenlo
