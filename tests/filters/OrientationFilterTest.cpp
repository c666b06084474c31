#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ColourFilterTestSupport.h"
#include "QNIApplyOrientationFilter.h"
#include "QNICoreStatus.h"
#include "QNIDataTypeDispatch.h"
#include "QNIExifMetadata.h"
#include "QNIGeoCoord.h"
#include "QNIIFD.h"
#include "QNIImageReader.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNMemoryBudget.h"

namespace Quenlo::test::orientationfiltertest {
namespace {

// Samples naming their position at the read's magnification: band b, row r, column c hold
// b * 100000 + r * 100 + c as UINT32, a hash of that in the other types (integral in floats),
// so that a misplaced sample shows in 8 bits too. Magnifications 0.5 and 1.
class PositionReader : public QNIImageReader {
public:
    static RC<PositionReader> make(uint32_t width, uint32_t height, uint16_t bands,
                                   QNIDataType type = QNIDataType::UINT32) {
        RC<PositionReader> reader;
        reader = new PositionReader();
        reader->release();
        reader->init(nullptr);
        reader->setDimensions(width, height);
        reader->setPixelProps(QNIPixel(QNIColorSpace::MULTISPECTRAL, bands, type));
        reader->setMagnification(0.5, 1);
        reader->setDefaultGeoCoord(*reader);
        return reader;
    }
    static uint32_t value(uint32_t c, uint32_t r, uint16_t b) { return b * 100000 + r * 100 + c; }
    template <typename T>
    static T typedValue(uint32_t c, uint32_t r, uint16_t b) {
        if constexpr (std::is_same_v<T, uint32_t>) return value(c, r, b);
        uint64_t h = value(c, r, b) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        if constexpr (std::is_floating_point_v<T>) return T(h % (1u << 24));
        return T(h);
    }
    // Whether the sample at (col, row) of the buffer's band is the source's (c, r) of band b.
    static bool holds(const QNISceneBuffer& buffer, uint32_t col, uint32_t row, uint16_t band,
                      uint32_t c, uint32_t r, uint16_t b) {
        bool same = false;
        dispatchDataType(buffer.getPixelProps().getSample(band).getDataType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            same =
                *static_cast<const T*>(buffer.getSample(col, row, band)) == typedValue<T>(c, r, b);
            return QN_STS_SUCCESS;
        });
        return same;
    }
    const char* getSourceName() const override { return "position image"; }

protected:
    PositionReader() : QNIImageReader(true) {}
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            dispatchDataType(buffer.getPixelProps().getSample(b).getDataType(), [&](auto tag) {
                using T = typename decltype(tag)::type;
                for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
                    auto* row = static_cast<T*>(buffer.getSample(0, r, b));
                    for (uint32_t c = 0; c < strip.getNumCols(); ++c) {
                        row[c] =
                            typedValue<T>(strip.getUpperLeftCol() + c, strip.getUpperLeftRow() + r,
                                          buffer.getSourceBandIndex(b));
                    }
                }
                return QN_STS_SUCCESS;
            });
        }
        return QN_STS_SUCCESS;
    }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
};

struct Flags {
    bool flipX, flipY, transpose;
};
const Flags kFlags[9] = {{},
                         {},
                         {true, false, false},
                         {true, true, false},
                         {false, true, false},
                         {false, false, true},
                         {true, false, true},
                         {true, true, true},
                         {false, true, true}};

// The position image is width x height of the data type.
struct Case {
    int orientation;
    double mag;
    uint32_t stripHeight;
    QNIDataType type = QNIDataType::UINT32;
    uint32_t width = 11, height = 7;
};

const char* const kTypeNames[] = {"none", "U8", "S8", "U16", "S16", "U32", "S32", "F32", "F64"};

std::string nameOf(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string name = "code" + std::to_string(c.orientation) + "_mag" +
                       (c.mag == 1 ? "1" : "half") + "_strip" + std::to_string(c.stripHeight);
    if (c.type != QNIDataType::UINT32 || c.width != 11 || c.height != 7) {
        name += std::string("_") + kTypeNames[uint32_t(c.type)] + "_" + std::to_string(c.width) +
                "x" + std::to_string(c.height);
    }
    return name;
}

class OrientationFilterTest : public testing::TestWithParam<Case> {};

