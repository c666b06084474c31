#pragma once

#include <cstdint>

#include "QG3FilePlaneReader.h"

namespace Quenlo {

// Reads the data-first planeset style: the data of all plane records first, then all length
// codes, so that indexing scans only the code section. Buffer 0 serves the codes, buffer s + 1
// the data of subband s.
class QG3DataFirstPlaneReader : public QG3FilePlaneReader {
public:
    // Null when an allocation fails.
    static QG3DataFirstPlaneReader* create2(const QG3ImageInfo& info,
                                            const QG3PlanesetPacket& planeset,
                                            QNIOStreamInf& stream, bool ownsStream, bool mseStored,
                                            uint8_t keyIdWidth, bool keepOpen,
                                            bool useStreamBuffers);
    ~QG3DataFirstPlaneReader() override;

    // Redoes the allocations of create2; QN_STS_QG3_OUT_OF_MEMORY when one fails.
    QNStatus init(bool useStreamBuffers);

    QNStatus readPlanesFromSubblock(const QG3PlaneOffset& offset, const QG3PlaneDesc& first,
                                    const QG3ComponentSet& components,
                                    QG3SubblockData& data) override;
    QNStatus readAllPlaneLengths(QG3FilePlaneStore& store, int64_t dataPosition) override;
    QNStatus advanceToSubblock(const QG3PlaneDesc& start, int64_t codePosition,
                               int64_t dataPosition, uint32_t target, QG3PlaneDesc& found,
                               int64_t& foundCodePosition, int64_t& foundDataPosition) override;

private:
    using QG3FilePlaneReader::QG3FilePlaneReader;

    void freeWork();

    uint32_t* m_lengths = nullptr;
    uint8_t* m_present = nullptr;
    uint8_t* m_raw = nullptr;
};

}  // namespace Quenlo
