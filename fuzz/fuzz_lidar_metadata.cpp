// LiDAR metadata chunk bodies: read, looked up, dumped, written back and read again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CountingIO.h"
#include "Metadata.h"
#include "Stream.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ObjectPtr<CountingIO> io(
        CountingIO::create(std::string(reinterpret_cast<const char*>(data), size)));
    StreamReader reader;
    reader.init(io.get(), true, 4096);
    Metadata metadata;
    try {
        metadata.read(reader);
    } catch (const Error&) {
        // Refused; the records before the bad one stay and are checked below.
    }
    static FILE* sink = std::fopen("/dev/null", "w");
    metadata.dump(sink);
    for (size_t i = 0; i < metadata.getNumRecords(); ++i) {
        const char* key = metadata.getKey(i);
        if (key && metadata.getKeyIndex(key) > int64_t(i)) std::abort();
    }
    metadata.sort();

    ObjectPtr<CountingIO> out(CountingIO::create());
    StreamWriter writer;
    writer.init(out.get(), true, 4096);
    metadata.write(writer);
    writer.close(true);
    StreamReader again;
    again.init(out.get(), true, 4096);
    Metadata back;
    back.read(again);  // what the library wrote it must read
    if (back.getNumRecords() != metadata.getNumRecords()) std::abort();
    return 0;
}
