#pragma once

#include <cstdint>

#include "QG3PlaneWriter.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

class QNLock;

// Writes the plane records and skip runs of a planeset in a file, enciphering the planes of a
// locked image on the way. Skipped planes are gathered into one run (across components and
// subblocks) until the next record or writeEnd. The style writers add their headers.
class QG3FilePlaneWriter : public QG3PlaneWriter {
public:
    // Longest run one code holds: 54 value bits beside the two flag bits.
    static constexpr uint64_t kMaxRun = (uint64_t(1) << 54) - 1;

    // The writer of the style (data-first or interleaved); null for another style or when an
    // allocation or the temporary stream fails.
    static QG3FilePlaneWriter* create(QG3PlanesetOrder order, QG3PlanesetStyle style,
                                      QNIOStreamInf& stream, QNIOStreamInf* tempStream,
                                      bool mseStored, uint8_t keyIdWidth, QNLock* lock);

    QG3FilePlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style, uint8_t majorVersion,
                       uint8_t minorVersion, QNIOStreamInf& stream, bool mseStored,
                       uint8_t keyIdWidth, QNLock* lock);
    ~QG3FilePlaneWriter() override;

    QNStatus writeBegin() override;
    QNStatus writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) override;
    QNStatus writeSkippedPlane() override;
    QNStatus writeSkippedPlanes(unsigned long long count) override;
    QNStatus writeEnd() override;

    uint64_t getNumRecords() const { return m_records; }

    // Encodes a planeset length code (64-bit form, two flag bits) into `out`, at most 8 bytes;
    // the byte count.
    static uint32_t encodeCode(uint64_t value, uint8_t flags, uint8_t* out);

protected:
    // Points the two stream writers at their streams (both the planeset's own when codes is
    // null); false when memory runs out.
    bool setStreams(QNIOStreamInf* codes);
    QNStatus writeCode(uint64_t value, uint8_t flags);
    QNStatus flushSkips();

    QNIOStreamInf* m_stream;
    bool m_mseStored;
    uint8_t m_keyIdWidth;
    QNLock* m_lock;
    QNIOStreamWriter<true>* m_dataWriter = nullptr;
    QNIOStreamWriter<true>* m_codeWriter = nullptr;
    int64_t m_start = 0;
    uint64_t m_pendingSkips = 0;
    uint64_t m_records = 0;
};

}  // namespace Quenlo
