#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

// Status codes of the mosaic index file.
constexpr QNStatus QN_STS_UNSUPPORTED_INPUT_FORMAT = 50814;
constexpr QNStatus QN_STS_INDEX_WRITE_ERROR = 50821;
constexpr QNStatus QN_STS_INDEX_READ_ERROR = 50822;
constexpr QNStatus QN_STS_INDEX_BAD_VERSION = 50823;

// The layout shared by the index reader and writer: the magic "rrtr", a u32 version, then the
// chunks "info", "dirr", "over" (optional), "wkts", "path" and "tree", each a four-byte tag, a
// u32 length of its body and the body; big-endian throughout; strings as a u16 length and bytes.
namespace PersistentIndexFile {

constexpr char kMagic[4] = {'r', 'r', 't', 'r'};
constexpr char kInfo[4] = {'i', 'n', 'f', 'o'};
constexpr char kDirectories[4] = {'d', 'i', 'r', 'r'};
constexpr char kOverview[4] = {'o', 'v', 'e', 'r'};
constexpr char kWKTs[4] = {'w', 'k', 't', 's'};
constexpr char kPaths[4] = {'p', 'a', 't', 'h'};
constexpr char kTree[4] = {'t', 'r', 'e', 'e'};

// Bytes left before `end`, 0 when the position cannot be had or lies beyond.
inline int64_t bytesLeft(QNIOStreamInf& stream, int64_t end) {
    const int64_t position = stream.tell();
    return position < 0 || position > end ? 0 : end - position;
}

// A counted string that must end by `end`.
inline QNStatus readString(QNIOStreamReader<true>& reader, int64_t end, std::string& text) {
    text.clear();
    uint16_t length = 0;
    if (reader.read(length) != QN_STS_SUCCESS) return QN_STS_INDEX_READ_ERROR;
    if (length == 0) return QN_STS_SUCCESS;
    if (int64_t(length) > bytesLeft(reader.getStream(), end)) return QN_STS_INDEX_READ_ERROR;
    try {
        text.resize(length);
    } catch (...) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return reader.readBytes(text.data(), length) == QN_STS_SUCCESS ? QN_STS_SUCCESS
                                                                   : QN_STS_INDEX_READ_ERROR;
}

inline QNStatus writeString(QNIOStreamWriter<true>& writer, const std::string& text) {
    if (text.size() > 65535) return QN_STS_INDEX_WRITE_ERROR;
    if (writer.write(uint16_t(text.size())) != QN_STS_SUCCESS) return QN_STS_INDEX_WRITE_ERROR;
    if (text.empty()) return QN_STS_SUCCESS;
    return writer.getStream().write(text.data(), uint32_t(text.size())) == text.size()
               ? QN_STS_SUCCESS
               : QN_STS_INDEX_WRITE_ERROR;
}

}  // namespace PersistentIndexFile

}  // namespace Quenlo
