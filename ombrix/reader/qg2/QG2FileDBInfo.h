#pragma once

#include <memory>

#include "QG2DBInfo.h"
#include "QNIOStreamInf.h"

namespace Quenlo {

// The database info of a QG2 image read from a stream whose position 0 is the QG2 header.
class QG2FileDBInfo : public QG2DBInfo {
public:
    QG2FileDBInfo(QNIOStreamInf* stream, Encryption* cipher, bool dithered, bool keepOpen,
                  bool cacheBlocks);
    ~QG2FileDBInfo() override;

    // Reads the header and every subband and block header.
    QNStatus init();
    QNStatus openStream() override;
    QNStatus closeStream() override;
    QG2DBInfo* clone() override;
    // The metadata offset of the header at the stream's position (0: none).
    static QNStatus getMetadataOffset(QNIOStreamInf& stream, uint32_t& offset);

    QNIOStreamInf* getStream() const { return m_stream; }
    uint32_t getMetadataOffset() const { return m_metadataOffset; }

private:
    QNIOStreamInf* m_stream;
    std::unique_ptr<QNIOStreamInf> m_ownedStream;  // m_stream when the database made it
    bool m_keepOpen;
    bool m_cacheBlocks;
    uint32_t m_metadataOffset = 0;
};

}  // namespace Quenlo
