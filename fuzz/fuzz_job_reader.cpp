// Jobs of transcoder mode as the worker reads them: from standard input in one frame (a 4-byte
// length in the machine's byte order, then that many bytes), or from a job file, a UTF-8
// byte-order mark left out, parsed as JSON into the job's bag, then read by the scene, output and
// pipeline parameters. An even first byte: the rest is what standard input holds; an odd one:
// the rest is the job file.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Error.h"
#include "FuzzParameterSupport.h"
#include "FuzzReaderSupport.h"
#include "FuzzSupport.h"
#include "ParameterBag.h"
#include "Worker.h"

using namespace Quenlo;

namespace {

// A refusal the worker reports as its final status: its own, the JSON library's of a text that
// is no JSON (a syntax error, a number beyond a double), or that of a value that is no object.
// Anything else escaping is a finding.
template <typename Read>
void refusedOrRead(Read read) {
    try {
        read();
    } catch (const Error&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range&) {
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzsupport::useInstalledGeoData();
    ParameterBag config;
    ParameterBag job(&config);
    if (data[0] & 1) {
        const std::string path = fuzzsupport::writeTemp(data + 1, size - 1, "json");
        if (path.empty()) return 0;
        refusedOrRead([&] { readJob(path.c_str(), nullptr, job); });
        std::remove(path.c_str());
    } else {
        // fmemopen needs a writable buffer of at least one byte.
        std::string bytes(reinterpret_cast<const char*>(data), size);
        if (size == 1) return 0;
        FILE* input = fmemopen(bytes.data() + 1, bytes.size() - 1, "rb");
        if (!input) return 0;
        refusedOrRead([&] { readJob("-", input, job); });
        std::fclose(input);
    }
    fuzzsupport::readParameters(job);
    return 0;
}
