// HTTP query strings as the front end takes them: split into arguments, unescaped by the HTTP
// library, stored in a request bag under a configuration, then read by the scene, output and
// pipeline parameters and by the request path rules.
#include <microhttpd.h>

#include <string>
#include <vector>

#include "Error.h"
#include "FuzzParameterSupport.h"
#include "FuzzSupport.h"
#include "HttpFrontEnd.h"
#include "ParameterBag.h"
#include "RequestPaths.h"

using namespace Quenlo;

namespace {

// Splits "a=b&c" the way the HTTP library does before unescaping each part; a part without "="
// has no value.
void insertQuery(ParameterBag& bag, const std::string& query) {
    size_t begin = 0;
    while (begin <= query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        std::string part = query.substr(begin, end - begin);
        const size_t equals = part.find('=');
        std::vector<char> key(part.begin(),
                              equals == std::string::npos ? part.end() : part.begin() + equals);
        key.push_back('\0');
        // The unescaped lengths are passed on, as the library does, so a %00 stays in the text.
        const size_t keySize = MHD_http_unescape(key.data());
        if (equals == std::string::npos) {
            HttpFrontEnd::insertArgsIntoBag(&bag, MHD_GET_ARGUMENT_KIND, key.data(), keySize,
                                            nullptr, 0);
        } else {
            std::vector<char> value(part.begin() + equals + 1, part.end());
            value.push_back('\0');
            const size_t valueSize = MHD_http_unescape(value.data());
            HttpFrontEnd::insertArgsIntoBag(&bag, MHD_GET_ARGUMENT_KIND, key.data(), keySize,
                                            value.data(), valueSize);
        }
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzsupport::useInstalledGeoData();
    const std::string query = fuzzsupport::textAfterFirstByte(data, size);
    ParameterBag config;
    if (data[0] & 1) config.insert("imageroots", "/tmp:/usr/share");
    ParameterBag request(&config);
    insertQuery(request, query);
    fuzzsupport::readParameters(request);
    const RequestPaths paths(config);
    for (const char* key :
         {"image", "colorprofile", "sourcecolorprofile", "rgbcolorprofile", "cmykcolorprofile"}) {
        try {
            const std::string path = request.getValue(key, "");
            const std::string canonical = paths.canonical(key, path);
            if (canonical.empty() || canonical[0] != '/') __builtin_trap();
        } catch (const Error&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    return 0;
}
