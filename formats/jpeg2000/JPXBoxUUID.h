#pragma once

#include <vector>

#include "JPXBox.h"

namespace Quenlo {

// A "uuid" box: 16 bytes of UUID, then the data.
class JPXBoxUUID : public JPXBox {
public:
    JPXBoxUUID() : JPXBox(JPX_BOX_UUID) {}

    void setData(const unsigned char* uuid, const unsigned char* data, unsigned int length);
    // uuid is null when none was set or read.
    void getData(const unsigned char*& uuid, const unsigned char*& data,
                 unsigned int& length) const;

    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    std::vector<unsigned char> m_uuid;
    std::vector<unsigned char> m_data;
};

}  // namespace Quenlo
