#pragma once

#include "QNIProgressDelegate.h"

namespace Quenlo {

// Maps the progress of one part of a job onto the progress of the whole job: before part k of
// size s_k the caller calls updateScale(s_k), and the wrapped delegate sees the job's progress.
class QNITiledProgressDelegate : public QNIProgressDelegate {
public:
    QNITiledProgressDelegate(QNIProgressDelegate* wrapped, double total)
        : m_wrapped(wrapped), m_total(total) {}
    ~QNITiledProgressDelegate() override = default;

    // Closes the part just finished and opens one of `partSize`.
    void updateScale(double partSize);
    QNStatus setProgressStatus(float fraction) override;

private:
    QNIProgressDelegate* m_wrapped;
    double m_total;
    double m_share = 0.0;
    double m_base = 0.0;
};

}  // namespace Quenlo
