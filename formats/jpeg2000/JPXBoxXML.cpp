/*
 * Copies XML in as raw bytes and writes or reads them as the whole payload of one box. Nothing
 * here parses the XML or checks its encoding.
 */
#include "JPXBoxXML.h"

#include <cstring>

#include "J2KUtils.h"
#include "QNUtilException.h"

namespace Quenlo {

void JPXBoxXML::setXML(const unsigned char* bytes, unsigned int count) {
    try {
        m_xml.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

// The text must not be null. strlen leaves the terminating zero out, so it is neither stored nor
// written.
void JPXBoxXML::setXML(const char* text) {
    setXML(reinterpret_cast<const unsigned char*>(text), unsigned(std::strlen(text)));
}

// Callers must go by count, because the bytes need not end in a zero.
void JPXBoxXML::getXML(const unsigned char*& bytes, unsigned int& count) const {
    bytes = m_xml.data();
    count = unsigned(m_xml.size());
}

QNStatus JPXBoxXML::write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) {
    J2KKit::J2KOutputBox box;
    if (!openOutput(box, J2KKit::boxType("xml "), target, parent)) return QN_STS_FAILURE;
    box.write(m_xml.data(), int(m_xml.size()));
    return closeOutput(box);
}

QNStatus JPXBoxXML::read(J2KKit::J2KInputBox* box) { return J2KUtils::readBoxBytes(*box, m_xml); }

}  // namespace Quenlo
