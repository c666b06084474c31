#pragma once

#include <string>

#include "MDChunk.h"

namespace Quenlo {

// The command line of the encoding.
class CmdLineMDChunk : public MDBytesChunk {
public:
    explicit CmdLineMDChunk(int type) : MDBytesChunk(type, 0, false) {}
    // The text and a zero byte.
    CmdLineMDChunk(int type, const std::string& text);
};

}  // namespace Quenlo
