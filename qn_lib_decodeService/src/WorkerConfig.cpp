#include "WorkerConfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "ParameterBag.h"
#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "Utils.h"

namespace Quenlo {

void updateValue(ParameterBag& bag, const char* key, const char* token,
                 const std::string& replacement) {
    if (bag.getValue(key).is_null()) return;
    std::string text = bag.getValue(key, "");
    const size_t at = text.find(token);
    if (at == std::string::npos) return;
    text.replace(at, std::strlen(token), replacement);
    bag.insert(key, text);
}

void loadconfig(ParameterBag& bag) {
    QNFileSpec program;
    if (QNFileUtils::getProcessFullPath(program, nullptr) != 0) return;
    const QNFileSpec folder = program.dirname();
    const QNFileSpec file(folder, "morwick-worker.config");
    struct stat info {};
    if (::stat(file.n_str(), &info) == 0)
        bag.load(file);
    else
        std::fprintf(stderr, "could not read '%s'\n", file.utf8());

    std::string dataDirectory = QNFileSpec(folder, "share").utf8();
    if (!bag.getValue("datadirectory").is_null()) dataDirectory = bag.getValue("datadirectory", "");
    updateValue(bag, "rgbcolorprofile", "<datadir>", dataDirectory);
    updateValue(bag, "cmykcolorprofile", "<datadir>", dataDirectory);

    const char* directories[] = {dataDirectory.c_str(), nullptr};
    if (!Utils::setupGdalData(directories)) std::fputs("could not setup GDAL_DATA\n", stderr);
}

}  // namespace Quenlo
