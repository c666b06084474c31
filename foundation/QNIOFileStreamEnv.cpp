#include "QNIOFileStreamEnv.h"

#include <ctime>

#include "QNFileUtils.h"
#include "QNUtilSync.h"

namespace Quenlo {

int64_t QNIOFileStreamEnv::nowSeconds() { return static_cast<int64_t>(time(nullptr)); }

void QNIOFileStreamEnv::sleepMilliseconds(uint32_t ms) { QNUtilSync::sleep(ms); }

FILE* QNIOFileStreamEnv::openFile(const QNFileSpec& spec, const char* mode) {
    return QNFileUtils::open(spec, mode);
}

QNIOFileStreamEnv& QNIOFileStreamEnv::system() {
    static QNIOFileStreamEnv env;
    return env;
}

}  // namespace Quenlo
