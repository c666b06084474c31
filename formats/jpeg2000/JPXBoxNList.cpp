/*
 * Stores a list of 32-bit numbers and moves it to and from a box payload, one after another with
 * no count in front.
 */
#include "JPXBoxNList.h"

#include "QNUtilException.h"

namespace Quenlo {

void JPXBoxNList::addNumber(unsigned int number) {
    try {
        m_numbers.push_back(number);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

QNStatus JPXBoxNList::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    J2KKit::J2KOutputBox box;
    if (!openOutput(box, J2KKit::boxType("nlst"), target, parent)) return QN_STS_FAILURE;
    for (uint32_t n : m_numbers) box.write(n);
    return closeOutput(box);
}

QNStatus JPXBoxNList::read(J2KKit::J2KInputBox* box) {
    uint8_t b[4];
    // A 10-byte payload gives two numbers and leaves its last 2 bytes unread.
    while (box->get_remaining_bytes() >= 4 && box->read(b, 4) == 4) {
        // Big-endian: 0 0 1 2 gives 258. Numbers are appended to those already held.
        addNumber(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
