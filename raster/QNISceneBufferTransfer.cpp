// Exchange of scene buffers with packed band-sequential and band-interleaved memory and streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "QNICoreStatus.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

constexpr uint32_t kStreamChunk = 1u << 30;

// A failing stream's own error, or `fallback` when it reports none.
QNStatus streamError(const QNIOStreamInf& stream, QNStatus fallback) {
    const uint32_t error = stream.getLastError();
    return error ? error : fallback;
}

// Fills `data` completely or fails; after a failure the block may hold part of the input, so
// callers must not use it.
QNStatus readAll(QNIOStreamInf& stream, uint8_t* data, uint64_t bytes) {
    while (bytes > 0) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(bytes, kStreamChunk));
        // A short read counts as failure, even at the end of the stream, and is not retried for
        // the remainder.
        if (stream.read(data, chunk) != chunk) {
            return streamError(stream, QN_STS_ERROR_READING_FILE);
        }
        data += chunk;
        bytes -= chunk;
    }
    return QN_STS_SUCCESS;
}

// The helper reports only success or failure, so the reason is taken from the stream afterwards.
QNStatus writeAll(QNIOStreamInf& stream, const uint8_t* data, uint64_t bytes) {
    if (QNIOStreamUtils::writeAll(stream, data, bytes)) return QN_STS_SUCCESS;
    return streamError(stream, QN_STS_ERROR_WRITING_FILE);
}

