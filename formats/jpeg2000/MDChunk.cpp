/*
 * Converts a chunk between the object's fields and its stored form, a 6-byte header of type, flag
 * and payload length followed by the payload.
 */
#include "MDChunk.h"

#include <cstring>
#include <new>

namespace Quenlo {

void MDChunk::writeHeader(unsigned char* chunk, uint32_t payloadLength) const {
    chunk[0] = static_cast<unsigned char>(m_type);
    chunk[1] = static_cast<unsigned char>(m_flag);
    writeU32(chunk + 2, payloadLength);
}

bool MDBytesChunk::SerialIn(const unsigned char* chunk, unsigned int length) {
    if (length < kHeaderLength) return false;
    const uint32_t payload = readU32(chunk + 2);
    // Subtracting here, rather than adding 6 to payload, keeps a length near 2^32 from wrapping
    // past the check. Until it passes, the object is unchanged.
    if (payload > length - kHeaderLength) return false;
    m_type = chunk[0];
    m_flag = char(chunk[1]);
    // Running out of memory is thrown: it says nothing about the chunk.
    m_payload.assign(chunk + kHeaderLength, chunk + kHeaderLength + payload);
    return true;
}

bool MDBytesChunk::SerialOut(unsigned char* chunk, unsigned int& length) {
    writeHeader(chunk, uint32_t(m_payload.size()));
    if (!m_payload.empty()) std::memcpy(chunk + kHeaderLength, m_payload.data(), m_payload.size());
    length = unsigned(m_payload.size()) + kHeaderLength;
    return true;
}

}  // namespace Quenlo
