/*
 * Compares the library's JPEG 2000 reading with what OpenJPEG's command-line tools make of the
 * same image. A synthetic image goes out as raw samples, opj_compress turns it into a file, and
 * that file is then decoded twice: by opj_decompress into reference planes, and through a stage,
 * strip by strip, into planes of the same shape. Both paths end in 32-bit samples ordered by band,
 * row and column, so a test can compare them directly. The tools' raw files go through a
 * TestTempDir that the caller supplies and must keep until it is done with them.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../foundation/TestTempDir.h"
#include "J2KByteSource.h"
#include "J2KImageReader.h"
#include "QNIImageStage.h"
#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"

namespace j2ktest {

// Sample planes, one per band, row after row.
using Planes = std::vector<std::vector<int32_t>>;

// A deterministic image with structure at every scale, within the depth's range.
inline Planes syntheticPlanes(uint32_t width, uint32_t height, int components, int depth,
                              bool isSigned) {
    Planes planes(size_t(components), std::vector<int32_t>(size_t(width) * height));
    // With a depth of 12 the range is 4096, so the pattern below is multiplied by 4096 / 256 = 16;
    // below 8 bits that quotient is 0 and the factor falls back to 1.
    const int64_t range = int64_t(1) << depth;
    for (int c = 0; c < components; ++c) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Adds a ramp, an offset for the band, a checkerboard of 8-pixel squares and a
                // fine texture. At depth 12, x = 1 and y = 0 in band 0 give 7 * 16 = 112.
                int64_t v =
                    (int64_t(x) * 7 + y * 3 + c * 50 + ((x / 8 + y / 8) % 2) * 60 + (x * y) % 23) *
                    (range / 256 > 0 ? range / 256 : 1);
                v %= range;
                // Moves the samples to -range/2 up to range/2 - 1; the 112 of a 12-bit image
                // becomes 112 - 2048 = -1936.
                if (isSigned) v -= range / 2;
                planes[size_t(c)][size_t(y) * width + x] = int32_t(v);
            }
        }
    }
    return planes;
}

// Planar big-endian samples as opj_compress reads a ".raw" file.
inline std::string rawBytes(const Planes& planes, int depth) {
    std::string bytes;
    for (const auto& plane : planes) {
        for (int32_t v : plane) {
            // Depths above 8 take two bytes, the high one first. Masking keeps the two's
            // complement bits of negative samples, so -1936 is stored as F8 70.
            if (depth > 8) bytes.push_back(char((v >> 8) & 0xFF));
            bytes.push_back(char(v & 0xFF));
        }
    }
    return bytes;
}

inline int run(const std::string& command) {
    // The tools' own output is discarded; callers look at the status alone, where 0 means success.
    return std::system((command + " > /dev/null 2>&1").c_str());
}

// Encodes the synthetic image with opj_compress; the output's suffix picks J2K or JP2.
inline std::string encode(const TestTempDir& dir, const std::string& name, uint32_t width,
                          uint32_t height, int components, int depth, bool isSigned,
                          const std::string& options) {
    const std::string raw =
        dir.write(name + ".raw",
                  rawBytes(syntheticPlanes(width, height, components, depth, isSigned), depth));
    const std::string out = dir.file(name);
    const std::string command = "opj_compress -i " + raw + " -o " + out + " -F " +
                                std::to_string(width) + "," + std::to_string(height) + "," +
                                std::to_string(components) + "," + std::to_string(depth) + "," +
                                (isSigned ? "s" : "u") + " " + options;
    // An empty string tells the caller that encoding failed, for instance because the tool is not
    // installed.
    return run(command) == 0 ? out : std::string();
}

// What opj_decompress makes of an area (full-resolution coordinates) at a reduction, as planes
// of width × height samples.
inline Planes reference(const TestTempDir& dir, const std::string& file, int reduction, uint32_t x0,
                        uint32_t y0, uint32_t x1, uint32_t y1, uint32_t width, uint32_t height,
                        int components, int depth, bool isSigned) {
    const std::string out = dir.file("reference.rawl");
    // The name is the same for each call, so a file left by an earlier call must go before it can
    // be taken for this call's result.
    std::remove(out.c_str());
    const std::string command = "opj_decompress -i " + file + " -o " + out + " -r " +
                                std::to_string(reduction) + " -d " + std::to_string(x0) + "," +
                                std::to_string(y0) + "," + std::to_string(x1) + "," +
                                std::to_string(y1);
    if (run(command) != 0) return {};
    const std::string bytes = TestTempDir::read(out);
    const size_t sampleBytes = depth > 8 ? 2 : 1;
    const size_t planeSamples = size_t(width) * height;
    // Width and height are those of the reduced area, which the caller works out. A size that
    // disagrees with the tool's output gives empty planes instead of misaligned samples.
    if (bytes.size() != planeSamples * sampleBytes * size_t(components)) return {};
    Planes planes(size_t(components), std::vector<int32_t>(planeSamples, 0));
    size_t at = 0;
    for (auto& plane : planes) {
        for (int32_t& v : plane) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            if (sampleBytes == 2) {
                // The .rawl output has the low byte first, the opposite of what rawBytes writes.
                // Bytes 70 F8 form 0xF870, which the cast to int16_t turns back into -1936.
                const uint16_t u = uint16_t(p[0] | p[1] << 8);
                v = isSigned ? int32_t(int16_t(u)) : int32_t(u);
            } else {
                v = isSigned ? int32_t(int8_t(p[0])) : int32_t(p[0]);
            }
            at += sampleBytes;
        }
    }
    return planes;
}

// Reads a scene of a stage strip by strip into planes of its samples.
// `duringRead`, when given, runs after the read's first strip.
inline QNStatus readScene(Quenlo::QNIImageStage& stage, const Quenlo::QNIScene& scene,
                          Planes& planes, const std::function<void()>& duringRead = {}) {
    using namespace Quenlo;
    const QNIPixel& pixel = stage.getPixelProps();
    // Holds the whole scene; the strips are read into windows of it and the samples are taken from
    // it at the end.
    QNISceneBuffer buffer(pixel, scene.getNumCols(), scene.getNumRows());
    QNStatus status = stage.readBegin(pixel, scene);
    if (status != QN_STS_SUCCESS) return status;
    for (uint32_t s = 0; s < stage.getNumStrips() && status == QN_STS_SUCCESS; ++s) {
        const QNIScene strip = stage.getStripScene(s);
        // Strip scenes carry positions in the image, while the buffer starts at the scene's own
        // first row. A strip at row 80 of a scene starting at row 64 goes to buffer row 16.
        const uint32_t rowOffset = uint32_t(strip.getUpperLeftRow() - scene.getUpperLeftRow());
        QNISceneBuffer window(buffer, 0, rowOffset, strip.getNumCols(), strip.getNumRows());
        status = stage.readStrip(window, strip);
        if (s == 0 && duringRead) duringRead();
    }
    // Runs after a failed strip too, so that a read that was begun is also ended. The strip's
    // error is reported ahead of an error from ending.
    const QNStatus ended = stage.readEnd();
    if (status != QN_STS_SUCCESS) return status;
    if (ended != QN_STS_SUCCESS) return ended;
    // Reached only after a successful read, so on failure the caller's planes keep their former
    // contents.
    planes.assign(pixel.getNumBands(), {});
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        const uint32_t bytes = pixel.getSample(b).getNumBytes();
        const bool isSigned = pixel.isSignedData();
        for (uint32_t r = 0; r < scene.getNumRows(); ++r) {
            for (uint32_t c = 0; c < scene.getNumCols(); ++c) {
                const void* p = buffer.getSample(c, r, b);
                int32_t v = 0;
                if (bytes == 1)
                    v = isSigned ? *static_cast<const int8_t*>(p) : *static_cast<const uint8_t*>(p);
                if (bytes == 2)
                    v = isSigned ? *static_cast<const int16_t*>(p)
                                 : *static_cast<const uint16_t*>(p);
                planes[b].push_back(v);
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Bytes as a kit source.
class StringSource : public J2KKit::J2KByteSource {
public:
    explicit StringSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    int read(uint8_t* buffer, int count) override {
        // A request beyond the end is cut to the bytes left, and at the end the result is 0.
        const int n = int(std::min<size_t>(size_t(count), m_bytes.size() - m_pos));
        std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        return n;
    }
    bool seek(int64_t offset) override {
        // Seeking to exactly the size is allowed and makes the next read return 0. A refused seek
        // leaves the position where it was.
        if (offset < 0 || size_t(offset) > m_bytes.size()) return false;
        m_pos = size_t(offset);
        return true;
    }
    int64_t get_pos() override { return int64_t(m_pos); }
    int64_t size() const { return int64_t(m_bytes.size()); }

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

// Released when the test ends.
struct ReaderRef {
    // Holds a reference that the destructor gives back with release(); a failed create() leaves
    // null, which the destructor skips.
    Quenlo::J2KImageReader* reader = Quenlo::J2KImageReader::create();
    ~ReaderRef() {
        if (reader != nullptr) reader->release();
    }
    Quenlo::J2KImageReader* operator->() const { return reader; }
};

}  // namespace j2ktest