// A block of `bytes` bytes (at least one, so an empty buffer still gets an address).
void* allocBlock(uint64_t bytes) {
    // Matters where size_t is narrower than 64 bits: without it malloc would get a truncated size
    // and the copies would run past the block.
    if (bytes > SIZE_MAX) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

// Size of the pointer tables kept on the stack below; interleaveByWidth turns away larger band
// counts before those tables are filled.
constexpr uint16_t kMaxFastBands = 256;

// One row of two, three or four 8-bit planes interleaved or split: gray with alpha, RGB, RGB
// with alpha and CMYK, the scanlines of the readers and writers of the image formats. The
// packed row shares no memory with the planes and the index does not wrap, so the loops
// vectorise; RGB needs byte shuffles, which the
// baseline x86-64 set lacks, so a variant for processors that have them is picked when the
// program loads. The thread sanitizer hooks the resolvers that pick it, which then run during
// relocation before the sanitizer's runtime exists, so that build keeps the baseline only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QN_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(QN_THREAD_SANITIZER)
// The clones are chosen through an ELF indirect function, which is why the condition asks for ELF
// as well as x86-64.
#define QN_BYTE_SHUFFLE_CLONES __attribute__((target_clones("ssse3", "default")))
#else
#define QN_BYTE_SHUFFLE_CLONES
#endif

// The packed row must hold 2 * cols bytes and must not overlap a plane, as __restrict promises.
// Column 3 lands in bytes 6 and 7.
void bipRow2(uint8_t* __restrict out, const uint8_t* __restrict b0, const uint8_t* __restrict b1,
             uint32_t cols) {
    for (size_t c = 0; c < cols; ++c) {
        out[2 * c] = b0[c];
        out[2 * c + 1] = b1[c];
    }
}

QN_BYTE_SHUFFLE_CLONES
void bipRow3(uint8_t* __restrict out, const uint8_t* __restrict b0, const uint8_t* __restrict b1,
             const uint8_t* __restrict b2, uint32_t cols) {
    // The index is size_t so that 3 * c is not computed in 32 bits, where it would wrap for very
    // wide rows.
    for (size_t c = 0; c < cols; ++c) {
        out[3 * c] = b0[c];
        out[3 * c + 1] = b1[c];
        out[3 * c + 2] = b2[c];
    }
}

void bipRow4(uint8_t* __restrict out, const uint8_t* __restrict b0, const uint8_t* __restrict b1,
             const uint8_t* __restrict b2, const uint8_t* __restrict b3, uint32_t cols) {
    for (size_t c = 0; c < cols; ++c) {
        out[4 * c] = b0[c];
        out[4 * c + 1] = b1[c];
        out[4 * c + 2] = b2[c];
        out[4 * c + 3] = b3[c];
    }
}

// The inverse of bipRow2, under the same promise that the packed row and the planes do not
// overlap.
void planeRows2(const uint8_t* __restrict in, uint8_t* __restrict b0, uint8_t* __restrict b1,
                uint32_t cols) {
    for (size_t c = 0; c < cols; ++c) {
        b0[c] = in[2 * c];
        b1[c] = in[2 * c + 1];
    }
}

QN_BYTE_SHUFFLE_CLONES
void planeRows3(const uint8_t* __restrict in, uint8_t* __restrict b0, uint8_t* __restrict b1,
                uint8_t* __restrict b2, uint32_t cols) {
    for (size_t c = 0; c < cols; ++c) {
        b0[c] = in[3 * c];
        b1[c] = in[3 * c + 1];
        b2[c] = in[3 * c + 2];
    }
}

void planeRows4(const uint8_t* __restrict in, uint8_t* __restrict b0, uint8_t* __restrict b1,
                uint8_t* __restrict b2, uint8_t* __restrict b3, uint32_t cols) {
    for (size_t c = 0; c < cols; ++c) {
        b0[c] = in[4 * c];
        b1[c] = in[4 * c + 1];
        b2[c] = in[4 * c + 2];
        b3[c] = in[4 * c + 3];
    }
}

// De-interleaves / interleaves pixels of N bands of type T (N 0: `numBands`, at most
// kMaxFastBands, at run time). The packed side goes through memcpy, so it needs no alignment.
template <typename T, int N>
void bipToPlanes(const uint8_t* packed, void* const* planes, uint16_t numBands, uint32_t cols,
                 uint32_t rows, uint32_t stride) {
    // With a fixed N the count is a constant the compiler can unroll by; `numBands` is then
    // ignored.
    const uint16_t bands = N ? uint16_t(N) : numBands;
    T* line[kMaxFastBands];
    for (uint32_t r = 0; r < rows; ++r) {
        // Each row's address is computed afresh from the plane's start. The stride counts samples,
        // not bytes, and the product is formed in 64 bits so large images do not wrap it.
        for (uint16_t b = 0; b < bands; ++b)
            line[b] = static_cast<T*>(planes[b]) + uint64_t(r) * stride;
        // A compile-time test, so the row helpers are instantiated only for bytes. A single band
        // needs no interleaving and is one memcpy per row.
        if constexpr (std::is_same_v<T, uint8_t> && N >= 1 && N <= 4) {
            if constexpr (N == 1) std::memcpy(line[0], packed, cols);
            if constexpr (N == 2) planeRows2(packed, line[0], line[1], cols);
            if constexpr (N == 3) planeRows3(packed, line[0], line[1], line[2], cols);
            if constexpr (N == 4) planeRows4(packed, line[0], line[1], line[2], line[3], cols);
            // The packed side has no padding between rows, so the next row starts right after cols
            // * N bytes, whatever the planes' stride is.
            packed += uint64_t(cols) * N;
            continue;
        }
        // Band varies fastest: for two 16-bit bands, bytes 0 to 1 go to band 0, 2 to 3 to band 1,
        // and 4 to 5 to band 0 of the next column.
        for (uint32_t c = 0; c < cols; ++c) {
            for (uint16_t b = 0; b < bands; ++b) {
                std::memcpy(line[b] + c, packed, sizeof(T));
                packed += sizeof(T);
            }
        }
    }
}

// The mirror of bipToPlanes with the same packed layout, so one undoes the other; the planes are
// only read, although their pointers are not const.
template <typename T, int N>
void planesToBip(uint8_t* packed, void* const* planes, uint16_t numBands, uint32_t cols,
                 uint32_t rows, uint32_t stride) {
    const uint16_t bands = N ? uint16_t(N) : numBands;
    const T* line[kMaxFastBands];
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint16_t b = 0; b < bands; ++b) {
            line[b] = static_cast<const T*>(planes[b]) + uint64_t(r) * stride;
        }
        if constexpr (std::is_same_v<T, uint8_t> && N >= 1 && N <= 4) {
            if constexpr (N == 1) std::memcpy(packed, line[0], cols);
            if constexpr (N == 2) bipRow2(packed, line[0], line[1], cols);
            if constexpr (N == 3) bipRow3(packed, line[0], line[1], line[2], cols);
            if constexpr (N == 4) bipRow4(packed, line[0], line[1], line[2], line[3], cols);
            packed += uint64_t(cols) * N;
            continue;
        }
        for (uint32_t c = 0; c < cols; ++c) {
            for (uint16_t b = 0; b < bands; ++b) {
                std::memcpy(packed, line[b] + c, sizeof(T));
                packed += sizeof(T);
            }
        }
    }
}

