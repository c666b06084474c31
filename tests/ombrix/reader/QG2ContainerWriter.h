#pragma once

#include <cstdint>
#include <vector>

#include "QG2FileDBInfo.h"
#include "QG3FormatTypes.h"
#include "QG3PacketType.h"
#include "QG3PacketWriter.h"
#include "QG3Version.h"
#include "QNIGeoCoord.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamWriter.h"
#include "qg2/QG2TestWriter.h"

namespace Quenlo::test {

// A QG2 file from the test writer whose metadata block is replaced by one holding the
// georeference.
inline std::vector<uint8_t> qg2WithGeo(const QG2TestImage& image, QG2TestOptions options,
                                       const QNIGeoCoord& geo) {
    options.metadata = true;
    std::vector<uint8_t> bytes = writeQG2(image, options).bytes;
    // The header's metadata offset (big-endian, found by the reader) stays valid: the block is
    // rewritten where it was.
    QNIOMemStream in;
    in.initialize(bytes.data(), bytes.size());
    in.open();
    uint32_t offset = 0;
    QG2FileDBInfo::getMetadataOffset(in, offset);
    bytes.resize(offset);
    QNIMetadataDatabase metadata;
    geo.writeMetadata(metadata);
    QNIODynamicMemStream block;
    block.initialize(1024, 2.0f);
    block.open();
    const uint8_t marker[2] = {0xFF, 0xD1};
    block.write(marker, 2);
    QNIMetadataClassicalWriter(metadata, QNIMetadataClassicalWriter::FLAG_END_WORD, block).write();
    const uint8_t tail[2] = {0xFF, 0xD9};
    block.write(tail, 2);
    bytes.insert(bytes.end(), block.getBuffer(), block.getBuffer() + block.getLength());
    return bytes;
}

// A QG3 container holding the QG2 files as embedded images numbered from 0.
inline std::vector<uint8_t> containerOfQG2(const std::vector<std::vector<uint8_t>>& images,
                                           QG3Version version = QG3Version::getQG4Version()) {
    QNIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    version.write(out);
    QNIOStreamWriter<true> writer(out);
    for (uint32_t i = 0; i < images.size(); ++i) {
        const QG3PacketType type(QG3_PACKET_QG2, 0, 0, i, 0, 0);
        int64_t lengthPosition = 0, bodyStart = 0;
        QG3PacketWriter::writeBeginPacket(writer, type, lengthPosition, bodyStart);
        out.write(images[i].data(), uint32_t(images[i].size()));
        QG3PacketWriter::writeEndPacket(writer, type, lengthPosition, bodyStart);
    }
    return std::vector<uint8_t>(out.getBuffer(), out.getBuffer() + out.getLength());
}

}  // namespace Quenlo::test
