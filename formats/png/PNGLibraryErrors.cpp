/*
 * Records libpng's messages in the object set as its error pointer; an error then jumps back into
 * PNGLibraryErrors::execute.
 */
#include "PNGLibraryErrors.h"

namespace Quenlo {

void PNGLibraryErrors::onError(png_structp png, png_const_charp message) {
    if (auto* self = static_cast<PNGLibraryErrors*>(png_get_error_ptr(png)))
        self->noteError("%s", message != nullptr ? message : "unknown libpng error");
    // libpng does not allow its error callback to return.
    png_longjmp(png, 1);
}

void PNGLibraryErrors::onWarning(png_structp png, png_const_charp message) {
    if (auto* self = static_cast<PNGLibraryErrors*>(png_get_error_ptr(png)))
        self->noteWarning("%s", message != nullptr ? message : "");
}

}  // namespace Quenlo
