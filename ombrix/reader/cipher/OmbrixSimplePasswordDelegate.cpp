/*
 * Fills the inherited password buffer once, at construction; a null password becomes an empty
 * text.
 */
#include "OmbrixSimplePasswordDelegate.h"

#include <cstring>

namespace Quenlo {

OmbrixSimplePasswordDelegate::OmbrixSimplePasswordDelegate(const char* password) {
    char* buffer = getPasswordBuffer();
    const size_t length = password ? strnlen(password, getPasswordBufferLength() - 1) : 0;
    std::memcpy(buffer, password ? password : "", length);
    buffer[length] = '\0';
}

}  // namespace Quenlo
