/*
 * Inflates a subblock straight into the caller's sample buffer and then swaps each sample's bytes
 * in place. init sets up the zlib stream once and must run before decode, which resets that stream
 * for each subblock; the destructor releases it only if the setup succeeded.
 */
#include "GZFloatingPoint.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "ChunkHeader.h"

namespace Quenlo {

namespace {

// zlib may leave msg null, which must not reach a %s.
const char* zlibMessage(const z_stream& stream) { return stream.msg ? stream.msg : ""; }

}  // namespace

template <class T>
GZFloatingPoint<T>::~GZFloatingPoint() {
    if (m_streamReady) inflateEnd(&m_stream);
}

template <class T>
void GZFloatingPoint<T>::init() {
    SubblockReader::init(compressBound(uLong(m_sampleSize * m_subblockSize)));
    // A repeated init keeps the existing stream, as setting it up again would leak its state.
    if (!m_streamReady) {
        // Negative window bits select raw deflate, here with a 15-bit (32 KiB) window.
        if (inflateInit2(&m_stream, -15) != Z_OK)
            throw QN_ERROR(LIDAR_INFLATE)("inflateInit(): %s", zlibMessage(m_stream));
        m_streamReady = true;
    }
}

template <class T>
size_t GZFloatingPoint<T>::readSubblockHeader(StreamReader& headers) {
    return readWordHeader(headers);
}

template <class T>
void GZFloatingPoint<T>::decode(size_t, void* out, size_t n) {
    if (inflateReset(&m_stream) != Z_OK)
        throw QN_ERROR(LIDAR_INFLATE)("inflateReset(): %s", zlibMessage(m_stream));
    m_stream.next_in = const_cast<Bytef*>(getData());
    m_stream.avail_in = uInt(getDataLength());
    m_stream.next_out = static_cast<Bytef*>(out);
    m_stream.avail_out = uInt(n * sizeof(T));
    const int result = inflate(&m_stream, Z_NO_FLUSH);
    // For 1000 floats there is room for 4000 bytes. A shorter stream ends with room left and a
    // longer one fills the buffer without reaching its end, so both tests are needed.
    if (result != Z_STREAM_END || m_stream.avail_out != 0)
        throw QN_ERROR(LIDAR_INFLATE)("inflate(Z_NO_FLUSH): %s", zlibMessage(m_stream));
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    T* samples = static_cast<T*>(out);
    for (size_t i = 0; i < n; ++i) {
        Bits bits;
        // The swap works on integer bits, because an unswapped pattern loaded as a float could be
        // a NaN and change. 1.0f is stored as 3F 80 00 00.
        std::memcpy(&bits, samples + i, sizeof bits);
        bits = sizeof(T) == 4 ? Bits(__builtin_bswap32(uint32_t(bits)))
                              : Bits(__builtin_bswap64(uint64_t(bits)));
        std::memcpy(samples + i, &bits, sizeof bits);
    }
}

template class GZFloatingPoint<float>;
template class GZFloatingPoint<double>;

}  // namespace Quenlo
