/*
 * Maps a planeset order to a newly allocated subblock iterator, which the caller owns and has to
 * init with an image info before walking.
 */
#include "QG3SubblockIter.h"

#include <new>

#include "PipeSubblockIter.h"
#include "SBCPSubblockIter.h"

namespace Quenlo {

QG3SubblockIter* QG3SubblockIter::create(QG3PlanesetOrder order) {
    switch (order) {
        case QG3_PLANESET_ORDER_PIPE:
            return new (std::nothrow) PipeSubblockIter;
        case QG3_PLANESET_ORDER_SBCP:
            return new (std::nothrow) SBCPSubblockIter<false>;
        default:
            return nullptr;
    }
}

}  // namespace Quenlo
