#include "QNIMetadataClassicalReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QNFreeDeleter.h"
#include "QNIMetadataClassicalFormat.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIMetadataStatus.h"
#include "QNIMetadataUtils.h"
#include "QNIOByteOrder.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

namespace Format = QNIMetadataClassicalFormat;

using MallocText = std::unique_ptr<char, QNFreeDeleter>;

// Values are read in pieces of this size, so the buffer only grows with bytes that arrived.
constexpr uint32_t kChunk = 65536;

// Reads one block: the end of the stream is taken once, so every count can be checked against
// the bytes still there.
class BlockParser {
public:
    BlockParser(QNIMetadataDatabase& database, QNIOStreamInf& stream)
        : m_database(database), m_stream(stream), m_in(stream) {}

    QNStatus parse();

private:
    void findEnd();
    // False when the stream holds fewer than `bytes` more bytes (unknown ends always pass).
    bool holds(uint64_t bytes);
    QNStatus textFailure() const;
    QNStatus refused(QNStatus status) const;
    QNStatus readWord(uint32_t& value);
    QNStatus readRecord(bool& last);
    QNStatus readShape(uint32_t count, std::vector<uint32_t>& dims);
    QNStatus readNumbers(QNIMetadataDataType type, uint32_t count, std::vector<uint8_t>& raw);
    QNStatus readStrings(uint32_t count, std::vector<MallocText>& strings);
    QNStatus store(const char* name, QNIMetadataDataType type, const void* values,
                   const std::vector<uint32_t>& dims);

    QNIMetadataDatabase& m_database;
    QNIOStreamInf& m_stream;
    QNIOStreamReader<true> m_in;
    int64_t m_end = -1;
    // The record being read, for the context of a refusal.
    int64_t m_recordAt = 0;
    std::string m_recordName;
};

void BlockParser::findEnd() {
    const int64_t here = m_stream.tell();
    if (here < 0 || m_stream.seek(0, QN_IO_SEEK_DIR_END) != QN_STS_SUCCESS) {
        return;
    }
    const int64_t end = m_stream.tell();
    if (m_stream.seek(here, QN_IO_SEEK_DIR_BEG) != QN_STS_SUCCESS || m_stream.tell() != here) {
        // Should the stream not come back, the reads that follow fail on their own.
        return;
    }
    m_end = end >= here ? end : -1;
}

bool BlockParser::holds(uint64_t bytes) {
    if (m_end < 0) {
        return true;
    }
    const int64_t here = m_stream.tell();
    if (here < 0 || here > m_end) {
        return bytes == 0;
    }
    return bytes <= static_cast<uint64_t>(m_end - here);
}

QNStatus BlockParser::textFailure() const {
    const uint32_t error = m_stream.getLastError();
    return error > 1 ? error : QN_STS_METADATA_COULD_NOT_READ;
}

QNStatus BlockParser::readWord(uint32_t& value) {
    return m_in.read(value) == QN_STS_SUCCESS ? QN_STS_SUCCESS : QN_STS_METADATA_COULD_NOT_READ;
}

QNStatus BlockParser::parse() {
    findEnd();
    m_recordAt = m_stream.tell();
    int16_t version = 0;
    uint16_t reserved = 0;
    if (m_in.read(version) != QN_STS_SUCCESS || m_in.read(reserved) != QN_STS_SUCCESS) {
        return refused(QN_STS_METADATA_COULD_NOT_READ);
    }
    if (version > static_cast<int16_t>(Format::kVersion)) {
        return refused(QN_STS_METADATA_VERSION_UNSUPPORTED);
    }
    for (bool last = false; !last;) {
        m_recordAt = m_stream.tell();
        m_recordName.clear();
        QNStatus status = readRecord(last);
        if (status != QN_STS_SUCCESS) {
            return refused(status);
        }
    }
    return QN_STS_SUCCESS;
}

// Opens the thread's report for the status with the record's offset and name as its context.
QNStatus BlockParser::refused(QNStatus status) const {
    std::string context = "offset " + std::to_string(m_recordAt < 0 ? 0 : m_recordAt);
    if (!m_recordName.empty()) context += ", record " + m_recordName;
    return QNUtilStatusData::reportContext(status, context.c_str());
}

