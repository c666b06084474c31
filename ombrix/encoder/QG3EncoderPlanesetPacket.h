#pragma once

#include "QG3PlanesetPacket.h"

namespace Quenlo {

class EncodePipe;

// The planeset packet of a new file: its plane data comes from the passes of the encode pipe.
class QG3EncoderPlanesetPacket : public QG3PlanesetPacket {
public:
    // Both borrowed.
    QG3EncoderPlanesetPacket(const QG3PacketType& type, EncodePipe& pipe, QG3PlaneWriter& writer);

    QNStatus writePlanes(int64_t position) override;

private:
    EncodePipe& m_pipe;
};

}  // namespace Quenlo
