#pragma once

#include <string>

#include "JPXBox.h"

namespace Quenlo {

// A "lbl " box: a text.
class JPXBoxLabel : public JPXBox {
public:
    JPXBoxLabel() : JPXBox(JPX_BOX_LABEL) {}

    void setLabel(const char* text);
    // Null when no label was set or read.
    const char* getLabel() const { return m_set ? m_label.c_str() : nullptr; }

    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    std::string m_label;
    bool m_set = false;
};

}  // namespace Quenlo
