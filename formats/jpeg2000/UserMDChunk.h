#pragma once

#include "MDChunk.h"

namespace Quenlo {

// User text.
class UserMDChunk : public MDBytesChunk {
public:
    explicit UserMDChunk(int type) : MDBytesChunk(type, 0, false) {}
    // The whole file becomes the payload; throws QNUtilException 50980, 50981 or 8.
    UserMDChunk(int type, const char* path);
};

}  // namespace Quenlo
