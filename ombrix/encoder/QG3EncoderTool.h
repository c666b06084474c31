#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KeyProvider.h"
#include "QG3CompressionOptions.h"
#include "QG3FormatTypes.h"
#include "QG3ImageInfo.h"
#include "QG3Version.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3MetadataAdderDelegate;
class QG3MetadataDesc;
class QG3MetadataSupport;
class QG3PacketWriter;
class QNIPixel;
class QNLock;
class QNIImageStage;
class QNIOStreamInf;

// Encodes an image stage into a new QG3 or QG4 file: version block, header packet and the
// planeset packet with the plane data of the encode pipe and the optimisation.
class QG3EncoderTool : public QG3CompressionOptions {
public:
    QG3EncoderTool();
    ~QG3EncoderTool() override;

    // The source is retained until the tool is destroyed; threads below 1 take the default.
    QNStatus initialize(QNIImageStage* source, const QuantizationInfo* quantization,
                        QNIProgressDelegate* progress, QNIInterruptDelegate* interrupt,
                        int threads);
    QNStatus initialize(QNIImageStage* source, QNIProgressDelegate* progress,
                        QNIInterruptDelegate* interrupt, int threads) {
        return initialize(source, nullptr, progress, interrupt, threads);
    }

    // The scheduler's default thread count, asked once per process.
    static int getDefaultNumThreads();
    int getNumThreads() const { return m_threads; }
    // The bytes of coded planes a two-pass encode may keep from its first pass for its second;
    // 0 (the default) codes the second pass again.
    void setKeptPlaneBudget(uint64_t bytes) { m_keptPlaneBudget = bytes; }
    uint64_t getKeptPlaneBudget() const { return m_keptPlaneBudget; }
    // Makes a target size the size of the whole file: the packets before the plane data, the
    // georeferencing packet and `bytesAfterPlanes` (the caller's metadata packets written after
    // the planes, whole: see metadataPacketSize) count against it.
    void setFileTarget(int64_t bytesAfterPlanes) { m_bytesAfterPlanes = bytesAfterPlanes; }
    // The bytes of a metadata packet with a body of `body` bytes.
    static int64_t metadataPacketSize(const QG3MetadataDesc& desc, int64_t body);

    uint8_t getDefaultNLev() const;
    uint8_t getMaxNLev() const;
    uint8_t getNLev() const;
    bool setNLev(uint8_t levels);

    bool setSubblockSize(uint16_t size) override;
    uint16_t getMaxSubblockSize() const override;

    void getDefaultColorSettings(QG3ColorSpace& image, QG3ColorSpace& coded,
                                 QG3ColorTransform& transform) const;
    bool setColorSettings(QG3ColorSpace image, QG3ColorSpace coded, QG3ColorTransform transform);
    void getDefaultDynamicRange(int& minimum, int& maximum) const;
    bool setDynamicRange(int minimum, int maximum);

    uint32_t getImageNumber() const { return m_imageNumber; }
    void setImageNumber(uint32_t n);
    bool setStripHeight(unsigned rows);
    static unsigned getDefaultStripHeight() { return 4; }
    bool setBoundaryCondition(uint32_t condition);
    static uint32_t getDefaultBoundaryCondition() { return 0; }
    uint32_t getDomainBits() const;
    bool setTempStream(QNIOStreamInf* stream);
    void setFwdClipping(int& low, int& high) const;
    static uint8_t safeLevels(int minimum, int maximum, int low, int high);
    void enableGeoSupport() { m_geoSupport = true; }
    QNStatus setWriteQG4(bool on) {
        m_qg4 = on;
        return QN_STS_SUCCESS;
    }
    bool getWriteQG4() const { return m_qg4; }
    QG3Version getOutputVersion() const;

    bool setKeyProviderType(KeyProvider::LOCK_TYPE type) {
        m_keyProviderType = type;
        return true;
    }
    KeyProvider::LOCK_TYPE getKeyProviderType() const { return m_keyProviderType; }
    // The whole-image lock, the only kind the tool offers.
    bool setLockTypeImage() {
        m_lockType = 1;
        return true;
    }
    int32_t getlockType() const { return m_lockType; }
    // No lock without a key provider; QN_STS_QG3_OUT_OF_MEMORY.
    QNStatus createLock(QNLock*& lock) const;

    // Queues a metadata packet; the delegate is borrowed until execute returns.
    // QN_STS_QG3_BAD_ARGUMENT for a descriptor already queued.
    QNStatus addMetadata(const QG3MetadataDesc& desc, QG3MetadataAdderDelegate& delegate);
    QNStatus setBackgroundPixel(const QNIPixel& pixel);
    QNStatus setTransparencyPixel(const QNIPixel& pixel);
    const QNIPixel* getBackgroundPixel() const { return m_background.get(); }
    const QNIPixel* getTransparencyPixel() const { return m_transparency.get(); }

    QNStatus execute(QNIOStreamInf& stream, bool writeVersion);
    QNStatus execute(QG3PacketWriter& writer);
    // The bytes of plane data the last execute wrote for each component, by component number
    // (an alpha band is the last).
    const std::vector<uint64_t>& getComponentBytes() const { return m_componentBytes; }

private:
    QNStatus executeInArena(QG3PacketWriter& writer);

    unsigned m_stripHeight = 4;
    int8_t m_shift = 0;
    KeyProvider::LOCK_TYPE m_keyProviderType = KeyProvider::TYPE_NONE;
    int32_t m_lockType = 1;
    uint32_t m_imageNumber = 0;
    QNIImageStage* m_source = nullptr;
    std::unique_ptr<QG3ImageInfo> m_imageInfo;
    int m_clampLow = 0;
    int m_clampHigh = 0;
    uint8_t m_safeLevels = 0;
    std::unique_ptr<QG3MetadataSupport> m_metadata;
    QNIOStreamInf* m_temp = nullptr;
    std::unique_ptr<QNIPixel> m_background;
    std::unique_ptr<QNIPixel> m_transparency;
    bool m_geoSupport = false;
    bool m_qg4 = false;
    int m_threads = 0;
    uint64_t m_keptPlaneBudget = 0;
    // Below 0: the target leaves out the packets (the optimiser's own rule).
    int64_t m_bytesAfterPlanes = -1;
    std::vector<uint64_t> m_componentBytes;
};

}  // namespace Quenlo
