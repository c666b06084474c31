/*
 * Keeps a text plus a flag that tells an empty label from none, and carries it as a box payload
 * without a terminator. Writing sends the stored bytes as they are; reading takes the whole
 * payload and cuts it at the first zero.
 */
#include "JPXBoxLabel.h"

#include <algorithm>

#include "J2KStatus.h"
#include "J2KUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

void JPXBoxLabel::setLabel(const char* text) {
    try {
        m_label = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    // Changed only once the copy has succeeded; null clears the label, while "" counts as set.
    m_set = text != nullptr;
}

QNStatus JPXBoxLabel::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    J2KKit::J2KOutputBox box;
    if (!openOutput(box, J2KKit::boxType("lbl "), target, parent)) return QN_STS_FAILURE;
    box.write(reinterpret_cast<const uint8_t*>(m_label.data()), int(m_label.size()));
    return closeOutput(box);
}

QNStatus JPXBoxLabel::read(J2KKit::J2KInputBox* box) {
    std::vector<unsigned char> bytes;
    const QNStatus status = J2KUtils::readBoxBytes(*box, bytes);
    if (status != QN_STS_SUCCESS) return status;
    // Payload bytes 65 66 0 67 give the label "AB".
    return qnUtilGuarded(
        [&] {
            // The text ends at its first zero, as a C string would.
            m_label.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
            m_set = true;
            return QN_STS_SUCCESS;
        },
        QN_STS_J2K_INTERNAL_ERROR);
}

}  // namespace Quenlo
