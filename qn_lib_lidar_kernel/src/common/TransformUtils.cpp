/*
 * Splits a transform number into a codec family and a wavelet kind and answers questions about
 * both. isWavelet holds the table of accepted numbers; checkedKind tests against it before any
 * other classifier uses the kind, so a number outside the table throws instead of being
 * classified.
 */
#include "TransformUtils.h"

#include "Error.h"

namespace Quenlo {

namespace {

[[noreturn]] void badType() { throw QN_ERROR(-1)("bad transform type"); }

uint32_t checkedKind(uint32_t type) {
    if (!TransformUtils::isWavelet(type)) badType();
    // 73 gives 72 % 20 + 1 = 13, the same kind as 13 and 93.
    return (type - 1) % 20 + 1;
}

}  // namespace

bool TransformUtils::isWavelet(uint32_t type) {
    if (type == 0 || type > 93) return false;
    const uint32_t family = (type - 1) / 20;
    // Numbers 21 to 60 fall in families 1 and 2, which the table leaves out.
    if (family != 0 && family != 3 && family != 4) return false;
    switch ((type - 1) % 20 + 1) {
        case 1:
        case 3:
        case 10:
        case 11:
        case 13:
            return true;
        default:
            return false;
    }
}

bool TransformUtils::isMQ(uint32_t type) { return checkedKind(type) == type; }
// 73 has kind 13, and 13 + 60 = 73 makes it GZ; a valid number matches just one of the three
// offsets.
bool TransformUtils::isGZ(uint32_t type) { return checkedKind(type) + 60 == type; }
bool TransformUtils::isAC(uint32_t type) { return checkedKind(type) + 80 == type; }
bool TransformUtils::isInteger(uint32_t type) { return !isGZ(type); }
bool TransformUtils::isFloatingPoint(uint32_t type) { return isGZ(type); }
uint32_t TransformUtils::getKind(uint32_t type) { return checkedKind(type); }

int TransformUtils::getHeadroom(uint32_t type) {
    switch (checkedKind(type)) {
        case 1:
        case 11:
            return 3;
        case 3:
        case 13:
            return 6;
        default:
            return 0;
    }
}

int TransformUtils::getPadding(uint32_t type) {
    const uint32_t kind = checkedKind(type);
    return kind == 3 || kind == 13 ? 2 : 1;
}

}  // namespace Quenlo
