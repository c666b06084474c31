// libFuzzer target for URL parsing and the trip between URLs and file specs. The input's first
// byte picks what the rest is: URL text, or a path made into a URL. A URL's file spec must be
// the same whether taken from the URL or from its text parsed again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "QNFileSpec.h"
#include "QNUrl.h"

using namespace Quenlo;

namespace {

void sameSpecThroughText(const QNUrl& url) {
    QNFileSpec direct, reparsed;
    const QNStatus a = url.getFileSpec(direct, true);
    const QNStatus b = QNUrl(url.toString().c_str()).getFileSpec(reparsed, true);
    if (a != b || (a == 0 && std::strcmp(direct.utf8(), reparsed.utf8()) != 0)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Texts end at their first NUL, as C strings do.
    const std::string text = fuzzsupport::textAfterFirstByte(data, size);

    if (data[0] & 1) {
        const QNFileSpec spec(text.c_str(), QNFileSpec::UTF8);
        const QNUrl url(spec);
        sameSpecThroughText(url);
        return 0;
    }
    QNUrl url(text.c_str());
    const std::string plain = url.toString();
    const std::string escaped = url.toEscapedString();
    url.toLogString();
    delete[] url.toCString();
    delete[] url.toEscapedCString();
    url.getValue("a");
    url.normalizeQueryNames((data[0] & 2) != 0);
    url.removeQueryItems("b");
    QNUrl copy(escaped.c_str());
    copy.getAuthority();
    copy.getResource(true);
    if (url.getProtocol() == QNUrl::QN_URL_PROTOCOL_FILE || url.getType() == QNUrl::RELATIVE) {
        QNFileSpec spec;
        url.getFileSpec(spec, (data[0] & 4) != 0);
    }
    return 0;
}
