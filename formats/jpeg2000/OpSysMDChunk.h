/*
 * Gives a byte chunk a type chosen by the caller and a zero flag.
 */
#pragma once

#include "MDChunk.h"

namespace Quenlo {

// Operating-system bytes.
class OpSysMDChunk : public MDBytesChunk {
public:
    explicit OpSysMDChunk(int type) : MDBytesChunk(type, 0, false) {}
};

}  // namespace Quenlo
