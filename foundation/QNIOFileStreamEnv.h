#pragma once

#include <cstdint>
#include <cstdio>

#include "QNFileSpec.h"

namespace Quenlo {

// The clock, sleep and opener behind the retry rules of file streams. The system one uses the
// wall clock, QNUtilSync::sleep and QNFileUtils::open; tests supply their own to run the
// minutes-long retries in milliseconds.
class QNIOFileStreamEnv {
public:
    virtual ~QNIOFileStreamEnv() = default;

    // Whole seconds of the system clock.
    virtual int64_t nowSeconds();
    virtual void sleepMilliseconds(uint32_t ms);
    virtual FILE* openFile(const QNFileSpec& spec, const char* mode);

    static QNIOFileStreamEnv& system();
};

}  // namespace Quenlo
