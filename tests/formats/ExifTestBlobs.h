#pragma once

// EXIF blobs of chosen sizes for the writer tests, made with the library's own EXIF writer.

#include <string>

#include "QNIExifMetadata.h"
#include "QNIIFD.h"
#include "QNIODynamicMemStream.h"
#include "WriterTestSupport.h"

namespace Quenlo::test {

struct ExifTags {
    std::string make = "Quenlo";
    std::string model = "Tester";
    // An ImageDescription of this many bytes pads the blob; 0 leaves it out.
    size_t padding = 0;
    bool withGps = true;
    // Tags of the primary directory that describe image data, to see that a merge keeps the
    // target's own.
    uint32_t width = 0;
    uint16_t orientation = 0;
};

inline QNIIFD::Entry* asciiEntry(uint16_t tag, const std::string& text) {
    return new QNIIFD::Entry(tag, QNIIFD::TYPE_ASCII, text.size() + 1, text.c_str());
}

// A classic TIFF EXIF blob, "II" or "MM".
inline Bytes makeExif(const ExifTags& tags, bool bigEndian = false) {
    QNIExifMetadata exif;
    exif.add(asciiEntry(271, tags.make));
    exif.add(asciiEntry(272, tags.model));
    if (tags.padding > 0) exif.add(asciiEntry(270, std::string(tags.padding - 1, 'p')));
    if (tags.width != 0) exif.add(new QNIIFD::Entry(256, QNIIFD::TYPE_LONG, 1, &tags.width));
    if (tags.orientation != 0)
        exif.add(new QNIIFD::Entry(274, QNIIFD::TYPE_SHORT, 1, &tags.orientation));
    uint32_t zero = 0;
    auto* exifPointer = new QNIIFD::Entry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &zero);
    auto* sub = new QNIIFD();
    sub->addEntry(new QNIIFD::Entry(36864, QNIIFD::TYPE_UNDEFINED, 4, "0231"));
    sub->addEntry(asciiEntry(36867, "2024:05:06 07:08:09"));
    exifPointer->setSubIFD(sub);
    exif.add(exifPointer);
    if (tags.withGps) {
        auto* gpsPointer = new QNIIFD::Entry(QNIIFD::TAG_GPS_IFD, QNIIFD::TYPE_LONG, 1, &zero);
        auto* gps = new QNIIFD();
        const uint8_t version[4] = {2, 3, 0, 0};
        gps->addEntry(new QNIIFD::Entry(0, QNIIFD::TYPE_BYTE, 4, version));
        gps->addEntry(asciiEntry(1, "N"));
        const uint32_t latitude[6] = {48, 1, 30, 1, 0, 1};
        gps->addEntry(new QNIIFD::Entry(2, QNIIFD::TYPE_RATIONAL, 3, latitude));
        gpsPointer->setSubIFD(gps);
        exif.add(gpsPointer);
    }
    QNIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    exif.save(out, bigEndian);
    return Bytes(out.getBuffer(), out.getBuffer() + out.getLength());
}

// An EXIF blob of exactly `size` bytes (the padding tuned to it).
inline Bytes makeExifOfSize(size_t size) {
    ExifTags tags;
    tags.padding = 2;
    const size_t base = makeExif(tags).size();
    for (size_t guess = size > base + 1 ? size - base - 1 : 2, n = 0; n < 6; ++n, ++guess) {
        tags.padding = guess;
        Bytes blob = makeExif(tags);
        if (blob.size() == size) return blob;
    }
    return {};
}

}  // namespace Quenlo::test
