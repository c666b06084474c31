/*
 * Passes the kit's writes to the stream and lets it go back over earlier bytes: start_rewrite
 * notes the position and steps back, and end_rewrite returns there.
 */
#include "J2KCompressedTarget.h"

#include "QNIOStreamInf.h"

namespace Quenlo {

bool J2KCompressedTarget::start_rewrite(int64_t backtrack) {
    const int64_t pos = m_stream->tell();
    if (backtrack < 0 || pos < backtrack) return false;
    if (m_stream->seek(-backtrack, QN_IO_SEEK_DIR_CUR) != QN_STS_SUCCESS) return false;
    // Noted only after the seek has succeeded, so a failed start changes nothing here.
    m_rewritePos = pos;
    return true;
}

bool J2KCompressedTarget::end_rewrite() {
    if (m_rewritePos < 0) return false;
    const bool ok = m_stream->seek(m_rewritePos, QN_IO_SEEK_DIR_BEG) == QN_STS_SUCCESS;
    m_rewritePos = -1;
    return ok;
}

bool J2KCompressedTarget::write(const uint8_t* data, int count) {
    if (count < 0) return false;
    return m_stream->write(data, uint32_t(count)) == uint32_t(count);
}

}  // namespace Quenlo
