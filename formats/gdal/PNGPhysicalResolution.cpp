/*
 * Fetches the pHYs values of a PNG file through libpng. The public read opens and closes the file
 * around readInfo, which collects the values in a Result; the caller's x, y and unit are written
 * only when the chunk was found, so they keep their values on failure.
 */
#include "PNGPhysicalResolution.h"

#include <png.h>

#include <cstdio>

#include "QNFileSpec.h"
#include "QNFileUtils.h"

namespace Quenlo {

namespace {

struct Result {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    bool found = false;
};

// libpng does not allow an error handler to return. The jump lands in readInfo's setjmp branch,
// which frees both libpng structures and reports failure.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Holds no object with a destructor while libpng may jump back to it.
bool readInfo(FILE* file, Result& result) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    result.found = png_get_pHYs(png, info, &result.x, &result.y, &result.unit) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool PNGPhysicalResolution::read(const QNFileSpec& file, unsigned& x, unsigned& y, int& unit) {
    FILE* f = QNFileUtils::open(file, "rb");
    if (!f) return false;
    Result result;
    const bool read = readInfo(f, result);
    std::fclose(f);
    if (!read || !result.found) return false;
    x = result.x;
    y = result.y;
    unit = result.unit;
    return true;
}

}  // namespace Quenlo
