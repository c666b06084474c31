/*
 * Measures by seeking to the end and back, so the stream must support end-relative seeks; bytes is
 * set only on success.
 */
#include "QG3StreamSpan.h"

#include "QNIOStreamInf.h"

namespace Quenlo {

bool QG3StreamSpan::remaining(QNIOStreamInf& stream, int64_t& bytes) {
    const int64_t here = stream.tell();
    if (here < 0 || stream.seek(0, QN_IO_SEEK_DIR_END) != 0) return false;
    const int64_t end = stream.tell();
    if (stream.seek(here, QN_IO_SEEK_DIR_BEG) != 0 || end < here) return false;
    bytes = end - here;
    return true;
}

}  // namespace Quenlo
