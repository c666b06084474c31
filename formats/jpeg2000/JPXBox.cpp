/*
 * Routes each box to its destination and turns the outcome of closing into a status; a given
 * target takes precedence, and the parent is used only without one.
 */
#include "JPXBox.h"

#include "J2KStatus.h"

namespace Quenlo {

bool JPXBox::openOutput(J2KKit::J2KOutputBox& box, uint32_t type, J2KKit::J2KFamilyTarget* target,
                        J2KKit::J2KOutputBox* parent) {
    return target != nullptr ? box.open(target, type) : box.open(parent, type);
}

QNStatus JPXBox::closeOutput(J2KKit::J2KOutputBox& box) {
    return box.close() ? QN_STS_SUCCESS : QN_STS_J2K_ERROR_READING_METADATA;
}

}  // namespace Quenlo
