/*
 * Stores a command line as the chunk's payload and reports a failed allocation as a
 * QNUtilException instead of std::bad_alloc.
 */
#include "CmdLineMDChunk.h"

#include <new>

#include "QNUtilException.h"

namespace Quenlo {

CmdLineMDChunk::CmdLineMDChunk(int type, const std::string& text) : MDBytesChunk(type, 0, false) {
    try {
        m_payload.assign(text.begin(), text.end());
        m_payload.push_back(0);
    } catch (const std::bad_alloc&) {
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
}

}  // namespace Quenlo
