#pragma once

#include "QNIOverrideDelegatesData.h"

namespace Quenlo {

// Keeps the stage's own progress and interrupt delegates instead of its previous stage's.
template <class Base>
class QNIOverrideDelegates : public Base, protected QNIOverrideDelegatesData {
public:
    using Base::Base;

    void setProgressDelegate(QNIProgressDelegate* delegate) override {
        m_progressDelegate = delegate;
    }
    QNIProgressDelegate* getProgressDelegate() const override { return m_progressDelegate; }
    void setInterruptDelegate(QNIInterruptDelegate* delegate) override {
        m_interruptDelegate = delegate;
    }
    QNIInterruptDelegate* getInterruptDelegate() const override { return m_interruptDelegate; }
};

}  // namespace Quenlo
