#pragma once

namespace Quenlo {

class QNIInterruptDelegate;
class QNIProgressDelegate;

// Delegates of a stage built on QNIOverrideDelegates; borrowed, never deleted.
class QNIOverrideDelegatesData {
protected:
    QNIProgressDelegate* m_progressDelegate = nullptr;
    QNIInterruptDelegate* m_interruptDelegate = nullptr;
};

}  // namespace Quenlo
