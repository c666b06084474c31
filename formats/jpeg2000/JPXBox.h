#pragma once

#include "J2KInputBox.h"
#include "J2KOutputBox.h"
#include "QNStatus.h"

namespace Quenlo {

enum JPXBoxType {
    JPX_BOX_XML = 1,
    JPX_BOX_UUID = 2,
    JPX_BOX_LABEL = 3,
    JPX_BOX_NLIST = 4,
    JPX_BOX_ASSOC = 5,
    JPX_BOX_RAW = 6,
};

// A JPX metadata box held in memory. write opens the box on the target when there is one,
// otherwise inside the parent; read fills the object from an opened box.
class JPXBox {
public:
    explicit JPXBox(JPXBoxType type) : m_type(type) {}
    virtual ~JPXBox() = default;
    JPXBox(const JPXBox&) = delete;
    JPXBox& operator=(const JPXBox&) = delete;

    virtual JPXBoxType getType() const { return m_type; }
    virtual QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) = 0;
    virtual QNStatus read(J2KKit::J2KInputBox* box) = 0;

protected:
    // Opens `box` of the type on the target or inside the parent.
    static bool openOutput(J2KKit::J2KOutputBox& box, uint32_t type,
                           J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent);
    // Closes the box; a target that refuses the bytes gives 50910.
    static QNStatus closeOutput(J2KKit::J2KOutputBox& box);

private:
    JPXBoxType m_type;
};

}  // namespace Quenlo
