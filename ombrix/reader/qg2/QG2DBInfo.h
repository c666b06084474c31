#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QNIGeomRect.h"
#include "QNUtilMutex.h"

namespace Quenlo {

class Encryption;
class QG2SubbandInfo;

// What every QG2 part knows of one image: sizes, levels, bands, virtual support, cipher,
// dithering and the subband infos, which it owns.
class QG2DBInfo {
public:
    QG2DBInfo(Encryption* cipher, bool serialiseDecodes, bool dithered);
    virtual ~QG2DBInfo();
    QG2DBInfo(const QG2DBInfo&) = delete;
    QG2DBInfo& operator=(const QG2DBInfo&) = delete;

    virtual QNStatus beginDecodeX();
    virtual QNStatus endDecodeX();
    virtual QNStatus lockX();
    virtual QNStatus unlockX();
    virtual QG2DBInfo* clone() = 0;
    virtual QNStatus openStream() { return 0; }
    virtual QNStatus closeStream() { return 0; }

    QNStatus init(uint32_t width, uint32_t height, uint32_t levels, uint32_t bands,
                  const uint8_t version[3]);
    QNStatus setSubbandInfo(uint32_t index, QG2SubbandInfo* info);
    void setVirtualSupport(const QNIGeomRect<int, true>& rect, int32_t level);
    void setIsDithered(bool dithered) { m_dithered = dithered; }

    // 8105 above version 1.1.
    static QNStatus checkVersion(const uint8_t version[3]);
    // The scene rectangle at a level mapped into the virtual support (8117 when it does not
    // fit); outRect is the shifted, uncut rectangle.
    QNStatus getRealSupport(const QNIGeomRect<int, true>& scene, int level,
                            QNIGeomRect<int, true>& outRect, int& outLevel) const;
    void getDimsAtScale(int level, uint32_t& width, uint32_t& height) const;
    QNIGeomRect<int, true> getVirtualSupport(int level) const;
    // The part of a child signal that the 9/7 synthesis of rect needs (kx, ky: 1 high-pass);
    // the empty rectangle when the child has no samples.
    static QNIGeomRect<int, true> getChildSupport(const QNIGeomRect<int, true>& rect, int fullWidth,
                                                  int fullHeight, int kx, int ky);
    static void getSubbandSize(uint32_t width, uint32_t height, uint32_t levels, uint32_t index,
                               uint32_t& subbandWidth, uint32_t& subbandHeight);
    static uint64_t getNumRecords(const QNIGeomRect<int, true>& block, uint32_t recordWidth,
                                  uint32_t recordHeight);

    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    uint32_t getNumLevels() const { return m_numLevels; }
    uint32_t getNumBands() const { return m_numBands; }
    uint32_t getNumSubbands() const { return static_cast<uint32_t>(m_subbands.size()); }
    bool hasVirtualSupport() const { return m_hasVirtualSupport; }
    const QNIGeomRect<int, true>& getVirtualSupportRect() const { return m_virtualSupport; }
    int32_t getVirtualLevel() const { return m_virtualLevel; }
    Encryption* getCipher() const { return m_cipher; }
    bool isDithered() const { return m_dithered; }
    const uint8_t* getVersion() const { return m_version; }
    QG2SubbandInfo* getSubbandInfo(uint32_t index) const {
        return index < m_subbands.size() ? m_subbands[index].get() : nullptr;
    }

private:
    struct LevelSupport;
    bool levelSupport(int level, LevelSupport& support) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_numLevels = 0;
    uint32_t m_numBands = 0;
    bool m_hasVirtualSupport = false;
    QNIGeomRect<int, true> m_virtualSupport{0, 1, -1, 0};
    int32_t m_virtualLevel = 0;
    Encryption* m_cipher = nullptr;
    bool m_dithered = false;
    bool m_serialiseDecodes = false;
    uint8_t m_version[3] = {0, 0, 0};
    std::vector<std::unique_ptr<QG2SubbandInfo>> m_subbands;
    QNUtilMutex m_mutex;
};

}  // namespace Quenlo
