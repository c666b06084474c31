#pragma once

#include <cstdint>
#include <string>

#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;
class QNISceneBuffer;

// The pixels of a JPEG file with 12-bit samples, which Debian's libjpeg refuses, decoded by
// GDAL's JPEG driver (which carries its own 12-bit codec): the file itself, or for a stream a
// copy in GDAL's memory file system removed with the decoder. Only the JPEG driver may open it,
// without sibling files.
class Jpeg12BitDecoder {
public:
    Jpeg12BitDecoder() = default;
    ~Jpeg12BitDecoder();
    Jpeg12BitDecoder(const Jpeg12BitDecoder&) = delete;
    Jpeg12BitDecoder& operator=(const Jpeg12BitDecoder&) = delete;

    // Opens the file (path) or a copy of the stream (path null); with `keepCMYK` four
    // components come as stored, not converted to RGB. Fails with 7252 and GDAL's text unless
    // the data has 12-bit samples.
    QNStatus open(const char* path, QNIOStreamInf* stream, bool keepCMYK);
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    int components() const { return m_components; }
    // Rows `row` .. row + rows - 1, columns `col` .. col + cols - 1, every component into the
    // matching band of the buffer (UINT16); with `invert` the samples become 4095 - v.
    QNStatus read(QNISceneBuffer& buffer, uint32_t col, uint32_t row, uint32_t cols, uint32_t rows,
                  bool invert);

private:
    void close();

    void* m_dataset = nullptr;
    std::string m_memoryFile;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int m_components = 0;
};

}  // namespace Quenlo
