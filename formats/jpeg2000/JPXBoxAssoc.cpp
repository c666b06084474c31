/*
 * Nests owned boxes in one association box: write opens the outer box, hands it to each child as
 * parent with a null target, then closes it.
 */
#include "JPXBoxAssoc.h"

#include "QNUtilException.h"

namespace Quenlo {

JPXBoxAssoc::~JPXBoxAssoc() {
    delete m_first;
    for (JPXBox* box : m_assoc) delete box;
}

void JPXBoxAssoc::setFirst(JPXBox* box) {
    // Setting the box already held must not free it.
    if (box != m_first) delete m_first;
    m_first = box;
}

void JPXBoxAssoc::addAssoc(JPXBox* box) {
    try {
        m_assoc.push_back(box);
    } catch (const std::bad_alloc&) {
        // Ownership passes at the call, so a failed push frees the box here.
        delete box;
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

QNStatus JPXBoxAssoc::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    J2KKit::J2KOutputBox box;
    if (!openOutput(box, J2KKit::boxType("asoc"), target, parent)) return QN_STS_FAILURE;
    QNStatus status = QN_STS_SUCCESS;
    if (m_first != nullptr) status = m_first->write(nullptr, &box);
    for (JPXBox* sub : m_assoc) {
        if (status == QN_STS_SUCCESS && sub != nullptr) status = sub->write(nullptr, &box);
    }
    // Closed even after a child failed, but the child's status wins.
    const QNStatus closed = closeOutput(box);
    return status != QN_STS_SUCCESS ? status : closed;
}

QNStatus JPXBoxAssoc::read(J2KKit::J2KInputBox*) { return QN_STS_UNREACHABLE; }

}  // namespace Quenlo
