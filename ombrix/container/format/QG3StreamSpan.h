#pragma once

#include <cstdint>

namespace Quenlo {

class QNIOStreamInf;

// What a stream still holds past its position, so that lengths read from a file are checked
// before anything of that size is allocated.
class QG3StreamSpan {
public:
    QG3StreamSpan() = delete;

    // The bytes from the position to the end; false when a position or a seek fails. The
    // position is kept.
    static bool remaining(QNIOStreamInf& stream, int64_t& bytes);
};

}  // namespace Quenlo
