/*
 * Keeps test files as plain byte vectors, so one made by hand, one written by the library and one
 * loaded from disk can all be handled alike. ByteBuilder or writeTIFF yields such a vector,
 * readStream opens it for the library, and expectSameIFD compares two directories entry by entry.
 * Stream calls are checked with non-fatal expectations, so a helper still returns after a failure
 * and the test goes on. The shell helpers report success or captured text and fail no test by
 * themselves.
 */
#pragma once

// Helpers shared by the TIFF directory and EXIF tests: byte builders for hand-made files,
// memory streams over byte vectors, and running the libtiff and GDAL command-line tools.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QNIIFD.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

namespace ifdtest {

using Bytes = std::vector<uint8_t>;

// Appends numbers in a chosen byte order; `at` patches an earlier position.
class ByteBuilder {
public:
    explicit ByteBuilder(bool bigEndian) : big_(bigEndian) {}

    ByteBuilder& u8(uint64_t v) { return put(v, 1); }
    ByteBuilder& u16(uint64_t v) { return put(v, 2); }
    ByteBuilder& u32(uint64_t v) { return put(v, 4); }
    ByteBuilder& u64(uint64_t v) { return put(v, 8); }
    ByteBuilder& text(const char* s, size_t n) {
        bytes.insert(bytes.end(), s, s + n);
        return *this;
    }
    ByteBuilder& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // Overwrites bytes that must already exist; it never grows the vector. For v 0x1234 and width
    // 2 the shifts are 8 then 0 in big-endian order, giving 12 34, and 0 then 8 in little-endian
    // order, giving 34 12.
    void at(size_t position, uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            unsigned shift = 8 * (big_ ? width - 1 - i : i);
            bytes[position + i] = static_cast<uint8_t>(v >> shift);
        }
    }
    size_t size() const { return bytes.size(); }

    // A classic header "II*\0" or "MM\0*" with the given first offset.
    ByteBuilder& classicHeader(uint32_t first) {
        text(big_ ? "MM" : "II", 2);
        return u16(42).u32(first);
    }
    // One classic entry record with its value field.
    ByteBuilder& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        // The field goes out as one 32-bit number, so a shorter inline value must be placed by the
        // caller: a big-endian 16-bit 5 has to be passed as 5 << 16 to land in the first two
        // bytes.
        return u16(tag).u16(type).u32(count).u32(field);
    }

    Bytes bytes;

private:
    ByteBuilder& put(uint64_t v, unsigned width) {
        size_t p = bytes.size();
        bytes.resize(p + width);
        at(p, v, width);
        return *this;
    }

    bool big_;
};

// A fixed memory stream reading the bytes in place.
inline std::unique_ptr<Quenlo::QNIOMemStream> readStream(Bytes& bytes) {
    // The vector must outlive the stream and must not be resized meanwhile, or the stream would
    // read from moved memory.
    auto stream = std::make_unique<Quenlo::QNIOMemStream>();
    static uint8_t empty = 0;
    // data() may be null for an empty vector, so a valid address is passed along with length 0.
    EXPECT_EQ(stream->initialize(bytes.empty() ? &empty : bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(stream->open(), 0u);
    return stream;
}

inline std::unique_ptr<Quenlo::QNIODynamicMemStream> writeStream() {
    auto stream = std::make_unique<Quenlo::QNIODynamicMemStream>();
    EXPECT_EQ(stream->initialize(4096, 2.0f), 0u);
    EXPECT_EQ(stream->open(), 0u);
    return stream;
}

inline Bytes contents(const Quenlo::QNIODynamicMemStream& stream) {
    return Bytes(stream.getBuffer(), stream.getBuffer() + stream.getLength());
}

// The two-pass write of a whole TIFF stream holding one directory.
inline Bytes writeTIFF(Quenlo::QNIIFD& ifd, bool bigEndian, bool bigTIFF) {
    using Quenlo::QNIIFD;
    // The first pass writes 0 for the directory offset and settles where everything lies; the
    // second overwrites header and entries with the final values. This needs both passes to write
    // the same number of bytes.
    auto stream = writeStream();
    EXPECT_EQ(QNIIFD::writeHeader(*stream, bigEndian, bigTIFF, 0), 0u);
    int64_t directory = stream->tell();
    EXPECT_EQ(ifd.writeEntries(*stream, bigEndian, bigTIFF, 0), 0u);
    EXPECT_EQ(ifd.writeData(*stream, bigEndian, bigTIFF, 1), 0u);
    int64_t end = stream->tell();
    EXPECT_EQ(stream->seek(0, Quenlo::QN_IO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(QNIIFD::writeHeader(*stream, bigEndian, bigTIFF, directory), 0u);
    EXPECT_EQ(ifd.writeEntries(*stream, bigEndian, bigTIFF, 0), 0u);
    // The rewrite stops behind the entries, so the position is put back to the end of the data.
    EXPECT_EQ(stream->seek(end, Quenlo::QN_IO_SEEK_DIR_BEG), 0u);
    return contents(*stream);
}

inline Quenlo::QNIIFD::Entry* makeEntry(uint16_t tag, uint16_t type, uint64_t count,
                                        const void* data) {
    return new Quenlo::QNIIFD::Entry(tag, type, count, data);
}

// Deep comparison: same tags, types, counts, value bytes and sub-directories.
inline void expectSameIFD(const Quenlo::QNIIFD& a, const Quenlo::QNIIFD& b) {
    ASSERT_EQ(a.getNumEntries(), b.getNumEntries());
    for (size_t i = 0; i < a.getNumEntries(); ++i) {
        const auto* x = a.getEntry(i);
        const auto* y = b.getEntry(i);
        // Traces nest through the recursion, so a failure in a sub-directory also names the tags
        // leading to it.
        SCOPED_TRACE("tag " + std::to_string(x->getTag()));
        EXPECT_EQ(x->getTag(), y->getTag());
        EXPECT_EQ(x->getType(), y->getType());
        ASSERT_EQ(x->getCount(), y->getCount());
        ASSERT_EQ(x->getData() == nullptr, y->getData() == nullptr);
        if (x->getData() != nullptr) {
            EXPECT_EQ(std::memcmp(x->getData(), y->getData(), x->getDataBytes()), 0);
        }
        ASSERT_EQ(x->getSubIFD() == nullptr, y->getSubIFD() == nullptr);
        if (x->getSubIFD() != nullptr) {
            expectSameIFD(*x->getSubIFD(), *y->getSubIFD());
        }
    }
}

inline bool haveTool(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool run(const std::string& command) {
    // The redirection binds to the last command of a chain: in "a && b" the output of a still
    // shows.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string runOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// A file that cannot be opened gives an empty vector.
inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder under the build tree, one per test.
inline std::string scratchDir(const std::string& name) {
    std::string dir = std::string(QN_TEST_BINARY_DIR) + "/ifd_scratch_" + name;
    run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    return dir;
}

// A small grey PGM image with deterministic samples.
inline void writePGM(const std::string& path, int width, int height) {
    std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    for (int i = 0; i < width * height; ++i) {
        // The cast keeps the low 8 bits: sample 36 is 252, sample 37 is 259 - 256 = 3.
        bytes.push_back(static_cast<uint8_t>(i * 7));
    }
    writeFile(path, bytes);
}

}  // namespace ifdtest
