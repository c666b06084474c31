#pragma once

#include <memory>

#include "QNStatus.h"

struct tiff;

namespace Quenlo {

class QNIOStreamInf;
class TIFFLibraryErrors;

// Closes a libtiff handle, and through it its stream when it was opened to.
struct TIFFHandleClose {
    void operator()(struct tiff* handle) const;
};
using TIFFHandle = std::unique_ptr<struct tiff, TIFFHandleClose>;

// Opens libtiff handles over the library's streams, with the GeoTIFF tags registered and the
// errors of the handle going to the caller's record. The stream stays the caller's; libtiff's
// close only closes it. Memory mapping is refused.
class TIFFStreamClient {
public:
    TIFFStreamClient() = delete;

    // Null on failure (the record then holds libtiff's reason, when it gave one).
    // closeStream false leaves the stream open when the handle closes (a writer reads back
    // what it wrote).
    static TIFFHandle open(const char* name, const char* mode, QNIOStreamInf& stream,
                           TIFFLibraryErrors& errors, bool closeStream = true);
    // The largest single allocation libtiff may make for a handle of ours.
    static constexpr long long kMaxAllocation = 1ll << 30;
};

}  // namespace Quenlo
