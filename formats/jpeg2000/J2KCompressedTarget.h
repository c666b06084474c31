#pragma once

#include "J2KByteTarget.h"

namespace Quenlo {

class QNIOStreamInf;

// The kit's byte target over one of our streams, which stays the caller's.
class J2KCompressedTarget : public J2KKit::J2KByteTarget {
public:
    explicit J2KCompressedTarget(QNIOStreamInf* stream) : m_stream(stream) {}

    bool close() override { return true; }
    bool start_rewrite(int64_t backtrack) override;
    bool end_rewrite() override;
    bool write(const uint8_t* data, int count) override;
    void set_target_size(int64_t) override {}

private:
    QNIOStreamInf* m_stream;
    int64_t m_rewritePos = -1;
};

}  // namespace Quenlo
