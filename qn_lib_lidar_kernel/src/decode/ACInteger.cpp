/*
 * Rebuilds integer samples from an arithmetic-coded subblock: a sign symbol and, unless that says
 * zero, a magnitude from IntegerCoder. Both sets of models restart in each decode, so no subblock
 * depends on another. init must run before decode, as it gives the sign model its alphabet.
 */
#include "ACInteger.h"

#include "ACDecoder.h"
#include "ChunkHeader.h"

namespace Quenlo {

template <class T>
ACInteger<T>::IntegerCoder::IntegerCoder() : m_models(size_t(kWidth) + 1) {
    m_models[0].setAlphabet(uint32_t(kWidth));
    for (int k = 1; k <= kWidth; ++k) m_models[size_t(k)].setAlphabet(k < 8 ? 1u << k : 128u);
}

template <class T>
void ACInteger<T>::IntegerCoder::reset() {
    for (ACBase::DataModel& m : m_models) m.reset();
}

template <class T>
typename ACInteger<T>::Magnitude ACInteger<T>::IntegerCoder::decode(ACDecoder& decoder) {
    const int k = int(decoder.decode(m_models[0]));
    // Lengths 0 and 1 both yield magnitude 1; a zero sample never gets here, because the sign
    // symbol already covers it.
    if (k < 2) return 1;
    if (k <= 8) return Magnitude(Magnitude(1) << (k - 1) | decoder.decode(m_models[size_t(k)]));
    Magnitude m = Magnitude(0x80 | decoder.decode(m_models[size_t(k)]));
    int left = k - 8;
    // Length 19 takes its top 8 bits from the model, 8 raw bits here and the last 3 below.
    // Stopping at 8 leaves 1 to 8 bits for that final read.
    while (left > 8) {
        m = Magnitude(Magnitude(m << 8) | decoder.getBits(8));
        left -= 8;
    }
    return Magnitude(Magnitude(m << left) | decoder.getBits(left));
}

template <class T>
void ACInteger<T>::init() {
    SubblockReader::init(m_sampleSize * m_subblockSize * 3 / 2);
    m_signs.setAlphabet(3);
}

template <class T>
size_t ACInteger<T>::readSubblockHeader(StreamReader& headers) {
    return readWordHeader(headers);
}

template <class T>
void ACInteger<T>::decode(size_t, void* out, size_t n) {
    ACDecoder decoder;
    decoder.begin(getData(), getDataLength());
    m_signs.reset();
    m_magnitudes.reset();
    T* samples = static_cast<T*>(out);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t symbol = decoder.decode(m_signs);
        if (symbol == 1) {
            samples[i] = 0;
            continue;
        }
        const Magnitude m = m_magnitudes.decode(decoder);
        // Negating in the unsigned type wraps instead of overflowing: in 16 bits, 5 becomes 65531
        // and then -5.
        samples[i] = T(symbol == 0 ? Magnitude(0 - m) : m);
    }
    decoder.end();
}

template class ACInteger<int16_t>;
template class ACInteger<int32_t>;
template class ACInteger<int64_t>;

}  // namespace Quenlo
