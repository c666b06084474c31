#pragma once

namespace Quenlo {

// Selectivity of a stage built on QNIOverrideIsSelective.
class QNIOverrideIsSelectiveData {
public:
    void setIsSelective(bool selective) { m_selective = selective; }

protected:
    bool m_selective = true;
};

}  // namespace Quenlo
