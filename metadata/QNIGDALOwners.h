#pragma once

#include <memory>

namespace Quenlo {

// Owners of what GDAL hands out, for code that keeps it past one call: each frees it once, with
// GDAL's own function. The header needs none of GDAL's, so any module can hold them.

// Memory GDAL allocated (CPLMalloc, CPLStrdup, an export to WKT).
struct QNICPLFree {
    void operator()(void* memory) const;
};
template <class T>
using QNICPLPtr = std::unique_ptr<T, QNICPLFree>;

// A string list (CSLSetNameValue, CSLTokenizeString2).
struct QNICSLDestroy {
    void operator()(char** list) const;
};
using QNICSLPtr = std::unique_ptr<char*, QNICSLDestroy>;

// A transformer of any of GDAL's kinds; destroyed under the georeferencing guard where the
// kind needs one.
struct QNIGDALTransformerDestroy {
    void operator()(void* transformer) const;
};
using QNIGDALTransformerPtr = std::unique_ptr<void, QNIGDALTransformerDestroy>;

}  // namespace Quenlo
