#pragma once

#include <cstdint>

#include "QG3FilePlaneReader.h"

namespace Quenlo {

// Reads the interleaved planeset style, where each record's data follows its length code.
// Buffer s serves subband s; indexing runs without buffers and skips data by relative seeks.
class QG3InterleavedPlaneReader : public QG3FilePlaneReader {
public:
    // Null when an allocation fails.
    static QG3InterleavedPlaneReader* create2(const QG3ImageInfo& info,
                                              const QG3PlanesetPacket& planeset,
                                              QNIOStreamInf& stream, bool ownsStream,
                                              bool mseStored, uint8_t keyIdWidth, bool keepOpen,
                                              bool useStreamBuffers);

    QNStatus readPlanesFromSubblock(const QG3PlaneOffset& offset, const QG3PlaneDesc& first,
                                    const QG3ComponentSet& components,
                                    QG3SubblockData& data) override;
    QNStatus readAllPlaneLengths(QG3FilePlaneStore& store, int64_t dataPosition) override;
    // The interleaved style has no forward scan: QN_STS_QG3_STATUS_INVALID.
    QNStatus advanceToSubblock(const QG3PlaneDesc& start, int64_t codePosition,
                               int64_t dataPosition, uint32_t target, QG3PlaneDesc& found,
                               int64_t& foundCodePosition, int64_t& foundDataPosition) override;

private:
    using QG3FilePlaneReader::QG3FilePlaneReader;
};

}  // namespace Quenlo
