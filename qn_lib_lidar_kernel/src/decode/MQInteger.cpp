#include "MQInteger.h"

#include <algorithm>

#include "ChunkHeader.h"
#include "MQDecoder.h"

namespace Quenlo {

template <class T>
void MQInteger<T>::init() {
    SubblockReader::init(m_sampleSize * m_subblockSize * 3 / 2);
    m_states.assign(m_subblockSize + 2, 1);
    m_contexts.assign(m_subblockSize, 0);
    m_magnitudes.assign(m_subblockSize + 2, 0);
}

template <class T>
bool MQInteger<T>::decodeTriple(uint32_t i, int& top, int& low, int& split) {
    if (i == 0 || i > triplesBelow(kTopPlane + 1)) return false;
    int t = 0;
    while (i > triplesBelow(t + 1)) ++t;
    const uint32_t e = i - triplesBelow(t);
    int l = 0;
    while (e > uint32_t((l + 1) * (2 * t + 4 - l) / 2)) ++l;
    top = t;
    low = l;
    split = int(e) + l - l * (2 * t + 5 - l) / 2 - 2;
    return true;
}

template <class T>
size_t MQInteger<T>::readSubblockHeader(StreamReader& headers) {
    uint16_t header;
    if (headers.get(header) != 2)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subblock header");
    if (header < kCodedHeader) return size_t(header) + 1;
    int top, low, split;
    if (!decodeTriple(header - kCodedHeader, top, low, split))
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad subblock header");
    setPlanes(top, low, split);
    setDataLength(readPlaneLengths(headers, top - low + 1));
    return 0;
}

template <class T>
void MQInteger<T>::decodeMQPlanes(size_t n) {
    // The decoder lives on this stack and is wholly inline, so its registers stay in machine
    // registers through the passes.
    MQDecoder mq;
    mq.begin(getData(), getDataLength());
    uint8_t* state = m_states.data() + 1;
    uint8_t* context = m_contexts.data();
    Magnitude* magnitude = m_magnitudes.data() + 1;
    for (int b = getTopPlane(); b > getSplitPlane(); --b) {
        // Every context of the plane from the states as it began, in one pass the compiler
        // vectorises: a sample's own state changes only at its own turn, and its neighbours'
        // changes are not seen until the next plane.
        // Read from the zero before the first sample, so no index runs below the array.
        const uint8_t* row = state - 1;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t left = row[k], here = row[k + 1], right = row[k + 2];
            const uint8_t neighbours = uint8_t(3 * left + right);
            context[k] =
                here == 1 ? neighbours : uint8_t(18 + 3 * left + neighbours + 3 * (here >> 1));
        }
        for (size_t k = 0; k < n; ++k) {
            const int cx = context[k];
            const int bit = mq.decode(cx);
            magnitude[k] |= Magnitude(Magnitude(bit) << b);
            // Only a sample not yet significant (contexts below 9) has a sign to come.
            if (bit & (cx < 9)) [[unlikely]]
                state[k] = uint8_t(2 * mq.decode(9 + cx));
        }
    }
    mq.end();
    m_mqBytes = mq.getReadCount();
}

template <class T>
void MQInteger<T>::decodeRawPlanes(size_t n, size_t offset) {
    const uint8_t* bytes = getData();
    const size_t length = getDataLength();
    size_t bitPos = offset * 8;
    // Bits past the data read as 0.
    const auto next = [&]() {
        const size_t byte = bitPos >> 3;
        const int value = byte < length ? (bytes[byte] >> (bitPos & 7)) & 1 : 0;
        ++bitPos;
        return value;
    };
    uint8_t* state = m_states.data() + 1;
    Magnitude* magnitude = m_magnitudes.data() + 1;
    for (int b = getSplitPlane(); b >= getLowPlane(); --b) {
        const Magnitude bit = Magnitude(Magnitude(1) << b);
        for (size_t k = 0; k < n; ++k) {
            if (!next()) continue;
            magnitude[k] |= bit;
            if (state[k] == 1) state[k] = uint8_t(2 * next());
        }
    }
}

template <class T>
void MQInteger<T>::decode(size_t, void* out, size_t n) {
    if (n > m_subblockSize) throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad subblock data length");
    std::fill(m_states.begin(), m_states.begin() + ptrdiff_t(n) + 2, uint8_t(1));
    std::fill(m_magnitudes.begin(), m_magnitudes.begin() + ptrdiff_t(n) + 2, Magnitude(0));
    decodeMQPlanes(n);
    decodeRawPlanes(n, m_mqBytes);
    T* samples = static_cast<T*>(out);
    const uint8_t* state = m_states.data() + 1;
    const Magnitude* magnitude = m_magnitudes.data() + 1;
    for (size_t k = 0; k < n; ++k)
        samples[k] = T(state[k] == 2 ? Magnitude(0 - magnitude[k]) : magnitude[k]);
}

template class MQInteger<int16_t>;
template class MQInteger<int32_t>;
template class MQInteger<int64_t>;

}  // namespace Quenlo
