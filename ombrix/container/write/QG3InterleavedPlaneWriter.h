#pragma once

#include <cstdint>

#include "QG3FilePlaneWriter.h"

namespace Quenlo {

// Writes the interleaved planeset style: each record's code, then its data, on one stream.
class QG3InterleavedPlaneWriter : public QG3FilePlaneWriter {
public:
    // Null when an allocation fails.
    static QG3InterleavedPlaneWriter* create(QG3PlanesetOrder order, QNIOStreamInf& stream,
                                             bool mseStored, uint8_t keyIdWidth, QNLock* lock);

    // Redoes the stream set-up of create; QN_STS_QG3_OUT_OF_MEMORY when it fails.
    QNStatus init();

    // Only the current minor version is written: QN_STS_QG3_BAD_ARGUMENT for any other.
    QNStatus writeBegin() override;
    QNStatus writeEnd() override;

private:
    using QG3FilePlaneWriter::QG3FilePlaneWriter;
};

}  // namespace Quenlo
