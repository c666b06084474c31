#pragma once

#include <vector>

#include "JPXBox.h"

namespace Quenlo {

// An "asoc" box: a first box and the boxes associated with it, all owned.
class JPXBoxAssoc : public JPXBox {
public:
    JPXBoxAssoc() : JPXBox(JPX_BOX_ASSOC) {}
    ~JPXBoxAssoc() override;

    void setFirst(JPXBox* box);
    JPXBox* getFirst() const { return m_first; }
    void addAssoc(JPXBox* box);
    unsigned int getNumAssoc() const { return unsigned(m_assoc.size()); }
    JPXBox* getAssoc(unsigned int i) const { return m_assoc[i]; }

    // The first box, then each associated one, inside one "asoc" box; nulls are passed over.
    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    // Associations are built by the reader source from their sub-boxes: 6.
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    JPXBox* m_first = nullptr;
    std::vector<JPXBox*> m_assoc;
};

}  // namespace Quenlo
