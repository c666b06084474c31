#pragma once

#include <cstdint>
#include <exception>

#include "QNStatus.h"  // the names of the statuses QN_ERROR is raised with

namespace Quenlo {

// An exception with a formatted message of at most 1023 characters, the throwing source
// location and a status. Building one allocates nothing, so it may be thrown when memory is out.
class Error : public std::exception {
public:
    Error(const char* path, const char* function, int32_t line, int32_t error);
    Error(const Error& other);
    ~Error() override = default;
    const char* what() const noexcept override { return message_; }

    // Appends printf-style text to the message, cut at 1023 characters.
    Error& operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* filename() const { return filename_; }
    const char* function() const { return function_; }
    int32_t line() const { return line_; }
    int32_t error() const { return error_; }

protected:
    static constexpr size_t kMessageSize = 1024;

    char message_[kMessageSize];
    const char* filename_;
    const char* function_;
    int32_t line_;
    int32_t error_;
};

#define QN_ERROR(status) ::Quenlo::Error(__FILE__, __func__, __LINE__, (status))

}  // namespace Quenlo
