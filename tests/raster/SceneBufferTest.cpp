/*
 * Checks an image buffer that keeps one plane per band: who owns the planes, windows into them,
 * growth, and copies to and from band-sequential (BSQ) and pixel-interleaved (BIP) data. In the
 * round trips, pattern writes bytes that depend on the position, an export and an import carry
 * them to a second buffer, and sameSamples compares the two. Many buffers have a stride larger
 * than their column count, so a copy that ignores padding shows up. The layouts cover samples of
 * 1, 2, 4 and 8 bytes and one pixel of mixed widths. Borrowed planes must outlive the buffers that
 * use them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "QNICoreStatus.h"
#include "QNIMask.h"
#include "QNIOMemStream.h"
#include "QNIReusableBSQBuffer.h"
#include "QNISceneBuffer.h"
#include "QNUtilException.h"

namespace scenebuffertest {

using namespace Quenlo;

namespace {

// Every visible sample gets a value of its position, truncated to its width.
void pattern(QNISceneBuffer& buf) {
    for (uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const uint32_t w = buf.getPixelProps().getSample(b).getNumBytes();
        for (uint32_t r = 0; r < buf.getNumRows(); ++r) {
            for (uint32_t c = 0; c < buf.getNumCols(); ++c) {
                // The product may wrap, which is well defined for unsigned values. On a
                // little-endian machine the copy takes the low bytes, so in band 0 an 8-bit sample
                // at column 0, row 0 gets 0x08 and its right neighbour 0x10.
                const uint64_t v = 0x0102030405060708ull * (1 + c + 7 * r + 31 * b);
                std::memcpy(buf.getSample(c, r, b), &v, w);
            }
        }
    }
}

// Compares visible samples by their bytes, so strides may differ and NaN patterns still match. The
// size and band types come from a, so b must have the same bands and be at least as large.
bool sameSamples(const QNISceneBuffer& a, const QNISceneBuffer& b) {
    for (uint16_t band = 0; band < a.getNumBands(); ++band) {
        const uint32_t w = a.getPixelProps().getSample(band).getNumBytes();
        for (uint32_t r = 0; r < a.getNumRows(); ++r) {
            for (uint32_t c = 0; c < a.getNumCols(); ++c) {
                if (std::memcmp(a.getSample(c, r, band), b.getSample(c, r, band), w)) return false;
            }
        }
    }
    return true;
}

// The bands are 1, 8 and 2 bytes wide, so no single width fits the pixel and its common data type
// is NONE.
QNIPixel mixedPixel() {
    const QNISample samples[] = {QNISample(0, QNIColor::OTHER, QNIDataType::UINT8),
                                 QNISample(1, QNIColor::OTHER, QNIDataType::FLOAT64),
                                 QNISample(2, QNIColor::OTHER, QNIDataType::SINT16)};
    return QNIPixel(samples, 3, QNIColorSpace::MULTISPECTRAL);
}

struct Layout {
    const char* name;
    QNIPixel pixel;
};

std::vector<Layout> layouts() {
    return {{"gray8", QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8)},
            {"rgb8", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8)},
            {"rgba16", QNIPixel(QNIColorSpace::RGBA, 4, QNIDataType::UINT16)},
            {"ms5f32", QNIPixel(QNIColorSpace::MULTISPECTRAL, 5, QNIDataType::FLOAT32)},
            {"rgb64", QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::FLOAT64)},
            {"mixed", mixedPixel()}};
}

}  // namespace

TEST(SceneBuffer, ConstructionAndWindows) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    // Ten columns are visible and the stride is 12, so columns 10 and 11 are padding that
    // getSample can still reach.
    QNISceneBuffer parent(rgb, 10, 6, nullptr, 12);
    EXPECT_TRUE(parent.ownsData());
    EXPECT_EQ(parent.getTotalNumCols(), 12u);
    EXPECT_EQ(*static_cast<uint16_t*>(parent.getSample(11, 5, 2)), 0);  // zero-filled
    pattern(parent);

    QNISceneBuffer window(parent, 2, 1, 8, 5);
    QNISceneBuffer inner(window, 1, 1, 3, 3);
    // The offsets of nested windows add up: 2 + 1 = 3 columns and 1 + 1 = 2 rows into the parent.
    EXPECT_EQ(inner.getSample(0, 0, 1), parent.getSample(3, 2, 1));
    EXPECT_FALSE(inner.ownsData());
    EXPECT_EQ(inner.realloc(20, 20), QN_STS_FAILURE);

    QNISceneBuffer empty;
    struct Window {
        uint32_t col, row, cols, rows;
        QNStatus status;
    };
    // A window may use the parent's padding: 2 + 10 reaches exactly 12 columns, while 3 + 10 = 13
    // goes past them, and 1 + 6 rows go past 6. In the last case, 0xFFFFFFFF + 2 would wrap to 1
    // in 32 bits and look small enough, so the check must not rest on that sum.
    const Window windows[] = {{2, 0, 10, 6, 0},
                              {3, 0, 10, 6, QN_STS_BAD_PARAMETER},
                              {0, 1, 4, 6, QN_STS_BAD_PARAMETER},
                              {0xFFFFFFFFu, 0, 2, 1, QN_STS_BAD_PARAMETER}};
    for (const Window& w : windows) {
        EXPECT_EQ(empty.initialize(parent, w.col, w.row, w.cols, w.rows), w.status) << w.col;
    }
    // The constructor has no status to return, so a refused window, here 13 columns out of 12, is
    // thrown instead.
    EXPECT_THROW(QNISceneBuffer(parent, 0, 0, 13, 1), QNUtilException);
    // A stride below the columns, and a visible part outside borrowed planes, are refused.
    EXPECT_EQ(empty.initialize(rgb, 10, 2, nullptr, 5), QN_STS_BAD_PARAMETER);
    void* planes[3] = {parent.getBandData(0), parent.getBandData(1), parent.getBandData(2)};
    // The visible part starts at column 4 of 12, so 9 columns end at 13 and are refused. The next
    // call asks for 8 columns and 4 rows, which end exactly at 12 and 6.
    EXPECT_EQ(empty.initialize(rgb, 12, 6, 4, 0, 9, 6, planes), QN_STS_BAD_PARAMETER);
    ASSERT_EQ(empty.initialize(rgb, 12, 6, 4, 2, 8, 4, planes), 0u);
    EXPECT_EQ(empty.getSample(0, 0, 0), parent.getSample(4, 2, 0));
    // Sizes that do not fit 64 bits are refused, not wrapped.
    EXPECT_EQ(empty.initialize(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::FLOAT64), 0xFFFFFFFFu,
                               0xFFFFFFFFu),
              QN_STS_OUT_OF_MEMORY);
    // The refused call also lets go of the planes borrowed just before, which leaves the buffer
    // empty.
    EXPECT_EQ(empty.getNumBands(), 0);

    // Each initialization releases what the buffer held and owns only what it allocated (grown
    // planes too); writing every sample and the leak check at exit catch a plane freed or kept
    // wrongly.
    struct Step {
        const char* name;
        bool borrow, grow;
    };
    const Step steps[] = {{"owned", false, false},
                          {"borrowed", true, false},
                          {"owned, grown", false, true},
                          {"owned over owned", false, false},
                          {"borrowed, not grown", true, true},
                          {"borrowed over borrowed", true, false}};
    QNISceneBuffer reused;
    // All steps run on one buffer, so each one starts from what the step before left behind: the
    // second has to free owned planes, the third must not free borrowed ones. Reordering the table
    // changes which transitions are covered.
    for (const Step& s : steps) {
        ASSERT_EQ(reused.initialize(rgb, 4, 3, s.borrow ? planes : nullptr), 0u) << s.name;
        EXPECT_EQ(reused.ownsData(), !s.borrow) << s.name;
        if (s.grow) {
            EXPECT_EQ(reused.realloc(6, 5), s.borrow ? QN_STS_FAILURE : 0u) << s.name;
        }
        pattern(reused);
    }
    QNISceneBuffer owner(rgb, 4, 3);
    // A move carries ownership along with the planes, so the source no longer frees them. The next
    // assignment replaces these owned planes with a view of parent, which must not be freed
    // through this buffer.
    reused = std::move(owner);
    EXPECT_TRUE(reused.ownsData());
    EXPECT_FALSE(owner.ownsData());
    reused = QNISceneBuffer(parent, 0, 0, 4, 3);
    EXPECT_FALSE(reused.ownsData());
    pattern(reused);

    QNISceneBuffer moved(std::move(parent));
    EXPECT_EQ(parent.getNumBands(), 0);
    EXPECT_EQ(moved.getNumCols(), 10u);
}

TEST(SceneBuffer, Realloc) {
    const QNIPixel gray(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8);
    struct Case {
        uint32_t cols, rows, newCols, newRows, expectCols, expectRows;
    };
    // A request that is no larger in either direction keeps the old size. If one side grows, both
    // sides take the request, even the one that shrinks: 20 by 5 and 3 by 30 are taken exactly,
    // although neither needs more than the 100 samples already there.
    const Case cases[] = {{10, 10, 5, 10, 10, 10}, {10, 10, 20, 5, 20, 5}, {10, 10, 3, 30, 3, 30}};
    for (const Case& c : cases) {
        QNISceneBuffer buf(gray, c.cols, c.rows);
        ASSERT_EQ(buf.realloc(c.newCols, c.newRows), 0u);
        EXPECT_EQ(buf.getNumCols(), c.expectCols);
        EXPECT_EQ(buf.getTotalNumCols(), c.expectCols);
        EXPECT_EQ(buf.getNumRows(), c.expectRows);
        // Writes the whole plane, so one that is smaller than its reported size is caught under a
        // memory checker.
        std::memset(buf.getBandData(0), 1, uint64_t(c.expectCols) * c.expectRows);
    }
    QNISceneBuffer padded(gray, 10, 10, nullptr, 16);
    // Owning the planes is not enough: a buffer with padding columns refuses to grow.
    EXPECT_EQ(padded.realloc(20, 20), QN_STS_FAILURE);
    EXPECT_EQ(QNISceneBuffer::addAlignment(5, 4), 8u);
    EXPECT_EQ(QNISceneBuffer::addAlignment(8, 4), 8u);
    EXPECT_EQ(QNISceneBuffer::addAlignment(7, 1), 7u);
    EXPECT_EQ(QNISceneBuffer::addAlignment(7, 0), 7u);
}

TEST(SceneBuffer, MemoryRoundTrips) {
    for (const Layout& l : layouts()) {
        // Source and target have strides of 8 and 6 for 5 columns, so planes must be copied row by
        // row, and the exported block has to be free of padding.
        QNISceneBuffer src(l.pixel, 5, 3, nullptr, 8);
        pattern(src);
        const uint64_t bytes = uint64_t(l.pixel.getNumBytes()) * 5 * 3;

        // Passing a null pointer lets the export allocate the block, which the caller then
        // releases with free.
        void* block = nullptr;
        ASSERT_EQ(src.exportDataBSQ(block), 0u) << l.name;
        QNISceneBuffer bsq(l.pixel, 5, 3, nullptr, 6);
        ASSERT_EQ(bsq.importDataBSQ(static_cast<const void*>(block)), 0u);
        EXPECT_TRUE(sameSamples(src, bsq)) << l.name;
        // Padding columns are left alone.
        EXPECT_EQ(*static_cast<uint8_t*>(bsq.getSample(5, 0, 0)), 0) << l.name;

        void** planes = nullptr;
        ASSERT_EQ(src.exportDataBSQ(planes), 0u);
        QNISceneBuffer fromPlanes(l.pixel, 5, 3);
        ASSERT_EQ(fromPlanes.importDataBSQ(planes), 0u);
        EXPECT_TRUE(sameSamples(src, fromPlanes)) << l.name;
        // The first plane is also the start of the single block: 5 * 3 = 15 samples of band 0. The
        // plane export allocates each plane and the array that holds them, so the planes are freed
        // before the array.
        EXPECT_EQ(std::memcmp(planes[0], block, 15 * l.pixel.getSample(0).getNumBytes()), 0);
        for (uint16_t b = 0; b < l.pixel.getNumBands(); ++b) std::free(planes[b]);
        std::free(planes);

        // BIP through the strided export, then back through the BIP import.
        std::vector<uint8_t> bip(bytes);
        const uint32_t w = l.pixel.getSample(0).getNumBytes();
        const bool uniform = l.pixel.getDataType() != QNIDataType::NONE;
        if (uniform) {
            // The strides are given in bytes for pixel, row and band. For rgba16 they are 8, 40
            // and 2, which is exactly the interleaved order.
            ASSERT_EQ(src.exportData(bip.data(), w * l.pixel.getNumBands(),
                                     w * l.pixel.getNumBands() * 5, w),
                      0u);
            QNISceneBuffer fromBip(l.pixel, 5, 3);
            ASSERT_EQ(fromBip.importDataBIP(bip.data()), 0u);
            EXPECT_TRUE(sameSamples(src, fromBip)) << l.name;
            void* exported = nullptr;
            const QNStatus status = src.exportDataBIP(exported);
            // The BIP export to memory refuses 8-byte samples, although the strided export above
            // and the BIP import accept them.
            EXPECT_EQ(status, w == 8 ? QN_STS_UNSUPPORTED_DATATYPE : 0u) << l.name;
            if (status == 0) {
                EXPECT_EQ(std::memcmp(exported, bip.data(), bytes), 0) << l.name;
            }
            std::free(exported);
        } else {
            void* exported = nullptr;
            EXPECT_EQ(src.exportDataBIP(exported), QN_STS_UNSUPPORTED_DATATYPE);
            std::free(exported);
        }
        std::free(block);
    }
}

TEST(SceneBuffer, PartialBipBands) {
    const QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    QNISceneBuffer buf(rgba, 2, 1);
    buf.fill([] {
        QNIPixel p(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
        p.setSampleValuesUint8(9);
        return p;
    }());
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    // Three of four bands are exchanged and the source is packed to match: the second pixel starts
    // at byte 3, not 4, and gets 4, 5, 6. The fourth band keeps the 9 from the fill. Asking for
    // more bands than the buffer has is refused both ways.
    ASSERT_EQ(buf.importDataBIP(rgb, 3), 0u);
    EXPECT_EQ(*static_cast<uint8_t*>(buf.getSample(1, 0, 2)), 6);
    EXPECT_EQ(*static_cast<uint8_t*>(buf.getSample(1, 0, 3)), 9);
    uint8_t out[6] = {};
    ASSERT_EQ(buf.exportDataBIP(out, 3), 0u);
    EXPECT_EQ(std::memcmp(out, rgb, 6), 0);
    EXPECT_EQ(buf.importDataBIP(rgb, 5), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(buf.exportDataBIP(out, 5), QN_STS_BAD_PARAMETER);
}

// The scanlines of writers and readers: each row alone, interleaved by pixel and back, for every
// band count the 8-bit row kernels cover (and one beyond), at a width that takes both their
// vector and their tail.
TEST(SceneBuffer, RowBipExchange) {
    const QNIColorSpace spaces[] = {QNIColorSpace::GRAYSCALE, QNIColorSpace::GRAYSCALEA,
                                    QNIColorSpace::RGB, QNIColorSpace::RGBA,
                                    QNIColorSpace::MULTISPECTRAL};
    for (uint16_t bands = 1; bands <= 5; ++bands) {
        for (QNIDataType type : {QNIDataType::UINT8, QNIDataType::UINT16}) {
            const QNIPixel pixel(spaces[bands - 1], bands, type);
            const uint32_t cols = 37, rows = 3, w = pixel.getSample(0).getNumBytes();
            QNISceneBuffer src(pixel, cols, rows, nullptr, 40);
            pattern(src);
            QNISceneBuffer back(pixel, cols, rows, nullptr, 41);
            // One extra byte behind the row holds a marker, so an export that writes too far is
            // noticed.
            std::vector<uint8_t> line(size_t(cols) * bands * w + 1, 0xEE);
            for (uint32_t r = 0; r < rows; ++r) {
                ASSERT_EQ(src.exportRowBIP(r, line.data(), bands), 0u) << bands;
                for (uint32_t c = 0; c < cols; ++c)
                    for (uint16_t b = 0; b < bands; ++b)
                        ASSERT_EQ(std::memcmp(line.data() + (size_t(c) * bands + b) * w,
                                              src.getSample(c, r, b), w),
                                  0)
                            << bands << " bands, row " << r << ", column " << c;
                EXPECT_EQ(line.back(), 0xEE) << "written past the row";
                ASSERT_EQ(back.importRowBIP(r, line.data(), bands), 0u) << bands;
            }
            EXPECT_TRUE(sameSamples(src, back)) << bands << " bands";
            // Padding columns are left alone.
            EXPECT_EQ(*static_cast<uint8_t*>(back.getSample(cols, 0, 0)), 0) << bands;
            // Rows count from zero, so the row count itself is the first index to be refused.
            EXPECT_EQ(src.exportRowBIP(rows, line.data(), bands), QN_STS_BAD_PARAMETER);
            EXPECT_EQ(src.exportRowBIP(0, line.data(), uint16_t(bands + 1)), QN_STS_BAD_PARAMETER);
            EXPECT_EQ(back.importRowBIP(rows, line.data(), bands), QN_STS_BAD_PARAMETER);
        }
    }
}

TEST(SceneBuffer, StreamRoundTrips) {
    for (const Layout& l : layouts()) {
        for (bool bip : {false, true}) {
            QNISceneBuffer src(l.pixel, 4, 3, nullptr, 5);
            pattern(src);
            const uint64_t bytes = uint64_t(l.pixel.getNumBytes()) * 4 * 3;
            std::vector<uint8_t> block(bytes);
            QNIOMemStream stream;
            ASSERT_EQ(stream.initialize(block.data(), bytes), 0u);
            ASSERT_EQ(stream.open(), 0u);
            // Unlike the BIP export to memory, the stream export has to succeed for each layout,
            // including 8-byte samples and mixed widths.
            ASSERT_EQ(bip ? src.exportDataBIP(stream) : src.exportDataBSQ(stream), 0u) << l.name;
            // The export leaves the position at the end, so the stream is set back before reading.
            ASSERT_EQ(stream.seek(0, QN_IO_SEEK_DIR_BEG), 0u);
            QNISceneBuffer back(l.pixel, 4, 3);
            ASSERT_EQ(bip ? back.importDataBIP(stream) : back.importDataBSQ(stream), 0u);
            EXPECT_TRUE(sameSamples(src, back)) << l.name << bip;

            // One byte short: the stream's error, and the buffer is unchanged.
            QNIOMemStream shortStream;
            // Nearly all the data is there, so an import that stored samples while reading would
            // already have changed the first one. That sample must still hold its initial zero.
            ASSERT_EQ(shortStream.initialize(block.data(), bytes - 1), 0u);
            ASSERT_EQ(shortStream.open(), 0u);
            QNISceneBuffer untouched(l.pixel, 4, 3);
            EXPECT_EQ(
                bip ? untouched.importDataBIP(shortStream) : untouched.importDataBSQ(shortStream),
                shortStream.getLastError());
            EXPECT_EQ(*static_cast<uint8_t*>(untouched.getSample(0, 0, 0)), 0);
            // A write that falls short.
            EXPECT_NE(bip ? src.exportDataBIP(shortStream) : src.exportDataBSQ(shortStream), 0u);
        }
    }
}

TEST(SceneBuffer, EmptyBuffersSucceedAndWriteNothing) {
    const QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    for (auto [cols, rows] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
        QNISceneBuffer buf(rgb, cols, rows);
        QNIOMemStream stream;
        // The stream has room for a single byte, and its position must still be 0 after two
        // imports and two exports, so none of them touches it.
        uint8_t byte = 0;
        ASSERT_EQ(stream.initialize(&byte, 1), 0u);
        ASSERT_EQ(stream.open(), 0u);
        EXPECT_EQ(buf.importDataBSQ(stream), 0u);
        EXPECT_EQ(buf.importDataBIP(stream), 0u);
        EXPECT_EQ(buf.exportDataBSQ(stream), 0u);
        EXPECT_EQ(buf.exportDataBIP(stream), 0u);
        EXPECT_EQ(stream.tell(), 0);
        void* block = nullptr;
        EXPECT_EQ(buf.exportDataBIP(block), 0u);
        std::free(block);
        EXPECT_EQ(buf.fill(rgb), 0u);
        buf.zero();
        buf.byteSwap();
        QNIMask mask;
        mask.init(4);
        EXPECT_EQ(buf.applyMask(mask, rgb), 0u);
    }
}

TEST(SceneBuffer, FillZeroSwapAndMask) {
    QNIPixel source(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    source.setSampleValueUint16(0, 100);
    source.setSampleValueUint16(1, 200);
    source.setSampleValueUint16(2, 0x1234);
    const uint16_t bands[] = {2, 0};
    QNISceneBuffer buf(QNIPixel(source, bands, 2), 4, 3, nullptr, 6);
    // The lookup goes from source band to buffer band. The buffer holds source bands 2 and 0 in
    // that order, so source band 0 is found at 1 and source band 1 is absent, giving -1.
    EXPECT_EQ(buf.getDestinationBandIndex(0), 1);
    EXPECT_EQ(buf.getDestinationBandIndex(1), -1);
    // The pixel passed in has the source's three bands, and each buffer band picks its value by
    // source index: band 0 gets 0x1234 and band 1 gets 100.
    ASSERT_EQ(buf.fill(source), 0u);
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(3, 2, 0)), 0x1234);
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(3, 2, 1)), 100);
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(4, 2, 1)), 0);  // padding untouched
    // Two bands are too few here, since the buffer needs source band 2.
    EXPECT_EQ(buf.fill(QNIPixel(QNIColorSpace::MULTISPECTRAL, 2, QNIDataType::UINT16)),
              QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(buf.fill(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8)),
              QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    EXPECT_EQ(buf.fill(source, 2), QN_STS_BAD_PARAMETER);

    buf.byteSwap();
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(0, 0, 0)), 0x3412);
    // With band 0 cleared, the values that the mask writes later stand out.
    ASSERT_EQ(buf.zero(0), 0u);
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(3, 2, 0)), 0);

    QNIMask mask;
    mask.init(5);
    QNIMask::Row* row = QNIMask::Row::alloc(2);
    // Runs include both ends and are clipped to the 4 visible columns: -3 to 0 leaves column 0,
    // and 2 to 9 leaves columns 2 and 3. Column 1 lies in neither run and keeps its zero.
    row->runs()[0] = {-3, 0};
    row->runs()[1] = {2, 9};
    mask.setRow(1, row);
    ASSERT_EQ(buf.applyMask(mask, source), 0u);
    const uint16_t expected[] = {0x1234, 0, 0x1234, 0x1234, 0, 0};  // row 1 of band 0
    for (uint32_t c = 0; c < 6; ++c) {
        // Row 1 starts at index 6, the stride, so the loop also covers padding columns 4 and 5,
        // which the clipped second run must not reach.
        EXPECT_EQ(static_cast<uint16_t*>(buf.getBandData(0))[6 + c], expected[c]) << c;
    }
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(0, 0, 0)), 0);
}

TEST(SceneBuffer, ByteSwapWidths) {
    QNISceneBuffer buf(mixedPixel(), 1, 1);
    const uint16_t s16 = 0x0102;
    const uint64_t f64 = 0x0102030405060708ull;
    *static_cast<uint8_t*>(buf.getSample(0, 0, 0)) = 7;
    std::memcpy(buf.getSample(0, 0, 1), &f64, 8);
    std::memcpy(buf.getSample(0, 0, 2), &s16, 2);
    // Each band is reversed by its own width, so the one-byte band stays as it is.
    buf.byteSwap();
    uint64_t swapped;
    std::memcpy(&swapped, buf.getSample(0, 0, 1), 8);
    EXPECT_EQ(swapped, 0x0807060504030201ull);
    EXPECT_EQ(*static_cast<uint16_t*>(buf.getSample(0, 0, 2)), 0x0201);
    EXPECT_EQ(*static_cast<uint8_t*>(buf.getSample(0, 0, 0)), 7);
}

TEST(ReusableBSQBuffer, GrowsOnlyForLargerRequests) {
    QNIReusableBSQBuffer reusable(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16));
    EXPECT_FALSE(reusable.safeResize(0));
    ASSERT_TRUE(reusable.safeResize(100));
    EXPECT_TRUE(reusable.didRealloc());
    void* band1 = reusable.getBandData(1);
    // A smaller request keeps the planes, so the pointer taken before is still valid.
    ASSERT_TRUE(reusable.safeResize(40));
    EXPECT_FALSE(reusable.didRealloc());
    EXPECT_EQ(reusable.getData()[1], band1);
    reusable.memset(0xFF);
    // The strip borrows the planes, and its 10 * 4 = 40 samples match the last request. Sample 9,
    // 3 is index 39, the last one.
    QNISceneBuffer strip(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), 10, 4,
                         reusable.getData());
    EXPECT_EQ(*static_cast<uint16_t*>(strip.getSample(9, 3, 2)), 0xFFFF);
    // At two bytes each, 2^63 samples need 2^64 bytes, which would wrap to 0.
    EXPECT_FALSE(reusable.safeResize(uint64_t(1) << 63));  // two bytes each do not fit 64 bits
}

}  // namespace scenebuffertest