// The band count picks an unrolled loop for the usual 1 to 4 bands.
template <typename T, bool ToPlanes>
void interleave(uint8_t* packed, void* const* planes, uint16_t bands, uint32_t cols, uint32_t rows,
                uint32_t stride) {
    // The argument carries the band count in its type, which turns the run-time value of the
    // switch into the template parameter N.
    auto run = [&](auto n) {
        if constexpr (ToPlanes)
            bipToPlanes<T, decltype(n)::value>(packed, planes, bands, cols, rows, stride);
        else
            planesToBip<T, decltype(n)::value>(packed, planes, bands, cols, rows, stride);
    };
    switch (bands) {
        case 1:
            run(std::integral_constant<int, 1>{});
            break;
        case 2:
            run(std::integral_constant<int, 2>{});
            break;
        case 3:
            run(std::integral_constant<int, 3>{});
            break;
        case 4:
            run(std::integral_constant<int, 4>{});
            break;
        default:
            // Five bands or more, as well as none, take the general loop with the count read at
            // run time.
            run(std::integral_constant<int, 0>{});
            break;
    }
}

// False when the bands have no common width of 1, 2, 4 or 8 bytes, or are too many; the caller
// then moves one sample at a time.
template <bool ToPlanes>
bool interleaveByWidth(uint32_t width, uint8_t* packed, void* const* planes, uint16_t bands,
                       uint32_t cols, uint32_t rows, uint32_t stride) {
    // This must come before the switch: the loops it leads to fill a table of kMaxFastBands
    // pointers without checking.
    if (bands > kMaxFastBands) return false;
    // Only the width matters, since samples are moved as bit patterns; a 4-byte float travels as
    // uint32_t unchanged.
    switch (width) {
        case 1:
            interleave<uint8_t, ToPlanes>(packed, planes, bands, cols, rows, stride);
            return true;
        case 2:
            interleave<uint16_t, ToPlanes>(packed, planes, bands, cols, rows, stride);
            return true;
        case 4:
            interleave<uint32_t, ToPlanes>(packed, planes, bands, cols, rows, stride);
            return true;
        case 8:
            interleave<uint64_t, ToPlanes>(packed, planes, bands, cols, rows, stride);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Each plane is packed, with its rows following one another at the visible width, while row()
// finds the place inside the buffer, whose own rows may be longer.
QNStatus QNISceneBuffer::importDataBSQ(const void* const* planes) {
    if (!planes) return QN_STS_BAD_PARAMETER;
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint64_t rowBytes = uint64_t(m_numCols) * width(b);
        const uint8_t* src = static_cast<const uint8_t*>(planes[b]);
        for (uint32_t r = 0; r < m_numRows; ++r) {
            std::memcpy(row(b, r), src + r * rowBytes, rowBytes);
        }
    }
    return QN_STS_SUCCESS;
}

// The bands follow one another in a single block: with two 1-byte bands of 4 columns by 3 rows,
// band 1 starts at byte 12. Band widths may differ, as the row size is worked out per band.
QNStatus QNISceneBuffer::importDataBSQ(const void* data) {
    if (!data) return QN_STS_BAD_PARAMETER;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint64_t rowBytes = uint64_t(m_numCols) * width(b);
        for (uint32_t r = 0; r < m_numRows; ++r) {
            std::memcpy(row(b, r), src, rowBytes);
            src += rowBytes;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::importDataBSQ(QNIOStreamInf& stream) {
    const uint64_t bytes = uint64_t(m_pixel.getNumBytes()) * m_numCols * m_numRows;
    // An empty buffer succeeds without touching the stream.
    if (bytes == 0) return QN_STS_SUCCESS;
    uint8_t* block = static_cast<uint8_t*>(allocBlock(bytes));
    if (!block) return QN_STS_OUT_OF_MEMORY;
    // The whole image is read into a temporary block first, so a failed or short read leaves the
    // buffer's pixels unchanged.
    QNStatus status = readAll(stream, block, bytes);
    if (status == QN_STS_SUCCESS) status = importDataBSQ(static_cast<const void*>(block));
    std::free(block);
    return status;
}

QNStatus QNISceneBuffer::importDataBIP(const void* data) { return importDataBIP(data, m_numBands); }

QNStatus QNISceneBuffer::importDataBIP(const void* data, uint16_t numBands) {
    return importRowsBIP(0, m_numRows, data, numBands);
}

QNStatus QNISceneBuffer::importRowBIP(uint32_t r, const void* data, uint16_t numBands) {
    // importRowsBIP does not check its row range, so the check has to happen here.
    if (r >= m_numRows) return QN_STS_BAD_PARAMETER;
    return importRowsBIP(r, 1, data, numBands);
}

// The caller must keep first + count within the buffer's rows. The data holds exactly `numBands`
// samples per pixel; if the buffer has more bands, the remaining ones keep their values.
QNStatus QNISceneBuffer::importRowsBIP(uint32_t first, uint32_t count, const void* data,
                                       uint16_t numBands) {
    if (numBands > m_numBands || !data) return QN_STS_BAD_PARAMETER;
    if (numBands == 0 || m_numCols == 0 || count == 0) return QN_STS_SUCCESS;
    // The interleaving templates take a writable pointer for both directions; importing only reads
    // through it.
    uint8_t* packed = static_cast<uint8_t*>(const_cast<void*>(data));
    // Starting from the band limit also guards the next two loops, so the table of planes is never
    // filled past its end.
    bool sameWidth = numBands <= kMaxFastBands;
    for (uint16_t b = 1; sameWidth && b < numBands; ++b) sameWidth = width(b) == width(0);
    void* planes[kMaxFastBands];
    // The planes begin at row `first`, so row 0 of the helper is the first row to import.
    for (uint16_t b = 0; sameWidth && b < numBands; ++b) planes[b] = row(b, first);
    if (sameWidth && interleaveByWidth<true>(width(0), packed, planes, numBands, m_numCols, count,
                                             m_totalNumCols)) {
        return QN_STS_SUCCESS;
    }
    // Bands of different widths: one sample at a time.
    for (uint32_t r = first; r < first + count; ++r) {
        // The width of each band sets the step: with bands of 1 and 4 bytes a pixel takes 5, and
        // band 1 of the second pixel is read from byte 6.
        for (uint32_t c = 0; c < m_numCols; ++c) {
            for (uint16_t b = 0; b < numBands; ++b) {
                std::memcpy(getSample(c, r, b), packed, width(b));
                packed += width(b);
            }
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::importDataBIP(QNIOStreamInf& stream) {
    const uint64_t bytes = uint64_t(m_pixel.getNumBytes()) * m_numCols * m_numRows;
    if (bytes == 0) return QN_STS_SUCCESS;
    uint8_t* block = static_cast<uint8_t*>(allocBlock(bytes));
    if (!block) return QN_STS_OUT_OF_MEMORY;
    // As with the band-sequential import, the buffer is written only after the complete block has
    // arrived.
    QNStatus status = readAll(stream, block, bytes);
    if (status == QN_STS_SUCCESS) status = importDataBIP(static_cast<const void*>(block));
    std::free(block);
    return status;
}

// A null `planes` asks for a table and one block per band to be allocated; the caller then owns
// them and must release each block and the table with free. Otherwise each given plane must hold
// cols * rows samples of its band.
QNStatus QNISceneBuffer::exportDataBSQ(void**& planes) const {
    if (!planes) {
        void** table = static_cast<void**>(std::calloc(m_numBands ? m_numBands : 1, sizeof(void*)));
        if (!table) return QN_STS_OUT_OF_MEMORY;
        for (uint16_t b = 0; b < m_numBands; ++b) {
            table[b] = allocBlock(uint64_t(m_numCols) * m_numRows * width(b));
            if (!table[b]) {
                // Band b itself got no block, so only the earlier ones are released. `planes` is
                // still null at this point, and the caller has nothing to free.
                for (uint16_t i = 0; i < b; ++i) std::free(table[i]);
                std::free(table);
                return QN_STS_OUT_OF_MEMORY;
            }
        }
        // Handed over only once all the bands have their blocks.
        planes = table;
    }
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint64_t rowBytes = uint64_t(m_numCols) * width(b);
        uint8_t* dst = static_cast<uint8_t*>(planes[b]);
        for (uint32_t r = 0; r < m_numRows; ++r)
            std::memcpy(dst + r * rowBytes, row(b, r), rowBytes);
    }
    return QN_STS_SUCCESS;
}

// Writes the layout that the single-block importDataBSQ reads. A block given by the caller must
// hold all bands; one allocated here is the caller's to free.
QNStatus QNISceneBuffer::exportDataBSQ(void*& data) const {
    if (!data) {
        data = allocBlock(uint64_t(m_pixel.getNumBytes()) * m_numCols * m_numRows);
        if (!data) return QN_STS_OUT_OF_MEMORY;
    }
    uint8_t* dst = static_cast<uint8_t*>(data);
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint64_t rowBytes = uint64_t(m_numCols) * width(b);
        for (uint32_t r = 0; r < m_numRows; ++r) {
            std::memcpy(dst, row(b, r), rowBytes);
            dst += rowBytes;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNISceneBuffer::exportDataBSQ(QNIOStreamInf& stream) const {
    const uint64_t bytes = uint64_t(m_pixel.getNumBytes()) * m_numCols * m_numRows;
    if (bytes == 0) return QN_STS_SUCCESS;
    // Allocating here means the pointer passed on is not null, so the overload below fills this
    // block instead of making its own.
    void* block = allocBlock(bytes);
    if (!block) return QN_STS_OUT_OF_MEMORY;
    QNStatus status = exportDataBSQ(block);
    if (status == QN_STS_SUCCESS) status = writeAll(stream, static_cast<uint8_t*>(block), bytes);
    std::free(block);
    return status;
}

QNStatus QNISceneBuffer::exportDataBIP(void*& data) const {
    if (!data) {
        data = allocBlock(uint64_t(m_pixel.getNumBytes()) * m_numCols * m_numRows);
        if (!data) return QN_STS_OUT_OF_MEMORY;
    }
    // The status can still be a failure, for instance with bands of different widths. A block
    // allocated above stays in `data` even then, and the caller has to free it.
    return exportDataBIP(data, m_numBands);
}

QNStatus QNISceneBuffer::exportDataBIP(void* data, uint16_t numBands) const {
    return exportRowsBIP(0, m_numRows, data, numBands);
}

QNStatus QNISceneBuffer::exportRowBIP(uint32_t r, void* data, uint16_t numBands) const {
    // exportRowsBIP trusts its row range, so a single row is checked here.
    if (r >= m_numRows) return QN_STS_BAD_PARAMETER;
    return exportRowsBIP(r, 1, data, numBands);
}

// The output receives count * cols * numBands samples without padding, and the caller must keep
// first + count within the buffer's rows. Exporting fewer bands than the buffer has takes the
// leading ones.
QNStatus QNISceneBuffer::exportRowsBIP(uint32_t first, uint32_t count, void* data,
                                       uint16_t numBands) const {
    if (numBands > m_numBands || !data) return QN_STS_BAD_PARAMETER;
    if (numBands == 0) return QN_STS_SUCCESS;
    // One width for every band; 64-bit samples and bands of mixed widths are not exported here.
    const uint32_t w = width(0);
    // All exported bands must match band 0, which surely exists because a count of zero has
    // already returned.
    for (uint16_t b = 1; b < numBands; ++b) {
        if (width(b) != w) return QN_STS_UNSUPPORTED_DATATYPE;
    }
    if (w != 1 && w != 2 && w != 4) return QN_STS_UNSUPPORTED_DATATYPE;
    uint8_t* packed = static_cast<uint8_t*>(data);
    void* planes[kMaxFastBands];
    const bool fast = numBands <= kMaxFastBands;
    for (uint16_t b = 0; fast && b < numBands; ++b) planes[b] = row(b, first);
    if (fast &&
        interleaveByWidth<false>(w, packed, planes, numBands, m_numCols, count, m_totalNumCols)) {
        return QN_STS_SUCCESS;
    }
    // The width was settled above, so this path is reached only with more than kMaxFastBands
    // bands.
    for (uint32_t r = first; r < first + count; ++r) {
        for (uint32_t c = 0; c < m_numCols; ++c) {
            for (uint16_t b = 0; b < numBands; ++b) {
                std::memcpy(packed, getSample(c, r, b), w);
                packed += w;
            }
        }
    }
    return QN_STS_SUCCESS;
}

// Works one row at a time and so needs memory for a single row only, where the band-sequential
// export builds the whole image. It also accepts the mixed and 8-byte widths that exportRowsBIP
// refuses.
QNStatus QNISceneBuffer::exportDataBIP(QNIOStreamInf& stream) const {
    const uint64_t rowBytes = uint64_t(m_pixel.getNumBytes()) * m_numCols;
    if (rowBytes == 0 || m_numRows == 0) return QN_STS_SUCCESS;
    uint8_t* line = static_cast<uint8_t*>(allocBlock(rowBytes));
    if (!line) return QN_STS_OUT_OF_MEMORY;
    bool sameWidth = true;
    for (uint16_t b = 1; b < m_numBands; ++b) sameWidth = sameWidth && width(b) == width(0);
    const bool fast = sameWidth && m_numBands <= kMaxFastBands;
    QNStatus status = QN_STS_SUCCESS;
    void* planes[kMaxFastBands];
    for (uint32_t r = 0; r < m_numRows && status == QN_STS_SUCCESS; ++r) {
        bool done = false;
        if (fast) {
            // The plane pointers are set again for every row, because each call below converts one
            // row only.
            for (uint16_t b = 0; b < m_numBands; ++b) planes[b] = row(b, r);
            // With a single row the stride is multiplied by zero, so 0 serves as well as the real
            // one.
            done = interleaveByWidth<false>(width(0), line, planes, m_numBands, m_numCols, 1, 0);
        }
        // Reached with mixed widths or too many bands; `line` is refilled from its start for each
        // row.
        if (!done) {
            uint8_t* dst = line;
            for (uint32_t c = 0; c < m_numCols; ++c) {
                for (uint16_t b = 0; b < m_numBands; ++b) {
                    std::memcpy(dst, getSample(c, r, b), width(b));
                    dst += width(b);
                }
            }
        }
        // A failed write ends the loop through its condition, so the line is still freed and the
        // stream's error returned.
        status = writeAll(stream, line, rowBytes);
    }
    std::free(line);
    return status;
}

// The three steps are in bytes and place every sample, so one routine serves many layouts. For
// three 1-byte bands of 100 columns, steps of 3, 300 and 1 give interleaved pixels: band 1, row 2,
// column 5 goes to byte 1 + 600 + 15 = 616.
QNStatus QNISceneBuffer::exportData(void* data, uint32_t pixelStep, uint32_t rowStep,
                                    uint32_t bandStep) const {
    if (!data) return QN_STS_BAD_PARAMETER;
    uint8_t* base = static_cast<uint8_t*>(data);
    for (uint16_t b = 0; b < m_numBands; ++b) {
        const uint32_t w = width(b);
        for (uint32_t r = 0; r < m_numRows; ++r) {
            // The products are widened to 64 bits before they are added, so offsets past 4 GiB do
            // not wrap.
            uint8_t* dst = base + uint64_t(b) * bandStep + uint64_t(r) * rowStep;
            const uint8_t* src = row(b, r);
            // When samples of a band lie side by side in the output, the row is copied in one
            // piece.
            if (pixelStep == w) {
                std::memcpy(dst, src, uint64_t(m_numCols) * w);
                continue;
            }
            for (uint32_t c = 0; c < m_numCols; ++c) {
                // Only the sample's own bytes are written; those between samples keep what they
                // held, which lets the bands fill an interleaved block one after another.
                std::memcpy(dst + uint64_t(c) * pixelStep, src + uint64_t(c) * w, w);
            }
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