// Output (c, r) is input (c1, r1) after undoing the flips, transposed back.
TEST_P(OrientationFilterTest, EveryPixelComesFromItsPlace) {
    const Case& c = GetParam();
    const Flags f = kFlags[c.orientation];
    RC<PositionReader> source = PositionReader::make(c.width, c.height, 2, c.type);
    QNStatus status = 1;
    RC<QNIImageStage> filter = pushed(source, status, [&](QNIImageStage*& s) {
        return QNIApplyOrientationFilter::push(s, c.orientation);
    });
    ASSERT_EQ(status, QN_STS_SUCCESS);
    ASSERT_NE(filter.get(), source.get());
    EXPECT_EQ(filter->getWidth(), f.transpose ? c.height : c.width);
    EXPECT_EQ(filter->getHeight(), f.transpose ? c.width : c.height);
    EXPECT_EQ(filter->getStripHeight(), f.transpose ? c.width : 16u);
    EXPECT_NE(filter->getModifications(QNIScene(0, 0, 1, 1, 1)) & QNI_MOD_REPROJECTED, 0u);

    uint32_t w = 0, h = 0;
    ASSERT_EQ(filter->getDimsAtMag(c.mag, w, h), QN_STS_SUCCESS);
    const QNIPixel pixel = bandsOf(*filter, {1, 0});
    QNStatus read = 1;
    auto out = readInStrips(*filter, pixel, QNIScene(0, 0, w, h, c.mag), c.stripHeight, read);
    ASSERT_EQ(read, QN_STS_SUCCESS);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t col = 0; col < w; ++col) {
            const uint32_t c1 = f.flipX ? w - 1 - col : col;
            const uint32_t r1 = f.flipY ? h - 1 - r : r;
            const uint32_t inCol = f.transpose ? r1 : c1;
            const uint32_t inRow = f.transpose ? c1 : r1;
            ASSERT_TRUE(PositionReader::holds(*out, col, r, 0, inCol, inRow, 1))
                << "row " << r << " col " << col;
            ASSERT_TRUE(PositionReader::holds(*out, col, r, 1, inCol, inRow, 0));
        }
    }
}

// The 11 x 7 image at both magnifications, in strips of one row, of a few and of more rows than
// it has; and a larger one in every data type (8 bits also in one strip), whose sides are not
// multiples of the blocks a turn is copied in and whose turn takes the source in several strips.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (int code = 2; code <= 8; ++code) {
        for (double mag : {1.0, 0.5}) {
            for (uint32_t strip : {1u, 7u, 16u}) cases.push_back({code, mag, strip});
        }
        for (uint32_t type = 1; type <= 8; ++type)
            cases.push_back({code, 1.0, 16, QNIDataType(type), 70, 150});
        cases.push_back({code, 1.0, 150, QNIDataType::UINT8, 70, 150});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, OrientationFilterTest, testing::ValuesIn(allCases()), nameOf);

// The geo coordinate is that of the turned picture: an implicit one the default of the output's
// size, an explicit (rotated) one places every output pixel where its input pixel was.
TEST(OrientationFilter, GeoCoordFollowsThePixels) {
    for (bool implicit : {true, false}) {
        for (int code = 2; code <= 8; ++code) {
            SCOPED_TRACE(std::to_string(code) + (implicit ? " implicit" : " explicit"));
            const Flags f = kFlags[code];
            RC<PositionReader> source = PositionReader::make(11, 7, 1);
            if (!implicit) {
                ASSERT_EQ(source->overrideGeoCoord(
                              QNIGeoCoord(1841000, 1144000, 1.5, -1.5, -5, -5, "wkt")),
                          QN_STS_SUCCESS);
            }
            QNStatus status = 1;
            RC<QNIImageStage> filter = pushed(source, status, [&](QNIImageStage*& s) {
                return QNIApplyOrientationFilter::push(s, code);
            });
            ASSERT_EQ(status, QN_STS_SUCCESS);
            const uint32_t w = filter->getWidth(), h = filter->getHeight();
            EXPECT_EQ(filter->isGeoCoordImplicit(), implicit);
            if (implicit) {
                EXPECT_EQ(filter->getGeoCoord(), QNIGeoCoord(0, h - 1.0, 1, -1, 0, 0));
                continue;
            }
            EXPECT_STREQ(filter->getGeoCoord().getWKT(), "wkt");
            for (auto [col, r] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}}) {
                const uint32_t c1 = f.flipX ? w - 1 - col : col;
                const uint32_t r1 = f.flipY ? h - 1 - r : r;
                double x = 0, y = 0, x1 = 0, y1 = 0;
                filter->getGeoCoord().pixelToGeo(col, r, 1, x, y);
                source->getGeoCoord().pixelToGeo(f.transpose ? r1 : c1, f.transpose ? c1 : r1, 1,
                                                 x1, y1);
                EXPECT_DOUBLE_EQ(x, x1) << col << ", " << r;
                EXPECT_DOUBLE_EQ(y, y1) << col << ", " << r;
            }
        }
    }
    // The zero terms of a turned north-up grid are plain zeros, which the writers print as 0.
    for (int code = 2; code <= 8; ++code) {
        SCOPED_TRACE(code);
        RC<PositionReader> source = PositionReader::make(11, 7, 1);
        ASSERT_EQ(source->overrideGeoCoord(QNIGeoCoord(500000, 4100000, 30, -20, 0, 0)),
                  QN_STS_SUCCESS);
        QNStatus status = 1;
        RC<QNIImageStage> filter = pushed(source, status, [&](QNIImageStage*& s) {
            return QNIApplyOrientationFilter::push(s, code);
        });
        ASSERT_EQ(status, QN_STS_SUCCESS);
        const QNIGeoCoord& geo = filter->getGeoCoord();
        for (double term : {geo.getXRes(), geo.getYRes(), geo.getXRot(), geo.getYRot()})
            EXPECT_FALSE(term == 0 && std::signbit(term));
    }
}