QNStatus BlockParser::readRecord(bool& last) {
    uint32_t length = 0;  // covers the header only; the fields themselves say it all
    QNStatus status = readWord(length);
    if (status != QN_STS_SUCCESS) {
        return status;
    }
    MallocText name(m_stream.readString('\0'));
    if (!name) {
        return textFailure();
    }
    try {
        m_recordName = name.get();
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    if (name.get()[0] == '\0') {
        last = true;
        return QN_STS_SUCCESS;
    }

    uint32_t code = 0, count = 0, numDims = 0;
    if ((status = readWord(code)) != QN_STS_SUCCESS ||
        (status = readWord(count)) != QN_STS_SUCCESS ||
        (status = readWord(numDims)) != QN_STS_SUCCESS) {
        return status;
    }
    if (numDims > Format::kMaxDims) {
        return QN_STS_METADATA_CORRUPT;
    }
    std::vector<uint32_t> dims(numDims);
    if ((status = readShape(count, dims)) != QN_STS_SUCCESS) {
        return status;
    }
    QNIMetadataDataType type;
    if (!Format::dataTypeOf(code, type)) {
        return QN_STS_METADATA_CORRUPT;
    }

    std::vector<uint8_t> raw;
    std::vector<MallocText> strings;
    std::vector<const char*> texts;
    const void* values = nullptr;
    if (type == QNI_METADATA_ASCII) {
        status = readStrings(count, strings);
        for (const MallocText& s : strings) {
            texts.push_back(s.get());
        }
        values = texts.data();
    } else {
        status = readNumbers(type, count, raw);
        values = raw.data();
    }
    if (status != QN_STS_SUCCESS) {
        return status;
    }

    const bool isStart = std::strcmp(name.get(), Format::kStartName) == 0;
    last = std::strcmp(name.get(), Format::kEndName) == 0;
    if (isStart || last) {
        return QN_STS_SUCCESS;
    }
    return store(name.get(), type, values, dims);
}

QNStatus BlockParser::readShape(uint32_t count, std::vector<uint32_t>& dims) {
    // Each dimension is bounded by what is left of the count, so the product cannot overflow.
    // A record of no values (which the writer writes) needs a dimension of 0 somewhere; its other
    // dimensions are only stored.
    uint64_t product = 1;
    for (uint32_t& dim : dims) {
        QNStatus status = readWord(dim);
        if (status != QN_STS_SUCCESS) {
            return status;
        }
        if (count == 0) {
            if (dim == 0) {
                product = 0;
            }
            continue;
        }
        if (dim == 0 || dim > count / product) {
            return QN_STS_METADATA_CORRUPT;
        }
        product *= dim;
    }
    return product == count ? QN_STS_SUCCESS : QN_STS_METADATA_CORRUPT;
}

QNStatus BlockParser::readNumbers(QNIMetadataDataType type, uint32_t count,
                                  std::vector<uint8_t>& raw) {
    const unsigned size = QNIMetadataUtils::getValueSize(type);
    const uint64_t total = uint64_t(count) * size;
    if (!holds(total)) {
        return QN_STS_METADATA_COULD_NOT_READ;
    }
    try {
        while (raw.size() < total) {
            const size_t have = raw.size();
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(total - have, kChunk));
            raw.resize(have + piece);
            if (m_stream.read(raw.data() + have, piece) != piece) {
                return QN_STS_METADATA_COULD_NOT_READ;
            }
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNIOByteOrder::swapUnits(raw.data(), raw.size(), QNIOByteOrder::needsSwap(true) ? size : 1);
    return QN_STS_SUCCESS;
}

QNStatus BlockParser::readStrings(uint32_t count, std::vector<MallocText>& strings) {
    // Every string takes at least its NUL.
    if (!holds(count)) {
        return QN_STS_METADATA_COULD_NOT_READ;
    }
    try {
        for (uint32_t i = 0; i < count; ++i) {
            MallocText text(m_stream.readString('\0'));
            if (!text) {
                return textFailure();
            }
            // Give back the slack of the text buffer: a block of many short strings must not
            // cost far more memory than its bytes.
            const size_t len = std::strlen(text.get()) + 1;
            if (char* shrunk = static_cast<char*>(std::realloc(text.get(), len))) {
                text.release();
                text.reset(shrunk);
            }
            strings.push_back(std::move(text));
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

QNStatus BlockParser::store(const char* name, QNIMetadataDataType type, const void* values,
                            const std::vector<uint32_t>& dims) {
    return qnUtilGuarded(
        [&] {
            QNIMetadataRecord record(name, type, values, static_cast<unsigned>(dims.size()),
                                     dims.data());
            return m_database.replace(record);
        },
        QN_STS_FAILURE);
}

}  // namespace

QNIMetadataClassicalReader::QNIMetadataClassicalReader(QNIMetadataDatabase& database,
                                                       QNIOStreamInf& stream)
    : QNIMetadataReader(database), m_stream(stream) {}

QNStatus QNIMetadataClassicalReader::read() {
    try {
        return BlockParser(m_database, m_stream).parse();
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
}

}  // namespace Quenlo
