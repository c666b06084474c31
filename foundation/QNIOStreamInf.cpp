/*
 * Reads a delimited string one byte at a time through the virtual read(), so nothing after the
 * delimiter is taken from the stream.
 */
#include "QNIOStreamInf.h"

#include <cstdlib>

namespace Quenlo {

char* QNIOStreamInf::readString(char delimiter) {
    constexpr size_t kFirstStep = 256;
    constexpr size_t kMaxStep = 32768;
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t count = 0;
    for (;;) {
        if (count == capacity) {
            // Capacity doubles from 256 to 65536, then grows by 32768 at a time: 256, 512, 1024
            // and so on to 65536, 98304.
            size_t step = capacity > kFirstStep ? capacity : kFirstStep;
            if (step > kMaxStep) step = kMaxStep;
            char* grown = static_cast<char*>(realloc(buffer, capacity + step));
            if (grown == nullptr) {
                free(buffer);
                return nullptr;
            }
            buffer = grown;
            capacity += step;
        }
        if (read(buffer + count, 1) != 1) {
            free(buffer);
            return nullptr;
        }
        if (static_cast<signed char>(buffer[count++]) == static_cast<signed char>(delimiter)) {
            return buffer;
        }
    }
}

}  // namespace Quenlo