TEST(OrientationFilter, CodesWithoutTurnInsertNothing) {
    RC<PositionReader> source = PositionReader::make(4, 3, 1);
    for (int code : {1, 0, 9, -1}) {
        SCOPED_TRACE(code);
        QNStatus status = 1;
        RC<QNIImageStage> result = pushed(source, status, [&](QNIImageStage*& s) {
            return QNIApplyOrientationFilter::push(s, code);
        });
        EXPECT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(result.get(), source.get());
    }
    for (auto [code, expected] : {std::pair{1, QN_STS_FAILURE}, {9, QN_STS_BAD_PARAMETER}}) {
        RC<QNIApplyOrientationFilter> filter;
        filter = QNIApplyOrientationFilter::create();
        filter->release();
        EXPECT_EQ(filter->initialize(source, uint16_t(code)), expected);
    }
}

// Orientation 6 reads one transposed child scene per strip; orientation 3 reads the bottom of
// the input for the top of the output.
TEST(OrientationFilter, StripsReadTheirChildScenes) {
    RC<PositionReader> source = PositionReader::make(40, 30, 1);
    RC<InstrumentedStage> seen;
    seen = InstrumentedStage::create(source);
    seen->release();
    struct Step {
        int code;
        QNIScene out;
        QNIScene child;
    };
    const Step steps[] = {
        {6, QNIScene(0, 0, 30, 40, 1), QNIScene(0, 0, 40, 30, 1)},
        {3, QNIScene(0, 0, 40, 4, 1), QNIScene(0, 26, 40, 4, 1)},
        {6, QNIScene(0, 0, 15, 20, 0.5), QNIScene(0, 0, 20, 15, 0.5)},
    };
    for (const Step& s : steps) {
        seen->clear();
        RC<QNIApplyOrientationFilter> filter;
        filter = QNIApplyOrientationFilter::create();
        filter->release();
        ASSERT_EQ(filter->initialize(seen, uint16_t(s.code)), QN_STS_SUCCESS);
        QNISceneBuffer buffer(filter->getPixelProps(), s.out.getNumCols(), s.out.getNumRows());
        ASSERT_EQ(filter->read(s.out, buffer), QN_STS_SUCCESS);
        ASSERT_EQ(seen->reads.size(), 1u);
        EXPECT_EQ(seen->reads[0].scene.getRect(), s.child.getRect());
        EXPECT_EQ(seen->reads[0].scene.getMag(), s.child.getMag());
    }
}

// The process's memory budget at `bytes` for the length of a test.
struct BudgetLimit {
    explicit BudgetLimit(uint64_t bytes) : old(QNMemoryBudget::process().getLimit()) {
        QNMemoryBudget::process().setLimit(bytes);
    }
    ~BudgetLimit() { QNMemoryBudget::process().setLimit(old); }
    uint64_t old;
};

// The process's memory budget waits `wait` for a grant for the length of a test.
struct BudgetWait {
    explicit BudgetWait(std::chrono::milliseconds wait)
        : old(QNMemoryBudget::process().getAdmission()) {
        QNMemoryBudget::Admission admission = old;
        admission.wait = wait;
        QNMemoryBudget::process().setAdmission(admission);
    }
    ~BudgetWait() { QNMemoryBudget::process().setAdmission(old); }
    QNMemoryBudget::Admission old;
};

