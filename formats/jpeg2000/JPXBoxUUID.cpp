/*
 * Keeps an identifier and its data in two vectors and joins them into one box payload, identifier
 * first. Reading splits the payload again at byte 16, and getData lends out both parts without
 * copying.
 */
#include "JPXBoxUUID.h"

#include "J2KStatus.h"
#include "J2KUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

void JPXBoxUUID::setData(const unsigned char* uuid, const unsigned char* data,
                         unsigned int length) {
    try {
        // The caller must supply 16 readable bytes here, whatever length says, since length covers
        // the data alone.
        m_uuid.assign(uuid, uuid + 16);
        m_data.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

void JPXBoxUUID::getData(const unsigned char*& uuid, const unsigned char*& data,
                         unsigned int& length) const {
    // These pointers borrow the vectors' memory, so a later setData or read can invalidate them.
    uuid = m_uuid.empty() ? nullptr : m_uuid.data();
    data = m_data.data();
    length = unsigned(m_data.size());
}

QNStatus JPXBoxUUID::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    J2KKit::J2KOutputBox box;
    if (!openOutput(box, J2KKit::boxType("uuid"), target, parent)) return QN_STS_FAILURE;
    box.write(m_uuid.data(), int(m_uuid.size()));
    box.write(m_data.data(), int(m_data.size()));
    return closeOutput(box);
}

QNStatus JPXBoxUUID::read(J2KKit::J2KInputBox* box) {
    std::vector<unsigned char> bytes;
    const QNStatus status = J2KUtils::readBoxBytes(*box, bytes);
    if (status != QN_STS_SUCCESS) return status;
    // Guards the split below: 15 bytes are a fault, 16 give empty data, and 20 give 4 bytes of
    // data.
    if (bytes.size() < 16) return J2KUtils::boxFault(J2KKit::boxType("uuid"));
    return qnUtilGuarded(
        [&] {
            m_uuid.assign(bytes.begin(), bytes.begin() + 16);
            m_data.assign(bytes.begin() + 16, bytes.end());
            return QN_STS_SUCCESS;
        },
        QN_STS_J2K_INTERNAL_ERROR);
}

}  // namespace Quenlo
