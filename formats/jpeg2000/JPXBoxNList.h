#pragma once

#include <cstdint>
#include <vector>

#include "JPXBox.h"

namespace Quenlo {

// An "nlst" box: entity numbers.
class JPXBoxNList : public JPXBox {
public:
    JPXBoxNList() : JPXBox(JPX_BOX_NLIST) {}

    void addNumber(unsigned int number);
    unsigned int getNumNumbers() const { return unsigned(m_numbers.size()); }
    unsigned int getNumber(unsigned int i) const { return m_numbers[i]; }

    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    // Every complete 4-byte number of the box; always 0.
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    std::vector<uint32_t> m_numbers;
};

}  // namespace Quenlo
