/*
 * Reads the header chunks of a point file in their fixed order and turns them into what the base
 * class publishes. The path overload of init opens the file and hands it to the IO overload, which
 * runs readChunks first, because channels, bounds and quantisation all come from the m_info it
 * fills. publishChannels then maps stored channels to public ones, joining split floats. Later
 * requests for work estimates and iterators go to m_info, while metadata are read from the
 * location kept by init.
 */
#include "QG4PointReader.h"

#include <cstdio>
#include <cstring>

#include "ChunkReader.h"
#include "Metadata.h"
#include "PointData.h"

namespace Quenlo {

namespace {

struct MinBits {
    const char* name;
    int bits;
};

constexpr MinBits kMinBits[] = {{"X", 32},        {"Y", 32},
                                {"Z", 32},        {"Intensity", 16},
                                {"ReturnNum", 3}, {"NumReturns", 3},
                                {"ScanDir", 1},   {"EdgeFlightLine", 1},
                                {"ClassId", 8},   {"ScanAngle", 8},
                                {"UserData", 8},  {"SourceId", 16},
                                {"GPSTime", 64},  {"GPSTime_Adjusted", 64},
                                {"Red", 16},      {"Green", 16},
                                {"Blue", 16}};

// Compares three characters, the length of tags such as "@f|"; a longer prefix would be matched on
// its first three alone. A null name matches nothing.
bool hasPrefix(const char* name, const char* prefix) {
    return name && std::strncmp(name, prefix, 3) == 0;
}

}  // namespace

QG4PointReader* QG4PointReader::create() { return new QG4PointReader(); }

QG4PointReader::~QG4PointReader() {
    BaseChunkReader::freeClassNames(m_classIdNames, m_numClassIdNames);
}

// Searches by exact name: ReturnNum stored in 2 bits is reported as 3, X in 40 bits stays 40, and
// a name outside the table keeps its own count.
int QG4PointReader::getMinBitSize(const char* name, int bits) {
    for (const MinBits& known : kMinBits)
        if (std::strcmp(known.name, name) == 0) return std::max(known.bits, bits);
    return bits;
}

void QG4PointReader::init(const char* path) {
    ObjectPtr<FileIO> io(FileIO::create());
    io->init(path, "r");
    init(io.get());
}

void QG4PointReader::init(IO* io) {
    if (m_initialised) throw QN_ERROR(LIDAR_BAD_ARGUMENT)("reader already initialised");
    // Set before anything is read, so after a failed init a second call throws instead of parsing
    // over half-filled members.
    m_initialised = true;
    StreamReader reader;
    reader.init(io, true, BaseChunkReader::kBufferSize);
    try {
        readChunks(reader);
    } catch (...) {
        reader.close();
        throw;
    }
    reader.close();
    setNumPoints(m_info->getNumPoints());
    publishChannels();
    setBounds(m_info->getBounds());
    double scales[3], offsets[3];
    const char* axes[3] = {"X", "Y", "Z"};
    // An axis without a channel gets scale 0 and offset 0 rather than an error.
    for (int a = 0; a < 3; ++a) {
        const WaveletDecoderChannelInfo* channel = m_info->getChannel(axes[a]);
        scales[a] = channel ? channel->getScale() : 0;
        offsets[a] = channel ? channel->getOffset() : 0;
    }
    setQuantization(scales, offsets);
}

void QG4PointReader::readChunks(StreamReader& reader) {
    uint8_t version[4];
    const int64_t total = BaseChunkReader::readMagic(reader, version);
    std::snprintf(m_format, sizeof m_format, "QG4 %d.%d.%d.%d", version[0], version[1], version[2],
                  version[3]);
    const uint32_t word = uint32_t(version[0]) << 24 | uint32_t(version[1]) << 16 |
                          uint32_t(version[2]) << 8 | uint32_t(version[3]);

    BaseChunkReader chunks(reader);
    ChunkHeader group;
    group.read(reader);
    if (group.length > total - ChunkHeader::kSize)
        throw QN_ERROR(LIDAR_FILE_HEADER)("chunk length error");
    if (group.id != CHUNK_GROUP) throw QN_ERROR(LIDAR_FILE_HEADER)("unsupported group type");
    int64_t remaining = group.length;

    m_info = std::make_unique<WaveletDecoderInfo>(word);
    m_info->load(reader, remaining);

    ChunkHeader header;
    chunks.readChunkHeader(header, remaining, CHUNK_METADATA, LIDAR_METADATA_CHUNK);
    chunks.readMetadata(header.length, m_metadata);

    chunks.readChunkHeader(header, remaining, CHUNK_WKT, LIDAR_WKT_CHUNK);
    char* wkt = nullptr;
    chunks.readWKT(header.length, wkt);
    // The text stays owned here, so it is freed whether or not setWKT throws.
    try {
        setWKT(wkt);
    } catch (...) {
        XDEALLOC(wkt);
        throw;
    }
    XDEALLOC(wkt);

    if (word <= 0x04000001) return;
    chunks.readChunkHeader(header, remaining, CHUNK_CLASS_NAMES, LIDAR_CLASS_NAMES_CHUNK);
    chunks.readClassNames(header.length, m_classIdNames, m_numClassIdNames);
    // The extended chunk is optional: the group may end here, and a chunk with another id is
    // passed over without an error.
    if (remaining <= 0) return;
    if (chunks.readChunkHeader(header, remaining, LIDAR_EXTENDED_CHUNK) == CHUNK_EXTENDED)
        chunks.readExtendedHeader(header.length, m_info->getNumChannels(), m_info->getChannels());
}

// One walk both counts and fills the public channels: a split float's exponent and sign
// records are the two after its mantissa record, whatever their names.
void QG4PointReader::publishChannels() {
    const size_t stored = m_info->getNumChannels();
    // Here i runs over stored records and k over public channels. Four records, "@f|A", its two
    // companions and X, give k = 2.
    const auto walk = [&](PointInfo* info) {
        size_t k = 0;
        for (size_t i = 0; i < stored; ++i) {
            const WaveletDecoderChannelInfo& channel = m_info->getChannel(i);
            const char* name = channel.getName();
            const bool single = hasPrefix(name, "@f|"), dual = hasPrefix(name, "@d|");
            if (single || dual) {
                // Both companion records must exist: with 3 stored, a mantissa at 0 passes and one
                // at 1 throws. The counting pass meets this first, before any channel is filled.
                if (i + 2 >= stored) throw QN_ERROR(LIDAR_HEADER_CHUNK)("bad split float channel");
                if (info)
                    info->getChannel(k).init(name + 3, single ? DATATYPE_FLOAT32 : DATATYPE_FLOAT64,
                                             single ? 32 : 64, 0);
                ++k;
                i += 2;
            } else if (!hasPrefix(name, "@s|") && !hasPrefix(name, "@e|")) {
                if (info)
                    info->getChannel(k).init(name, channel.getDataType(),
                                             getMinBitSize(name, channel.getBits()),
                                             channel.getScale());
                ++k;
            }
        }
        return k;
    };
    PointInfo info;
    // The count must come first, as the second walk writes into channels that this init sets up.
    info.init(walk(nullptr));
    walk(&info);
    setPointInfo(info);
}

void QG4PointReader::loadMetadata(Metadata& metadata, bool) const {
    BaseChunkReader::readMetadata(m_metadata, metadata);
}

// Before init has built m_info this returns 0, whereas createIterator throws.
double QG4PointReader::getTotalWork(const Bounds& bounds, double fraction) const {
    return m_info ? m_info->getTotalWork(bounds, fraction) : 0;
}

PointIterator* QG4PointReader::createIterator(const Bounds& bounds, double fraction,
                                              const PointInfo& layout,
                                              ProgressDelegate* delegate) const {
    if (!m_info) throw QN_ERROR(LIDAR_BAD_ARGUMENT)("reader not initialised");
    return m_info->createIterator(bounds, fraction, layout, delegate);
}

}  // namespace Quenlo
