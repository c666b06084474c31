#pragma once

#include <cstdint>
#include <vector>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNStatus.h"

struct tiff;

namespace Quenlo {

// The range of a float or 32-bit integer image's samples, band by band, no-data and values that are
// not finite left out; a band without data has a low end above its high one.
struct TIFFSampleRange {
    std::vector<double> low, high;
    // Whether every sample was read, rather than an overview or a spread of blocks.
    bool whole = false;
    // Tiles or strips decoded to find it.
    uint64_t blocksRead = 0;
};

// Finds the range of a float or 32-bit integer TIFF's samples from the coarsest data that serves,
// and keeps it in the image's side file (where QNSideFiles puts them), with the identity of the
// file it was found in, so that a later opening of the same file reads it back instead of its
// samples.
class TIFFFoundRange {
public:
    TIFFFoundRange() = delete;

    // At most this many decoded bytes are read: an image that holds no more is read whole, so
    // its range is exact; a larger one is read through its smallest overview of at least
    // kOverviewPixels pixels that holds no more (GDAL's overviews are its own pages of a
    // reduced resolution), else through blocks spread evenly over it.
    static constexpr uint64_t kMostBytes = 16ull << 20;
    static constexpr uint64_t kOverviewPixels = 256ull * 256;
    // Of a spread of blocks only the first rows are decoded, as many samples of a band in all as
    // the smallest overview that serves holds, so that the first tile of a large image costs
    // about what an integer one does.
    static constexpr uint64_t kSpreadSamples = kOverviewPixels;

    // Over a libtiff handle of its own, at its first directory; `skip` holds each band's no-data
    // value (NaN for none). A block that fails to decode ends the search with its status.
    static QNStatus find(struct tiff* handle, const std::vector<double>& skip,
                         TIFFSampleRange& range);

    // The side file of kind "range"; empty where side files are kept nowhere.
    static QNFileSpec sideFileOf(const QNFileSpec& image);
    // True with the range kept for this identity and band count; false for none, another file's
    // or a damaged one. Where side files are kept nowhere, ranges are kept in the process.
    static bool load(const QNFileSpec& image, const QNFileIdentity& identity, uint16_t bands,
                     TIFFSampleRange& range);
    // A failed save costs another search at the next opening.
    static void save(const QNFileSpec& image, const QNFileIdentity& identity,
                     const TIFFSampleRange& range);
};

}  // namespace Quenlo