// A transposed read takes the source a strip of at least 64 rows at a time, whatever the
// strips asked of the filter. A read of several strips reads it once for as many of its strips
// as the memory budget holds (two strips at least, else once per strip), and gives the budget
// back; one whose band is held by others waits for it and fails when it does not come, rather
// than read the source again for each strip; a failing strip ends the read with its status.
TEST(OrientationFilter, TransposedReadsTakeTheSourceInStrips) {
    RC<PositionReader> source = PositionReader::make(40, 150, 1);
    RC<InstrumentedStage> seen;
    seen = InstrumentedStage::create(source);
    seen->release();
    // Strips of 16 rows of 150 UINT32 samples (9600 bytes) in a 150 x 40 output.
    const struct {
        const char* name;
        uint64_t budget;
        size_t stripReads;  // source reads for the strips
        uint64_t heldElsewhere = 0;
        QNStatus status = QN_STS_SUCCESS;
    } budgets[] = {
        {"whole", 1u << 20, 1},
        {"two strips", 2 * 9600 + 100, 2},
        // The first strip alone, then the two left as one band.
        {"below two strips", 2 * 9600 - 1, 2},
        {"none", 0, 3},
        {"held elsewhere", 1u << 20, 0, (1u << 20) - 100, QN_STS_MEMORY_NOT_GRANTED},
    };
    const BudgetWait wait(std::chrono::milliseconds(20));
    for (const auto& budget : budgets) {
        const BudgetLimit limit(budget.budget);
        const QNMemoryBudget::Grant elsewhere =
            QNMemoryBudget::process().take(budget.heldElsewhere, budget.heldElsewhere);
        for (int code : {5, 6, 7, 8}) {
            SCOPED_TRACE(testing::Message() << budget.name << " code " << code);
            const Flags f = kFlags[code];
            seen->clear();
            RC<QNIApplyOrientationFilter> filter;
            filter = QNIApplyOrientationFilter::create();
            filter->release();
            ASSERT_EQ(filter->initialize(seen, uint16_t(code)), QN_STS_SUCCESS);
            const QNIScene scene(0, 0, 150, 40, 1);
            QNISceneBuffer whole(filter->getPixelProps(), 150, 40);
            ASSERT_EQ(filter->read(scene, whole), QN_STS_SUCCESS);
            QNStatus read = 1;
            const auto strips = readInStrips(*filter, filter->getPixelProps(), scene, 16, read);
            ASSERT_EQ(read, budget.status);
            EXPECT_EQ(seen->openReads(), 0u);
            EXPECT_EQ(QNMemoryBudget::process().getHeld(), budget.heldElsewhere);
            if (read != QN_STS_SUCCESS) continue;
            ASSERT_EQ(seen->reads.size(), 1 + budget.stripReads);
            for (const InstrumentedStage::Read& each : seen->reads) {
                std::vector<double> heights;
                for (const QNIScene& strip : each.strips) heights.push_back(strip.getNumRows());
                EXPECT_EQ(heights, (std::vector<double>{64, 64, 22}));
            }
            EXPECT_EQ(seen->openReads(), 0u);
            EXPECT_EQ(QNMemoryBudget::process().getHeld(), 0u);
            for (const QNISceneBuffer* out : {&whole, strips.get()})
                for (uint32_t r = 0; r < 40; ++r)
                    for (uint32_t c = 0; c < 150; ++c) {
                        const uint32_t c1 = f.flipX ? 149 - c : c, r1 = f.flipY ? 39 - r : r;
                        ASSERT_EQ(*static_cast<uint32_t*>(out->getSample(c, r, 0)),
                                  PositionReader::value(r1, c1, 0))
                            << r << ", " << c;
                    }
        }
    }
    for (const uint32_t stripHeight : {150u, 16u}) {
        SCOPED_TRACE(stripHeight);
        seen->clear();
        seen->failStrip = 1;
        seen->stripStatus = QN_STS_ERROR_READING_FILE;
        RC<QNIApplyOrientationFilter> filter;
        filter = QNIApplyOrientationFilter::create();
        filter->release();
        ASSERT_EQ(filter->initialize(seen, 6), QN_STS_SUCCESS);
        QNStatus read = 1;
        readInStrips(*filter, filter->getPixelProps(), QNIScene(0, 0, 150, 40, 1), stripHeight,
                     read);
        EXPECT_EQ(read, QN_STS_ERROR_READING_FILE);
        EXPECT_EQ(seen->openReads(), 0u);
    }
}

