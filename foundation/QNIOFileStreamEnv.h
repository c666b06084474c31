#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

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
    // The system one sleeps in short slices and returns early once interrupted().
    virtual void sleepMilliseconds(uint32_t ms);
    virtual FILE* openFile(const QNFileSpec& spec, const char* mode);
    // Whether the retries of the calling thread are to end now: the answer of its innermost
    // InterruptScope, false without one.
    virtual bool interrupted();

    static QNIOFileStreamEnv& system();

    // While it lives, the retries of the file streams that the constructing thread uses end
    // (within a sleep slice) once `stop` answers true; it is asked only from that thread,
    // between waits. Scopes nest, and only the innermost one counts, so a thread that runs
    // another request's work inside its own asks that request.
    class InterruptScope {
    public:
        explicit InterruptScope(std::function<bool()> stop);
        ~InterruptScope();
        InterruptScope(const InterruptScope&) = delete;
        InterruptScope& operator=(const InterruptScope&) = delete;

        static bool current();

    private:
        std::function<bool()> m_stop;
        InterruptScope* m_outer;
    };
};

}  // namespace Quenlo
