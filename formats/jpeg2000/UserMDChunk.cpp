/*
 * Loads a file into the chunk's payload in 4096-byte blocks, closing it before a read error or
 * lack of memory is thrown.
 */
#include "UserMDChunk.h"

#include <cstdio>
#include <new>

#include "J2KStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

UserMDChunk::UserMDChunk(int type, const char* path) : MDBytesChunk(type, 0, false) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) throw QNUtilException(QN_STS_J2K_INTERNAL_ERROR_1);
    unsigned char block[4096];
    size_t n = 0;
    try {
        while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
            m_payload.insert(m_payload.end(), block, block + n);
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    }
    // fread returns 0 both at the end and on an error; the stream's error flag tells them apart
    // and must be read before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw QNUtilException(QN_STS_J2K_INTERNAL_ERROR_2);
}

}  // namespace Quenlo
