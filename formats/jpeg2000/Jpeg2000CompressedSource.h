#pragma once

#include "J2KByteSource.h"

namespace Quenlo {

class QNIOStreamInf;

// The kit's byte source over one of our streams, which stays the caller's.
class Jpeg2000CompressedSource : public J2KKit::J2KByteSource {
public:
    explicit Jpeg2000CompressedSource(QNIOStreamInf* stream) : m_stream(stream) {}

    bool close() override { return true; }
    int get_capabilities() override { return kSequential | kSeekable; }
    int read(uint8_t* buffer, int count) override;
    // False when the stream refuses the position, so a box or codestream read stops there.
    bool seek(int64_t offset) override;
    int64_t get_pos() override;

private:
    QNIOStreamInf* m_stream;
};

}  // namespace Quenlo
