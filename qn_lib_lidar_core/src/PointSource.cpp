/*
 * Reads a bounded query of any length into a batch of fixed size. The first points go straight
 * into the caller's batch, and later ones pass through a scratch batch and are merged in, so the
 * result stays spread over the whole query. Progress and cancellation run through the optional
 * delegate.
 */
#include "PointSource.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Quenlo {

// ---- PointSource ----

namespace {

[[noreturn]] void throwCancelled() {
    throw Error(__FILE__, "read", __LINE__, LIDAR_CANCELLED)("operation cancelled.");
}

}  // namespace

size_t PointSource::read(const Bounds& bounds, PointData& data, ProgressDelegate* delegate) const {
    const size_t capacity = data.getNumSamples();
    double fraction = 1;
    if (getNumPoints() != kUnknownCount) {
        const double expected =
            Bounds::overlapFraction(getBounds(), bounds) * double(getNumPoints());
        // With room for 1000 points and 4000 expected, the fraction is 0.25. It can exceed 1 when
        // the batch has room to spare.
        fraction = double(capacity) / expected;
    }
    if (delegate) delegate->setTotal(getTotalWork(bounds, fraction));

    PointInfo layout;
    layout.init(data);
    ObjectPtr<PointIterator> iterator(createIterator(bounds, fraction, layout, delegate));
    size_t total = iterator->getNextPoints(data);
    if (delegate && delegate->getCancelled()) throwCancelled();

    PointData batch;
    batch.init(layout, capacity);
    for (;;) {
        const size_t count = iterator->getNextPoints(batch);
        if (count == 0) break;
        if (delegate && delegate->getCancelled()) throwCancelled();
        // The merge needs the count seen before this batch, so `total` grows only afterwards.
        PointData::merge(data, total, batch, count);
        total += count;
    }
    // `total` counts the points offered, which may exceed those kept.
    return std::min(capacity, total);
}

// ---- ProgressDelegate ----

void ProgressDelegate::updateCompleted(double amount, const char* message) {
    m_completed += amount;
    reportProgress(m_completed / m_total, message);
}

void ProgressDelegate::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    const int length = vasprintf(&text, format, args);
    va_end(args);
    // On failure there is no text to free, so the unformatted message is shown.
    if (length < 0) {
        displayWarning(format);
        return;
    }
    displayWarning(text);
    std::free(text);
}

}  // namespace Quenlo
