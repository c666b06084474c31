/*
 * Fills in the exception's fixed message buffer: the constructors leave it terminated, either
 * empty or as a copy, and the call operator appends formatted text behind what is there, returning
 * the object so that calls can be chained.
 */
#include "Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Quenlo {

namespace {

const char* baseName(const char* path) {
    if (!path) return nullptr;
    if (const char* slash = std::strrchr(path, '/')) return slash + 1;
    if (const char* back = std::strrchr(path, '\\')) return back + 1;
    return nullptr;
}

}  // namespace

Error::Error(const char* path, const char* function, int32_t line, int32_t error)
    : filename_(baseName(path)), function_(function), line_(line), error_(error) {
    message_[0] = '\0';
}

Error::Error(const Error& other)
    : std::exception(other),
      filename_(other.filename_),
      function_(other.function_),
      line_(other.line_),
      error_(other.error_) {
    // The source is always terminated within the block, so a bounded copy of the whole block is
    // exact.
    std::memcpy(message_, other.message_, kMessageSize);
    message_[kMessageSize - 1] = '\0';
}

Error& Error::operator()(const char* format, ...) {
    const size_t used = std::strlen(message_);
    // One byte is kept for the terminating zero: with 1000 characters in place, vsnprintf gets 24
    // bytes and adds at most 23.
    if (used >= kMessageSize - 1) return *this;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_ + used, kMessageSize - used, format, args);
    va_end(args);
    return *this;
}

}  // namespace Quenlo
