#pragma once

#include <cstdint>

#include "QG2HuffmanCache.h"
#include "QG2RestartList.h"
#include "QNIGeomRect.h"
#include "QNStatus.h"

namespace Quenlo {

class QG2DBInfo;
class QG2Subband;
class QNIInterruptDelegate;
class QNISceneBuffer;

// Decodes one rectangle of a QG2 image at one level, strip by strip. Each strip builds the
// synthesis tree of its rectangle, takes over the coefficients it shares with the previous
// strip, decodes the rest (records continue where the previous strip stopped), synthesises and
// converts the planes into the caller's buffer.
class QG2Decoder {
public:
    using Rect = QNIGeomRect<int, true>;

    // database: the reader stage's current database info, not owned.
    QG2Decoder(QG2DBInfo* const& database, QNIInterruptDelegate* interrupt);
    virtual ~QG2Decoder();
    QG2Decoder(const QG2Decoder&) = delete;
    QG2Decoder& operator=(const QG2Decoder&) = delete;

    QNStatus initialize();
    QNStatus begin(const Rect& rect, int8_t level, uint32_t stripHeight);
    // The next strip into the first rows of buffer.
    QNStatus decodeStrip(QNISceneBuffer& buffer);
    QNStatus end();

    // Floating-point planes (Y, or Y I Q, or Y I Q K) into the buffer's samples.
    QNStatus extractFromYIQFloats(QNISceneBuffer& buffer, uint32_t width, uint32_t height,
                                  float* const* planes) const;
    QNStatus calcSceneRect();
    Rect getStripRect(uint32_t index) const;

    uint32_t getNumStrips() const { return m_numStrips; }
    uint32_t getStripIndex() const { return m_stripIndex; }
    const Rect& getClippedRect() const { return m_clipped; }
    const QG2RestartList& getRestartList() const { return m_restarts; }

private:
    void decodeStripRect(const Rect& strip, QNISceneBuffer& buffer, QNStatus& status);
    void deleteTrees();

    uint32_t m_stripIndex = 0;
    uint32_t m_numStrips = 0;
    uint32_t m_stripHeight = 0;
    QNIInterruptDelegate* m_interrupt;
    int8_t m_level = 0;
    Rect m_rect{0, 1, -1, 0};
    QG2RestartList m_restarts;
    QG2HuffmanCache m_decoders;  // across the strips of one decode
    QG2Subband* m_current = nullptr;
    // Whether m_current was synthesized whole, so its merged rows may serve the next strip.
    bool m_synthesized = false;
    QG2Subband* m_next = nullptr;
    QG2Subband* m_overlap = nullptr;
    Rect m_clipped{0, 1, -1, 0};
    QG2DBInfo* const& m_database;
    bool m_decoding = false;
};

}  // namespace Quenlo
