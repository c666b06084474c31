/*
 * Declares a subblock iterator that works from a plain position counter.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "OrderingPipe.h"
#include "QG3SubblockIter.h"

namespace Quenlo {

// Subblocks in pipe order (planeset order 1).
class PipeSubblockIter : public QG3SubblockIter {
public:
    bool init(const QG3ImageInfo& info) override;
    void begin() override;
    void operator+=(unsigned steps) override;

private:
    // May run past the last subblock; the descriptor is then invalid.
    uint64_t m_position = 0;
    // Borrowed, so the image info must outlive the iteration.
    const QG3ImageInfo* m_info = nullptr;
    std::unique_ptr<OrderingPipe> m_ordering;
};

}  // namespace Quenlo
