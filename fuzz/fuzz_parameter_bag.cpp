// Configuration text and job JSON through the worker's parameter bag and the scene, output and
// pipeline parameters read from it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Error.h"
#include "FuzzParameterSupport.h"
#include "FuzzSupport.h"
#include "ParameterBag.h"

using namespace Quenlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ParameterBag config;
    ParameterBag job(&config);
    if (data[0] & 1) {
        // A configuration file: its lines become text values of the parent bag.
        char path[] = "/tmp/fuzz-config-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return 0;
        FILE* file = fdopen(fd, "wb");
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        config.load(QNFileSpec(path));
        unlink(path);
        fuzzsupport::readParameters(job);
        return 0;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return 0;
    job.insert(value);
    fuzzsupport::readParameters(job);
    for (const auto& item : value.items()) {
        try {
            job.getValue(item.key(), nullptr);
        } catch (const Error&) {
        }
    }
    return 0;
}
