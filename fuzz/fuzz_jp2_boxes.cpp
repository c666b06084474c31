// libFuzzer target for the box level of JP2-family files: the file's boxes and header, the
// top-level metadata boxes with their associations (each written back), and the UUID boxes the
// reader looks up. The input is taken as a whole file, and once more after a signature and a
// file-type box so that its boxes are the file's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GeoMDChunk.h"
#include "J2KCompressedTarget.h"
#include "J2KUtils.h"
#include "JPXBox.h"
#include "Jpeg2000ReaderStreamSource.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

void readSource(std::vector<uint8_t>& bytes) {
    QNIOMemStream stream;
    if (stream.initialize(bytes.data(), bytes.size()) != 0) return;
    Jpeg2000ReaderStreamSource source;
    if (source.initialize(stream, nullptr) != 0) return;
    const unsigned char* uuids[] = {J2KUtils::qni_uuid, GeoMDChunk::OMX_UUID,
                                    GeoMDChunk::GeoTIFF_UUID};
    for (const unsigned char* uuid : uuids) {
        unsigned char* content = nullptr;
        unsigned length = 0;
        if (source.readMetadataBox(uuid, content, length) == 0) delete[] content;
    }
    QNIODynamicMemStream out;
    if (out.initialize(1024, 2.0f) != 0 || out.open() != 0) return;
    J2KCompressedTarget target(&out);
    J2KKit::J2KFamilyTarget family;
    family.open(&target);
    for (unsigned i = 0; i < source.getNumMetaBoxes(); ++i) {
        if (JPXBox* box = source.getMetaBox(i)) box->write(&family, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    input.reserve(1);
    readSource(input);
    static const uint8_t kHead[] = {0,    0,   0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87,
                                    0x0A, 0,   0, 0,  20,  'f', 't', 'y', 'p',  'j',  'p',
                                    '2',  ' ', 0, 0,  0,   0,   'j', 'p', '2',  ' '};
    std::vector<uint8_t> framed(kHead, kHead + sizeof kHead);
    framed.insert(framed.end(), data, data + size);
    readSource(framed);
    return 0;
}
