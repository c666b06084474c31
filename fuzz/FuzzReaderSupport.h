#pragma once

// Pieces shared by the fuzz targets of the foreign readers: the input as a file on tmpfs (for
// readers that take a path) and a bounded read at two magnifications.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "QNIImageStage.h"
#include "QNIOStreamUtils.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace fuzzsupport {

// The input written to a file of this process on tmpfs; empty when it cannot be written.
inline std::string writeTemp(const uint8_t* data, size_t size, const char* suffix) {
    const std::string path =
        "/dev/shm/qn_fuzz_" + std::to_string(::getpid()) + "." + std::string(suffix);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {};
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    return written ? path : std::string();
}

// The top-left corner of at most 256 x 256 pixels at full resolution and at the smallest
// magnification; images larger than 64 MiB are only opened.
inline void readBounded(Quenlo::QNIImageStage& stage) {
    if (stage.getNominalImageSizeWithAlpha() > (64u << 20)) return;
    for (double mag : {1.0, stage.getMinMagnification()}) {
        uint32_t width = 0, height = 0;
        if (stage.getDimsAtMag(mag, width, height) != 0 || width == 0 || height == 0) continue;
        const uint32_t cols = std::min<uint32_t>(width, 256),
                       rows = std::min<uint32_t>(height, 256);
        try {
            Quenlo::QNISceneBuffer buffer(stage.getPixelProps(), cols, rows);
            (void)stage.read(Quenlo::QNIScene(0, 0, cols, rows, mag), buffer);
        } catch (...) {
            // A buffer that cannot be had is no finding.
        }
    }
}

// One input through a reader that takes a path: written to tmpfs with the suffix, opened by
// `open` (a status), read bounded and its blobs taken, then removed.
template <class Reader, class Open>
int fuzzReaderFile(const uint8_t* data, size_t size, const char* suffix, Open open) {
    const std::string path = writeTemp(data, size, suffix);
    if (path.empty()) return 0;
    Reader* reader = Reader::create();
    if (reader && open(*reader, path) == 0) {
        readBounded(*reader);
        for (const char* blob : {"exif", "xmp", "iccprofile", "photoshop"}) {
            Quenlo::QNIOStreamPtr stream;
            reader->getMetadataBlob(blob, stream);
        }
    }
    if (reader) reader->release();
    std::remove(path.c_str());
    return 0;
}

}  // namespace fuzzsupport
