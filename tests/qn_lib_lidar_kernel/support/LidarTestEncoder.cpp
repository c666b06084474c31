/*
 * Makes the coded bytes that a decoder under test is to read back. forwardWavelet splits a signal
 * by repeated forwardLevel calls, and encodeIntegerSubband or encodeFloatSubband then cuts one
 * band into subblocks. Their shared loop in encodeSubband counts zero blocks into runs, passes
 * other blocks to encodeMQ, encodeAC or encodeGZ, and places the headers by chunk version. A
 * leading header value below 2048 means a zero run and coded blocks use 2048 or more, so a reader
 * can tell them apart. Multi-byte header fields are big-endian.
 */
#include "LidarTestEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "ACEncoder.h"
#include "MQDecoder.h"
#include "MQEncoder.h"
#include "TransformUtils.h"

using namespace Quenlo;

namespace lidartest {

namespace {

// Indices outside the vector repeat its first or last sample. An empty vector yields 0: a
// one-sample signal has no odd samples, and the update then adds 0 and leaves the even one as it
// was.
template <class T>
T at(const std::vector<T>& v, int64_t i) {
    if (v.empty()) return T(0);
    return v[size_t(std::clamp<int64_t>(i, 0, int64_t(v.size()) - 1))];
}

template <class T>
T predictTerm(int order, const std::vector<T>& s, int64_t k) {
    if constexpr (std::is_floating_point_v<T>) {
        if (order == 1) return (at(s, k) + at(s, k + 1)) * T(0.5);
        return (T(9) * (at(s, k) + at(s, k + 1)) - (at(s, k - 1) + at(s, k + 2))) * T(0.0625);
    } else {
        // The shifts round down, also for negative sums: neighbours -1 and -2 predict -3 >> 1 =
        // -2. An inverse has to round the same way or it ends up off by one.
        if (order == 1) return (at(s, k) + at(s, k + 1)) >> 1;
        return (9 * (at(s, k) + at(s, k + 1)) - at(s, k - 1) - at(s, k + 2) + 14) >> 4;
    }
}

// The odd samples on either side of even sample k are d[k - 1] and d[k]. With order 1 and d = {4,
// -3}, s[1] gains (4 - 3 + 2) >> 2 = 0, while s[0] sees d[0] twice and gains 10 >> 2 = 2.
template <class T>
T updateTerm(int order, const std::vector<T>& d, int64_t k) {
    if constexpr (std::is_floating_point_v<T>) {
        if (order == 1) return (at(d, k - 1) + at(d, k)) * T(0.25);
        return (T(9) * (at(d, k - 1) + at(d, k)) - (at(d, k - 2) + at(d, k + 1))) * T(0.03125);
    } else {
        if (order == 1) return (at(d, k - 1) + at(d, k) + 2) >> 2;
        return (9 * (at(d, k - 1) + at(d, k)) - at(d, k - 2) - at(d, k + 1) + 30) >> 5;
    }
}

void put16(std::string& out, uint32_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

int kernelPlanes(DataType kernel) { return int(DataTypeUtils::bitWidth(kernel)); }

}  // namespace

template <class T>
void forwardLevel(uint32_t transform, const std::vector<T>& x, std::vector<T>& s,
                  std::vector<T>& d) {
    s.clear();
    d.clear();
    for (size_t i = 0; i < x.size(); ++i) (i % 2 ? d : s).push_back(x[i]);
    const uint32_t kind = TransformUtils::getKind(transform);
    const int order = kind == 3 || kind == 13 ? 3 : 1;
    // The predict reads the untouched even samples and the update reads the finished differences,
    // so the two loops can't be swapped. Each loop reads only the vector it doesn't write, which
    // makes working in place possible.
    if (kind != 10)
        for (size_t k = 0; k < d.size(); ++k) d[k] -= predictTerm(order, s, int64_t(k));
    if (kind == 1 || kind == 3)
        for (size_t k = 0; k < s.size(); ++k) s[k] += updateTerm(order, d, int64_t(k));
}

template <class T>
std::vector<std::vector<T>> forwardWavelet(uint32_t transform, const std::vector<T>& x,
                                           size_t levels) {
    std::vector<std::vector<T>> highs;
    std::vector<T> low = x;
    for (size_t l = 0; l < levels; ++l) {
        std::vector<T> s, d;
        forwardLevel(transform, low, s, d);
        highs.push_back(std::move(d));
        low = std::move(s);
    }
    std::vector<std::vector<T>> bands{low};
    for (size_t l = levels; l-- > 0;) bands.push_back(highs[l]);
    return bands;
}

template void forwardLevel<int64_t>(uint32_t, const std::vector<int64_t>&, std::vector<int64_t>&,
                                    std::vector<int64_t>&);
template void forwardLevel<float>(uint32_t, const std::vector<float>&, std::vector<float>&,
                                  std::vector<float>&);
template void forwardLevel<double>(uint32_t, const std::vector<double>&, std::vector<double>&,
                                   std::vector<double>&);
template std::vector<std::vector<int64_t>> forwardWavelet<int64_t>(uint32_t,
                                                                   const std::vector<int64_t>&,
                                                                   size_t);
template std::vector<std::vector<float>> forwardWavelet<float>(uint32_t, const std::vector<float>&,
                                                               size_t);
template std::vector<std::vector<double>> forwardWavelet<double>(uint32_t,
                                                                 const std::vector<double>&,
                                                                 size_t);

// Numbers the triples without gaps, by top, then low, then split, where split runs from low - 1 to
// top. Top 0 takes 1 and 2, top 1 takes 3 to 7; (1, 1, 0) gives 2 + 3 + 1 = 6. Even for top 63 the
// index plus 2048 fits in 16 bits.
uint32_t tripleIndex(int top, int low, int split) {
    const uint32_t below = uint32_t(top) * (top + 1) * (top + 5) / 6;
    return below + uint32_t(low * (2 * top + 5 - low) / 2) + uint32_t(split - low + 2);
}

std::string packBits(const std::vector<int>& bits) {
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] = char(uint8_t(out[i / 8]) | (1u << (i % 8)));
    return out;
}

std::string zeroRunHeader(size_t count, size_t headerBytes) {
    // The stored value is count - 1, so a full run gives 2047 and stays below the 2048 where coded
    // headers begin.
    if (count < 1 || count > 2048) throw std::invalid_argument("zero run length");
    std::string out;
    if (headerBytes == 2)
        put16(out, uint32_t(count - 1));
    else
        put32(out, uint32_t(count - 1));
    return out;
}

CodedSubblock encodeMQ(const std::vector<int64_t>& samples, DataType kernel,
                       const SubblockOptions& options) {
    const size_t n = samples.size();
    std::vector<uint64_t> magnitude(n);
    uint64_t all = 0;
    for (size_t k = 0; k < n; ++k) {
        magnitude[k] = samples[k] < 0 ? 0 - uint64_t(samples[k]) : uint64_t(samples[k]);
        all |= magnitude[k];
    }
    if (all == 0) throw std::invalid_argument("an all-zero MQ subblock is a zero run");
    const int top = int(std::bit_width(all)) - 1;
    if (top >= kernelPlanes(kernel)) throw std::invalid_argument("magnitude past the kernel");
    const int low = options.trimLowPlanes ? std::countr_zero(all) : 0;
    const int coded = top - low + 1;
    const int raw = options.rawPlanes < 0 ? coded : std::min(options.rawPlanes, coded);
    // Planes from top down to split + 1 are MQ coded, and those from split down to low are raw.
    // Magnitudes 4 and 16 make all 20, top 4 and low 2; one raw plane then gives split 2, leaving
    // planes 4 and 3 to MQ.
    const int split = low - 1 + raw;

    // MQ planes, with the contexts of the neighbours' states as each plane began.
    std::vector<uint8_t> state(n + 2, 1);
    std::vector<std::pair<int, int>> decisions;
    for (int b = top; b > split; --b) {
        // A state is 1 until the sample's first 1 bit, then 0 for positive or 2 for negative.
        // Sample k sits at k + 1, so both ends have a neighbour that stays 1. The copy keeps a
        // left neighbour that changes during this plane from altering the contexts.
        const std::vector<uint8_t> before = state;
        for (size_t k = 0; k < n; ++k) {
            const int left = before[k], right = before[k + 2];
            const int bit = int((magnitude[k] >> b) & 1);
            uint8_t& st = state[k + 1];
            // Contexts fall into three ranges: 0 to 8 for a sample still zero, 9 to 17 for the
            // sign sent right after its first 1 bit, and 18 to 35 for later bits. Two neighbours
            // in state 1 give 4, 13, and 25 or 28.
            if (st == 1) {
                decisions.push_back({bit, 3 * left + right});
                if (bit) {
                    const int negative = samples[k] < 0;
                    decisions.push_back({negative, 9 + 3 * left + right});
                    st = uint8_t(2 * negative);
                }
            } else {
                decisions.push_back({bit, 18 + 6 * left + 3 * (st == 2) + right});
            }
        }
    }
    std::vector<uint8_t> segment(decisions.size() / 2 + 64);
    MQEncoder encoder;
    encoder.begin(segment.data(), segment.size());
    for (const auto& d : decisions) encoder.encode(d.first, d.second);
    const size_t length = encoder.end();
    if (length > segment.size()) throw std::runtime_error("MQ segment overflow");
    // Past its end the decoder is fed as if 0xFF bytes followed: the bytes it reads there are
    // written out as 0xFF, and the raw bits start where its reading stops.
    segment.resize(length);
    // The cut to length comes first because resize fills only the bytes it adds; without it,
    // leftover buffer bytes would follow the segment instead of 0xFF.
    segment.resize(length + 64, 0xFF);
    MQDecoder decoder;
    decoder.begin(segment.data(), segment.size());
    for (const auto& d : decisions)
        if (decoder.decode(d.second) != d.first) throw std::runtime_error("MQ segment misread");
    segment.resize(decoder.getReadCount());

    std::vector<int> bits;
    for (int b = split; b >= low; --b)
        for (size_t k = 0; k < n; ++k) {
            const int bit = int((magnitude[k] >> b) & 1);
            bits.push_back(bit);
            // States carry over from the MQ planes, so a sign follows here only when the sample's
            // first 1 bit lies in a raw plane. A lone -5 with raw planes only gives 1, sign 1, 0,
            // 1, which packs to 0x0B.
            if (bit && state[k + 1] == 1) {
                const int negative = samples[k] < 0;
                bits.push_back(negative);
                state[k + 1] = uint8_t(2 * negative);
            }
        }
    CodedSubblock out;
    out.data.assign(segment.begin(), segment.end());
    out.data += packBits(bits);
    put16(out.header, 2048 + tripleIndex(top, low, split));
    if (!options.oldPlaneLengths) {
        put32(out.header, uint32_t(out.data.size()));
        return out;
    }
    size_t left = out.data.size();
    for (int b = top; b >= low; --b) {
        // These are not the sizes of the single planes, only their sum counts: the data is dealt
        // out from the top plane down, so 70000 bytes give 65535, then 4465, then zeros.
        const size_t part = std::min<size_t>(left, 0xFFFF);
        out.header.push_back(char(b));
        put16(out.header, uint32_t(part));
        left -= part;
    }
    if (left) throw std::runtime_error("plane lengths too short");
    return out;
}

CodedSubblock encodeAC(const std::vector<int64_t>& samples, DataType kernel) {
    const int width = kernelPlanes(kernel);
    std::vector<ACBase::DataModel> models(size_t(width) + 1);
    models[0].setAlphabet(uint32_t(width));
    for (int k = 1; k <= width; ++k) models[size_t(k)].setAlphabet(k < 8 ? 1u << k : 128u);
    ACBase::DataModel signs;
    signs.setAlphabet(3);
    std::vector<uint8_t> bytes(samples.size() * 12 + 64);
    ACEncoder encoder;
    encoder.begin(bytes.data(), bytes.size());
    for (int64_t v : samples) {
        encoder.encode(v == 0 ? 1u : v < 0 ? 0u : 2u, signs);
        if (v == 0) continue;
        const uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        const int k = int(std::bit_width(m));
        if (k >= width) throw std::invalid_argument("magnitude past the kernel");
        encoder.encode(uint32_t(k), models[0]);
        if (k < 2) continue;
        if (k <= 8) {
            encoder.encode(uint32_t(m - (uint64_t(1) << (k - 1))), models[size_t(k)]);
            continue;
        }
        // The seven bits below the leading one are modelled and the rest go out raw, highest
        // first. For 1000, k is 10: 1000 >> 2 is 250, its low seven bits are 122, and two raw bits
        // of value 0 follow. The last raw piece has 1 to 8 bits.
        encoder.encode(uint32_t((m >> (k - 8)) & 0x7F), models[size_t(k)]);
        int left = k - 8;
        while (left > 8) {
            encoder.putBits(uint32_t((m >> (left - 8)) & 0xFF), 8);
            left -= 8;
        }
        encoder.putBits(uint32_t(m & ((uint64_t(1) << left) - 1)), left);
    }
    const size_t length = encoder.end();
    if (length > bytes.size()) throw std::runtime_error("AC overflow");
    CodedSubblock out;
    out.data.assign(bytes.begin(), bytes.begin() + ptrdiff_t(length));
    put32(out.header, uint32_t(2048 + length));
    return out;
}

CodedSubblock encodeGZ(const std::vector<double>& samples, DataType kernel) {
    std::string raw;
    for (double v : samples) {
        uint64_t bits;
        size_t width;
        if (kernel == DATATYPE_FLOAT32) {
            bits = std::bit_cast<uint32_t>(float(v));
            width = 4;
        } else {
            bits = std::bit_cast<uint64_t>(v);
            width = 8;
        }
        for (size_t i = width; i-- > 0;) raw.push_back(char(bits >> (8 * i)));
    }
    z_stream stream{};
    // The negative window size asks zlib for raw deflate, without header or checksum.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string packed(deflateBound(&stream, uLong(raw.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(raw.data());
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd, and the stream is released before the result check so
    // that a throw doesn't leak it.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    CodedSubblock out;
    out.data = packed;
    put32(out.header, uint32_t(2048 + packed.size()));
    return out;
}

namespace {

template <class V, class Encode>
EncodedSubband encodeSubband(const std::vector<V>& samples, size_t subblockSize,
                             uint8_t subbandVersion, size_t headerBytes, bool runs,
                             const Encode& encode) {
    EncodedSubband out;
    const auto add = [&](const std::string& header, const std::string& data) {
        if (subbandVersion == 1) {
            out.data += header;
        } else {
            out.headers += header;
        }
        out.data += data;
    };
    size_t zeros = 0;
    const auto flush = [&]() {
        while (zeros > 0) {
            // zeros counts subblocks, not samples: 5000 of them become runs of 2048, 2048 and 904.
            const size_t run = std::min<size_t>(zeros, 2048);
            add(zeroRunHeader(run, headerBytes), std::string());
            zeros -= run;
        }
    };
    for (size_t first = 0; first < samples.size(); first += subblockSize) {
        const size_t n = std::min(subblockSize, samples.size() - first);
        const std::vector<V> block(samples.begin() + ptrdiff_t(first),
                                   samples.begin() + ptrdiff_t(first + n));
        // A float zero run gives +0: a -0 sample is coded.
        if (runs && std::all_of(block.begin(), block.end(),
                                [](V v) { return v == V(0) && !std::signbit(v); })) {
            ++zeros;
            continue;
        }
        // Pending zeros go out before the coded block, or the subblocks would be stored out of
        // order. The flush after the loop writes a run that ends the band.
        flush();
        const CodedSubblock coded = encode(block);
        add(coded.header, coded.data);
    }
    flush();
    return out;
}

}  // namespace

EncodedSubband encodeIntegerSubband(const std::vector<int64_t>& samples, uint32_t transform,
                                    DataType kernel, size_t subblockSize, uint8_t subbandVersion,
                                    const SubblockOptions& options) {
    // Runs are forced on for MQ whatever the options say, since encodeMQ throws on a block of
    // zeros. Its run header takes 2 bytes to match the 16-bit field that opens a coded MQ header.
    if (TransformUtils::isMQ(transform))
        return encodeSubband(
            samples, subblockSize, subbandVersion, 2, true,
            [&](const std::vector<int64_t>& b) { return encodeMQ(b, kernel, options); });
    return encodeSubband(samples, subblockSize, subbandVersion, 4, options.zeroRuns,
                         [&](const std::vector<int64_t>& b) { return encodeAC(b, kernel); });
}

EncodedSubband encodeFloatSubband(const std::vector<double>& samples, DataType kernel,
                                  size_t subblockSize, uint8_t subbandVersion,
                                  const SubblockOptions& options) {
    return encodeSubband(samples, subblockSize, subbandVersion, 4, options.zeroRuns,
                         [&](const std::vector<double>& b) { return encodeGZ(b, kernel); });
}

}  // namespace lidartest
