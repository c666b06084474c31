#pragma once

#include "Error.h"

namespace Quenlo {

// An Error for the calling thread's current errno, with the system's text for it as message.
class OSError : public Error {
public:
    OSError(const char* path, const char* function, int32_t line);
    ~OSError() override = default;
};

#define QN_OS_ERROR() ::Quenlo::OSError(__FILE__, __func__, __LINE__)

}  // namespace Quenlo
