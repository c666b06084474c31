// libFuzzer target for the classical metadata block reader. A block framed by FF D1 is read
// after its marker, as the image readers do. Whatever the reader keeps must write, with or
// without markers, and read back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

using Writer = QNIMetadataClassicalWriter;

bool write(const QNIMetadataDatabase& db, uint64_t flags, std::vector<uint8_t>& bytes) {
    QNIODynamicMemStream out;
    if (out.initialize(256, 2.0f) != 0 || out.open() != 0) {
        return false;
    }
    if (Writer(db, flags | Writer::FLAG_INPUT_NAME, out).write() != 0) {
        return false;
    }
    bytes.assign(out.getBuffer(), out.getBuffer() + out.getLength());
    return true;
}

QNStatus read(std::vector<uint8_t>& bytes, QNIMetadataDatabase& db) {
    QNIOMemStream in;
    if (in.initialize(bytes.data(), bytes.size()) != 0 || in.open() != 0) {
        return 1;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD1) {
        in.seek(2, QN_IO_SEEK_DIR_BEG);
    }
    return QNIMetadataClassicalReader(db, in).read();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);  // a stream needs a block even for no bytes
    QNIMetadataDatabase db;
    read(input, db);

    const uint64_t flags = (size & 1) ? Writer::FLAG_MARKERS : Writer::FLAG_END_WORD;
    std::vector<uint8_t> first, second;
    if (!write(db, flags, first)) {
        __builtin_trap();
    }
    QNIMetadataDatabase again;
    if (read(first, again) != 0 || !write(again, flags, second) || first != second) {
        __builtin_trap();
    }
    return 0;
}