// A stage whose "exif" blob is the given bytes.
class ExifStage : public QNIImageFilter {
public:
    std::vector<uint8_t> blob;
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override {
        if (std::strcmp(type, "exif") != 0) return QNIImageFilter::getMetadataBlob(type, stream);
        return QNIOStreamUtils::wrapInMemoryStream(stream, blob.data(), blob.size());
    }
};

std::vector<uint8_t> exifBlob(int orientation, uint32_t width, uint32_t height) {
    QNIExifMetadata exif;
    if (orientation > 0) {
        const uint16_t value = uint16_t(orientation);
        exif.add(new QNIIFD::Entry(274, QNIIFD::TYPE_SHORT, 1, &value));
    }
    const uint32_t zero = 0;
    auto* pointer = new QNIIFD::Entry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &zero);
    auto* sub = new QNIIFD;
    sub->addEntry(new QNIIFD::Entry(40962, QNIIFD::TYPE_LONG, 1, &width));
    sub->addEntry(new QNIIFD::Entry(40963, QNIIFD::TYPE_LONG, 1, &height));
    pointer->setSubIFD(sub);
    exif.add(pointer);
    QNIOStreamInf* stream = QNIOStreamUtils::openTempStream();
    EXPECT_EQ(exif.save(*stream, false), QN_STS_SUCCESS);
    std::vector<uint8_t> bytes(size_t(stream->tell()));
    stream->seek(0, QN_IO_SEEK_DIR_BEG);
    stream->read(bytes.data(), uint32_t(bytes.size()));
    QNIOStreamUtils::closeStream(stream);
    return bytes;
}

RC<ExifStage> exifStage(QNIImageStage* source, std::vector<uint8_t> blob) {
    RC<ExifStage> stage;
    stage = new ExifStage();
    stage->release();
    stage->init(source);
    stage->blob = std::move(blob);
    return stage;
}

TEST(OrientationFilter, ExifBlobComesOutUpright) {
    RC<PositionReader> source = PositionReader::make(40, 30, 1);
    struct Case {
        const char* name;
        int orientation;
        bool inserted;
        uint32_t width, height;  // pixel dimensions of the blob read through the filter
    };
    const Case cases[] = {
        {"transposed_swaps_dimensions", 6, true, 30, 40},
        {"mirrored_keeps_dimensions", 2, true, 40, 30},
        {"upright_inserts_nothing", 1, false, 40, 30},
        {"no_orientation_tag", -1, false, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC<ExifStage> stage = exifStage(source, exifBlob(c.orientation, 40, 30));
        QNStatus status = 1;
        RC<QNIImageStage> result = pushed(
            stage, status, [](QNIImageStage*& s) { return QNIApplyOrientationFilter::push(s); });
        ASSERT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(result.get() != stage.get(), c.inserted);
        QNIOStreamPtr blob;
        ASSERT_EQ(result->getMetadataBlob("exif", blob), QN_STS_SUCCESS);
        ASSERT_NE(blob, nullptr);
        QNIExifMetadata exif;
        ASSERT_EQ(exif.load(*blob), QN_STS_SUCCESS);
        blob.reset();
        EXPECT_EQ(exif.getOrientation(), c.inserted ? 1 : c.orientation);
        const QNIIFD* sub = exif.getIFD()->findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD();
        EXPECT_EQ(sub->findEntry(40962)->getValueAsDouble(0), c.width);
        EXPECT_EQ(sub->findEntry(40963)->getValueAsDouble(0), c.height);
    }
}

// A blob that is no EXIF: push inserts nothing, and a filter hands out no stream with the
// failure; other blob names pass through.
TEST(OrientationFilter, UnreadableBlobGivesNoStream) {
    RC<PositionReader> source = PositionReader::make(4, 3, 1);
    RC<ExifStage> stage = exifStage(source, {1, 2, 3, 4, 5});
    QNStatus status = 1;
    RC<QNIImageStage> result =
        pushed(stage, status, [](QNIImageStage*& s) { return QNIApplyOrientationFilter::push(s); });
    EXPECT_EQ(status, QN_STS_SUCCESS);
    EXPECT_EQ(result.get(), stage.get());
    RC<QNIApplyOrientationFilter> filter;
    filter = QNIApplyOrientationFilter::create();
    filter->release();
    ASSERT_EQ(filter->initialize(stage, 6), QN_STS_SUCCESS);
    QNIOStreamPtr blob;
    EXPECT_NE(filter->getMetadataBlob("exif", blob), QN_STS_SUCCESS);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(filter->getMetadataBlob("xmp", blob), QN_STS_SUCCESS);
    EXPECT_EQ(blob, nullptr);
}

}  // namespace
}  // namespace Quenlo::test::orientationfiltertest
