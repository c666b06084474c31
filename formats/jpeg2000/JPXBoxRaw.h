#pragma once

#include "JPXBox.h"

namespace Quenlo {

class QNIOStreamInf;

// Complete boxes copied as they are from a stream (borrowed): one box, or every box up to the
// stream's end.
class JPXBoxRaw : public JPXBox {
public:
    JPXBoxRaw() : JPXBox(JPX_BOX_RAW) {}

    void setData(QNIOStreamInf* stream, bool singleBox) {
        m_stream = stream;
        m_singleBox = singleBox;
    }

    // A payload the stream does not hold whole, or of 4 GiB or more, gives 50910 and writes
    // nothing of that box.
    QNStatus write(J2KKit::J2KFamilyTarget* target, J2KKit::J2KOutputBox* parent) override;
    QNStatus read(J2KKit::J2KInputBox* box) override;

private:
    QNIOStreamInf* m_stream = nullptr;
    bool m_singleBox = true;
};

}  // namespace Quenlo
