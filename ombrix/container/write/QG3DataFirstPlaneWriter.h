#pragma once

#include <cstdint>

#include "QG3FilePlaneWriter.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

// Writes the data-first planeset style: the data of every record to the planeset's stream, the
// length codes to a temporary stream that writeEnd appends as the code section.
class QG3DataFirstPlaneWriter : public QG3FilePlaneWriter {
public:
    // Takes `tempStream` (borrowed) or opens one of its own. Null when an allocation fails or no
    // temporary stream can be had.
    static QG3DataFirstPlaneWriter* create(QG3PlanesetOrder order, QNIOStreamInf& stream,
                                           QNIOStreamInf* tempStream, bool mseStored,
                                           uint8_t keyIdWidth, QNLock* lock);
    // Closes a temporary stream of its own, or puts a borrowed one back where it was taken.
    ~QG3DataFirstPlaneWriter() override;

    // Redoes the stream set-up of create; QN_STS_QG3_OUT_OF_MEMORY when it fails.
    QNStatus init();

    // Only the current minor version is written: QN_STS_QG3_BAD_ARGUMENT for any other.
    QNStatus writeBegin() override;
    QNStatus writeEnd() override;

private:
    QG3DataFirstPlaneWriter(QG3PlanesetOrder order, QNIOStreamInf& stream, bool mseStored,
                            uint8_t keyIdWidth, QNLock* lock);

    QNIOStreamInf* m_temp = nullptr;
    QNIOStreamPtr m_ownedTemp;  // m_temp when the writer made it
    int64_t m_tempStart = 0;
};

}  // namespace Quenlo
