// libFuzzer target for the QG4 LiDAR subblock codecs. Input: a selector byte (codec family and
// kernel type, old plane lengths, subblock size), then subblock headers each followed by its
// data, as a version-1 subband holds them. Up to 64 subblocks are loaded, with skips and zero
// runs; each codec must decode or throw the format's Error, never read past its buffers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CountingIO.h"
#include "Stream.h"
#include "SubbandSource.h"
#include "SubblockReader.h"
#include "TransformUtils.h"

using namespace Quenlo;

namespace {

struct Codec {
    uint32_t transform;
    DataType type;
};

constexpr Codec kCodecs[] = {
    {TRANSFORM_MQ_1, DATATYPE_SINT16},         {TRANSFORM_MQ_3, DATATYPE_SINT32},
    {TRANSFORM_MQ_NONE, DATATYPE_SINT64},      {TRANSFORM_AC_1, DATATYPE_SINT16},
    {TRANSFORM_AC_PREDICT_3, DATATYPE_SINT32}, {TRANSFORM_AC_NONE, DATATYPE_SINT64},
    {TRANSFORM_GZ_1, DATATYPE_FLOAT32},        {TRANSFORM_GZ_PREDICT_1, DATATYPE_FLOAT64}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Codec& codec = kCodecs[data[0] % 8];
    const bool old = (data[0] & 8) != 0;
    const size_t subblock = size_t(1) << ((data[0] >> 4) % 8);  // 1 to 128 samples
    std::unique_ptr<SubblockReader> reader;
    try {
        reader.reset(SubblockReader::create(codec.type, codec.transform, "fuzz", subblock, old));
    } catch (const Error&) {
        __builtin_trap();
    }
    ObjectPtr<CountingIO> io(
        CountingIO::create(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
    // Direct loads with skips.
    try {
        StreamReader stream;
        stream.init(io.get(), true, 256);
        std::vector<uint8_t> out(subblock * 8);
        size_t pending =
            reader->loadSubblock(0, stream, stream, int64_t(data[0] % 3), out.data(), subblock);
        for (int i = 0; i < 64; ++i)
            pending = reader->loadSubblock(0, stream, stream, out.data(), subblock, pending);
    } catch (const Error&) {
    }
    // The same bytes as one subband of 64 subblocks, read from a few positions.
    try {
        StreamReader* stream = new StreamReader();
        stream->init(io.get(), true, 256);
        std::unique_ptr<SubbandSource> source(SubbandSource::createSubbandReader(
            reader.get(), 0, false, stream, stream, int64_t(subblock) * 64));
        std::vector<uint8_t> out(subblock * 64 * 8);
        source->begin(int64_t(subblock) * (data[0] % 5));
        source->get(out.data(), subblock * 3);
        source->seek(int64_t(subblock) * 40 + 1);
        source->get(out.data(), subblock * 64);
        source->end();
    } catch (const Error&) {
    }
    return 0;
}
