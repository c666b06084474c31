/*
 * Declares a holder for XML kept as plain bytes, filled from a buffer, a C string or a box.
 */
#pragma once

#include <vector>

#include "JPXBox.h"

namespace Quenlo {

// An "xml " box: the XML bytes.
class JPXBoxXML : public JPXBox {
public:
    JPXBoxXML() : JPXBox(JPX_BOX_XML) {}

    void setXML(const unsigned char* bytes, unsigned int count);
    void setXML(const char* text);
    // Lends the stored bytes; a later setXML or read can invalidate the pointer.
    void getXML(const unsigned char*& bytes, unsigned int& count) const;

    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    std::vector<unsigned char> m_xml;
};

}  // namespace Quenlo
