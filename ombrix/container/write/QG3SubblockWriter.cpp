#include "QG3SubblockWriter.h"

#include "QG3PlaneDesc.h"
#include "QG3PlaneWriter.h"
#include "QG3SubblockData.h"

namespace Quenlo {

QNStatus QG3SubblockWriter::writeSubblock(QG3PlaneWriter& writer, const QG3SubblockData& data) {
    for (uint16_t band = 0; band < data.getNumBands(); ++band) {
        for (uint8_t plane = 0; plane < QG3SubblockData::kPlanes; ++plane) {
            // The writer may encipher the bytes in place and set the key id; the slot belongs
            // to the caller's subblock, which is written once.
            QG3PlaneData& slot = const_cast<QG3PlaneData&>(data.getPlane(band, plane));
            QNStatus status;
            if (slot.isPresent()) {
                const QG3PlaneDesc desc(data.getSubband(), data.getSubblockIndex(), band, plane);
                status = writer.writePlane(desc, slot);
            } else {
                status = writer.writeSkippedPlane();
            }
            if (status != 0) return status;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
