// libFuzzer target for the QG3/QG4 packet layer. The input is read as a file of packets (headers
// indexed, every body loaded, the database written again) and, whole, as the body of a header,
// metadata, contents and georeferencing packet. Lengths from the input are checked against what
// it holds, so no read may crash, hang or allocate beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/ombrix/container/format/TestPacketDB.h"
#include "DBObjectProxy.h"
#include "QG3GeorefData.h"
#include "QG3ImageInfo.h"
#include "QG3Projectors.h"
#include "QNIGeoCoord.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

struct Input {
    explicit Input(std::vector<uint8_t>& bytes) {
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
    }
    QNIOMemStream stream;
};

void readAsFile(std::vector<uint8_t>& bytes) {
    Input in(bytes);
    QNIOStreamReader<true> reader(in.stream);
    TestPacketDB db;
    if (db.loadImage(reader) != 0) return;
    for (DBObjectProxy* proxy : db.getProxies()) {
        DBObject* object = nullptr;
        db.loadObject(*proxy, object);
    }
    QNIODynamicMemStream out;
    if (out.initialize(256, 2.0f) != 0 || out.open() != 0) return;
    QNIOStreamWriter<true> writer(out);
    db.write(writer);
}

void useImageInfo(const QG3ImageInfo& info) {
    QG3ImageInfo::Rect out;
    for (int8_t scale : {int8_t(-3), int8_t(0), int8_t(2), int8_t(40)}) {
        info.getSupportAtScale(scale, true, true, out);
        info.getSupportAtScale(scale, false, false, out);
        QG3Projectors::projectSupportForDecode(info.getSupportRect(), scale, info, true, out);
    }
    for (uint8_t sb = 0; sb < info.getNumSubbands(); ++sb) {
        const QG3ImageInfo::Subband& band = info.getSubband(sb);
        const uint32_t count = uint32_t(band.subblockRows) * band.subblockColumns;
        if (count == 0) continue;
        uint16_t row, column, width, height;
        info.getSubblockInfo(sb, count - 1, row, column, width, height);
        info.getSubblockSupport(sb, count - 1, out);
    }
    QG3ImageInfo copy(info);
}

void readAsBodies(std::vector<uint8_t>& bytes) {
    const int64_t length = int64_t(bytes.size());
    for (uint8_t minor : {uint8_t(0), uint8_t(1)}) {
        Input in(bytes);
        QNIOStreamReader<true> reader(in.stream);
        QG3HeaderPacket header(QG3PacketType(QG3_PACKET_HEADER, 0, 0, 1, 0, minor));
        if (header.read(reader, length) == 0) useImageInfo(*header.getImageInfo());
    }
    {
        Input in(bytes);
        QNIOStreamReader<true> reader(in.stream);
        QG3MetadataPacket metadata(QG3PacketType(QG3_PACKET_METADATA, 1, 0, 0, 0, 0));
        metadata.read(reader, length);
    }
    for (uint8_t major : {uint8_t(0), uint8_t(1)}) {
        Input in(bytes);
        QNIOStreamReader<true> reader(in.stream);
        QG3ContentsPacket contents(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, major, 0), nullptr);
        contents.read(reader, length);
    }
    {
        Input in(bytes);
        QG3GeorefData georef;
        const QG3ColorSpace space =
            bytes.empty() ? QG3_COLORSPACE_RGB : static_cast<QG3ColorSpace>(bytes.back());
        if (georef.read(in.stream, space) == 0) {
            QNIGeoCoord coord;
            georef.setupGeoCoord(1 + (bytes.size() & 0xFF), 1 + (bytes.size() >> 8 & 0xFF), coord);
            QNIODynamicMemStream out;
            if (out.initialize(64, 2.0f) == 0 && out.open() == 0) georef.write(out);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);  // a stream needs a block even for no bytes
    readAsFile(input);
    readAsBodies(input);
    return 0;
}
