/*
 * Tests the behaviour that image readers share: property storage and overrides, scene arithmetic,
 * band selection, error reporting, copying from another image and loading from metadata.
 * OpenReader and OpenGeoReader make the setters and initialisers callable, while readers from
 * makeReader supply a known pixel pattern and log what reaches the decoder. A read goes through
 * readBegin, readStrip for the strips and readEnd, or through read, which does it in one call. The
 * later tests cover world files and the property mixins over an image that is not a reader.
 * Dimensions have to be set before a default georeference, which is derived from the height.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "PipelineTestSupport.h"
#include "QNFileSpec.h"
#include "QNICoreStatus.h"
#include "QNIGeoCoord.h"
#include "QNIGeoImageReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataRecord.h"
#include "QNIModificationFlags.h"
#include "QNIOMemStream.h"
#include "QNIPixelLookupTable.h"
#include "QNUtilStatusData.h"
#include "RC.h"

namespace imagereadertest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// A reader with its property setters and initialisers open to the test.
class OpenReader : public TestReader {
public:
    // The using declarations below turn inherited members into public ones without wrapping them,
    // so the tests call the real setters.
    explicit OpenReader(bool ownBandSelection = true) : TestReader(ownBandSelection) {}
    using QNIImageReader::init;
    using QNIImageReader::loadMetadataIntoObjects;
    using QNIOverrideDimensionsData::setDimensions;
    using QNIOverrideGeoCoordData::setDefaultGeoCoord;
    using QNIOverrideGeoCoordData::setGeoCoord;
    using QNIOverrideMagnificationData::setMagnification;
    using QNIOverrideMetadataData::createMetadata;
    using QNIOverridePixelPropsData::setBackgroundPixel;
    using QNIOverridePixelPropsData::setColorSpace;
    using QNIOverridePixelPropsData::setDynamicRange;
    using QNIOverridePixelPropsData::setPixelBPS;
    using QNIOverridePixelPropsData::setPixelProps;
};

// Owns a reader made on the heap for one test.
template <class T>
struct Held {
    // The handle takes its own reference first and the creation reference is dropped after it. In
    // the other order the count would reach zero before the handle had the object.
    explicit Held(T* created) : reader(created) { created->release(); }
    T* operator->() const { return reader.get(); }
    RC<T> reader;
};

// Builds a pixel with the same value in all its bands, mostly used as a limit of a dynamic range.
QNIPixel pixelOf(QNIColorSpace space, uint16_t bands, QNIDataType type, double value) {
    QNIPixel pixel(space, bands, type);
    pixel.setSampleValuesFromDouble(value);
    return pixel;
}

}  // namespace

// A reader that was never initialised must still answer its getters: sizes are zero, magnification
// is fixed at 1 and optional objects are null.
TEST(ImageReader, FreshReaderDefaults) {
    Held<OpenReader> r(new OpenReader());
    EXPECT_EQ(r->getWidth(), 0u);
    EXPECT_EQ(r->getHeight(), 0u);
    EXPECT_EQ(r->getMinMagnification(), 1.0);
    EXPECT_EQ(r->getMaxMagnification(), 1.0);
    EXPECT_TRUE(r->isSelective());
    EXPECT_EQ(r->getStripHeight(), 16u);
    EXPECT_EQ(r->getProgressDelegate(), nullptr);
    EXPECT_EQ(r->getInterruptDelegate(), nullptr);
    EXPECT_EQ(r->getBackgroundPixel(), nullptr);
    EXPECT_EQ(r->getNoDataPixel(), nullptr);
    EXPECT_EQ(r->getPixelLookupTable(), nullptr);
    EXPECT_EQ(r->getPreviousStage(), nullptr);
    EXPECT_EQ(r->getMask(), nullptr);
    EXPECT_FALSE(r->getPipelineInfo(QNIPipelineInfo::ArbitraryMagnification));
    // Properties never set answer empty values rather than nothing.
    EXPECT_EQ(r->getPixelProps().getNumBands(), 0);
    EXPECT_EQ(r->getMetadata().getIndexCount(), 0u);
}

TEST(ImageReader, PixelPropertySetters) {
    Held<OpenReader> r(new OpenReader());
    const QNIPixel rgba16(QNIColorSpace::RGBA, 4, QNIDataType::UINT16);
    ASSERT_EQ(r->setPixelProps(rgba16), QN_STS_SUCCESS);
    EXPECT_TRUE(r->isNaturalDynamicRange());
    // A range of 10 to 20 is narrower than what 16 bits can hold, so the range no longer counts as
    // natural.
    ASSERT_EQ(r->setDynamicRange(pixelOf(QNIColorSpace::RGBA, 4, QNIDataType::UINT16, 10),
                                 pixelOf(QNIColorSpace::RGBA, 4, QNIDataType::UINT16, 20)),
              QN_STS_SUCCESS);
    EXPECT_FALSE(r->isNaturalDynamicRange());
    ASSERT_EQ(r->setPixelProps(rgba16), QN_STS_SUCCESS);  // resets the dynamic range
    EXPECT_TRUE(r->isNaturalDynamicRange());
    // The natural maximum of an unsigned 16-bit sample, 2^16 - 1.
    EXPECT_EQ(r->getMaxDynamicRange().getSample(0).getValueAsDouble(), 65535);

    // Zero is accepted and leaves the precision at the full 16 bits of the data type.
    EXPECT_EQ(r->setPixelBPS(0), QN_STS_SUCCESS);
    EXPECT_EQ(r->getPixelProps().getSample(0).getPrecision(), 16u);
    EXPECT_EQ(r->overridePixelBPS(12), QN_STS_SUCCESS);
    for (uint16_t b = 0; b < 4; ++b) EXPECT_EQ(r->getPixelProps().getSample(b).getPrecision(), 12u);
    // The new precision goes into the pixel properties only; the dynamic range pixels keep 16.
    EXPECT_EQ(r->getMaxDynamicRange().getSample(0).getPrecision(), 16u);
}

TEST(ImageReader, SpecialPixelsTakeTheImageLayout) {
    Held<OpenReader> r(new OpenReader());
    QNIPixel rgba(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    // Gives the image's own alpha sample a recognisable value, to show below where the fourth band
    // of a background comes from.
    rgba.setSampleValueUint8(3, 200);
    ASSERT_EQ(r->setPixelProps(rgba), QN_STS_SUCCESS);

    QNIPixel rgb(QNIColorSpace::RGB, 3, QNIDataType::UINT8);
    const uint8_t values[] = {10, 20, 30};
    rgb.setSampleValuesUint8(values);
    // Three bands are given for a four-band image. The stored pixel takes the image's layout:
    // bands 0 to 2 come from the argument (10, 20, 30), and band 3, which the argument lacks,
    // keeps the 200 of the image's pixel.
    ASSERT_EQ(r->overrideBackgroundPixel(&rgb), QN_STS_SUCCESS);
    const QNIPixel* background = r->getBackgroundPixel();
    ASSERT_NE(background, nullptr);
    ASSERT_EQ(background->getNumBands(), 4);
    EXPECT_EQ(background->getSampleValueUint8(0), 10);
    EXPECT_EQ(background->getSampleValueUint8(2), 30);
    EXPECT_EQ(background->getSampleValueUint8(3), 200);

    QNIPixel other(QNIColorSpace::RGBA, 4, QNIDataType::UINT8);
    other.setSampleValuesUint8(7);
    ASSERT_EQ(r->overrideNoDataPixel(&other), QN_STS_SUCCESS);
    EXPECT_EQ(*r->getNoDataPixel(), other);
    // The argument points at the pixel the reader itself stores, so the setter must not free or
    // overwrite it before copying from it.
    ASSERT_EQ(r->overrideNoDataPixel(r->getNoDataPixel()), QN_STS_SUCCESS);  // its own copy
    EXPECT_EQ(*r->getNoDataPixel(), other);
    // Null removes the stored pixel.
    ASSERT_EQ(r->overrideNoDataPixel(nullptr), QN_STS_SUCCESS);
    EXPECT_EQ(r->getNoDataPixel(), nullptr);

    // CMYK also has four bands, so the layout still fits. The change has to reach the background
    // and dynamic range pixels as well, or they would no longer match the image.
    ASSERT_EQ(r->overrideColorSpace(QNIColorSpace::CMYK), QN_STS_SUCCESS);
    EXPECT_EQ(r->getColorSpace(), QNIColorSpace::CMYK);
    EXPECT_EQ(r->getBackgroundPixel()->getColorSpace(), QNIColorSpace::CMYK);
    EXPECT_EQ(r->getMinDynamicRange().getColorSpace(), QNIColorSpace::CMYK);
}

TEST(ImageReader, GeoCoordDefaultsAndOverrides) {
    Held<OpenReader> r(new OpenReader());
    r->setDimensions(20, 1000);
    // The reader passes itself as the image to describe. Its height gives the origin: Y starts at
    // 1000 - 1 = 999 and falls by 1 per row, so the last row lies at 0. Setting the dimensions
    // later would not fit this origin.
    ASSERT_EQ(r->setDefaultGeoCoord(*r.reader), QN_STS_SUCCESS);
    EXPECT_TRUE(r->isGeoCoordImplicit());
    EXPECT_EQ(r->getGeoCoord().getY(), 999);
    EXPECT_EQ(r->getGeoCoord().getYRes(), -1);
    EXPECT_EQ(r->getGeoCoord().getX(), 0);
    // A coordinate given from outside is explicit, even when an implicit one was there before.
    ASSERT_EQ(r->overrideGeoCoord(QNIGeoCoord(5, 6, 2, -2, 0, 0, "WKT")), QN_STS_SUCCESS);
    EXPECT_FALSE(r->isGeoCoordImplicit());
    EXPECT_STREQ(r->getGeoCoord().getWKT(), "WKT");
}

TEST(ImageReader, ModificationsCostAndDimensions) {
    Held<TestReader> r(makeReader(1000, 800, QNIColorSpace::RGBA, 4, QNIDataType::UINT8, true,
                                  nullptr, 0.125, 1.0));
    struct Case {
        QNIScene scene;
        uint32_t flags;
    };
    // Scaling and cropping are judged apart. At 0.5 the whole image is 500 by 400, so that scene
    // is scaled but not cropped, while 10 by 10 is both. At full size, one missing row is enough
    // to count as cropped.
    const Case cases[] = {
        {QNIScene(0, 0, 1000, 800, 1), 0},
        {QNIScene(0, 0, 500, 400, 0.5), QNI_MOD_SCALED},
        {QNIScene(0, 0, 10, 10, 0.5), QNI_MOD_SCALED | QNI_MOD_CROPPED},
        {QNIScene(0, 0, 1000, 799, 1), QNI_MOD_CROPPED},
        {QNIScene(0, 0, 10, 10, 2), 0},  // outside the range: neither
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r->getModifications(c.scene), c.flags) << c.scene.getMag();
    }
    EXPECT_EQ(r->getEncodingCost(QNIScene(0, 0, 1024, 1024, 1)), 3072);
    uint32_t w = 7, h = 7;
    // The range ends at 1.0, so 2.0 is refused and the output arguments keep the 7 they came with.
    EXPECT_EQ(r->getDimsAtMag(2.0, w, h), QN_STS_SCENE_MAG_OUT_OF_RANGE);
    EXPECT_EQ(w, 7u);
    // 1000 * 0.125 = 125 and 800 * 0.125 = 100. The lower end of the range is itself allowed.
    ASSERT_EQ(r->getDimsAtMag(0.125, w, h), QN_STS_SUCCESS);
    EXPECT_EQ(w, 125u);
    EXPECT_EQ(h, 100u);

    QNIScene clipped;
    // Clipping cuts both edges. Columns -10 to 90 become 0 to 90, leaving a width of 90, and rows
    // 790 to 890 stop at the image height of 800, leaving 10.
    EXPECT_TRUE(r->getReaderScene(QNIScene(-10, 790, 100, 100, 1), clipped));
    EXPECT_EQ(clipped, QNIScene(0, 790, 90, 10, 1));
    // With no overlap the result is false and the output is the scene as requested, not an empty
    // one.
    EXPECT_FALSE(r->getReaderScene(QNIScene(2000, 0, 10, 10, 1), clipped));
    EXPECT_EQ(clipped, QNIScene(2000, 0, 10, 10, 1));
}

TEST(ImageReader, EmulatesBandSelection) {
    // Runs the same requests on a reader whose decoder picks bands itself and on one where the
    // base class has to do it. The pixels delivered must be the same.
    for (bool own : {false, true}) {
        Held<TestReader> r(makeReader(30, 20, QNIColorSpace::RGB, 3, QNIDataType::UINT16, own));
        // Reverses the bands, so band 0 of the buffer comes from band 2 of the image.
        const uint16_t order[] = {2, 1, 0};
        const QNIPixel swapped(r->getPixelProps(), order, 3);
        const QNIScene scene(5, 3, 20, 17, 1);
        QNISceneBuffer buffer(swapped, 20, 17);
        ASSERT_EQ(r->read(scene, buffer), QN_STS_SUCCESS);
        EXPECT_TRUE(holdsPattern(buffer, scene));
        EXPECT_EQ(buffer.getSourceBandIndex(0), 2);

        const uint16_t one[] = {1};
        const QNIPixel green(r->getPixelProps(), one, 1);
        QNISceneBuffer single(green, 20, 17);
        r->setStripHeight(8);
        // Drops what the full read above logged, so that only the strips of the next read are
        // counted.
        r->stripBands.clear();
        ASSERT_EQ(r->readBegin(green, scene), QN_STS_SUCCESS);
        for (uint32_t i = 0; i < r->getNumStrips(); ++i) {
            ASSERT_EQ(r->readStrip(single, r->getStripScene(i)), QN_STS_SUCCESS);
            EXPECT_TRUE(holdsPattern(single, r->getStripScene(i)));
        }
        ASSERT_EQ(r->readEnd(), QN_STS_SUCCESS);
        // The 17 rows at a strip height of 8 make strips of 8, 8 and 1.
        ASSERT_EQ(r->stripBands.size(), 3u);
        // Without own selection the decoder always fills every band.
        for (uint16_t bands : r->stripBands) EXPECT_EQ(bands, own ? 1 : 3) << own;
    }
}

TEST(ImageReader, RefusesSelectionsItCannotServe) {
    Held<TestReader> r(makeReader(10, 10, QNIColorSpace::RGB, 3, QNIDataType::UINT8, false));
    // Asks for source bands 2 and 3, while the image has bands 0 to 2 only.
    const QNISample samples[] = {QNISample(2, QNIColor::RED, QNIDataType::UINT8),
                                 QNISample(3, QNIColor::GREEN, QNIDataType::UINT8)};
    const QNIPixel missingBand(samples, 2, QNIColorSpace::MULTISPECTRAL);
    const uint16_t reversed[] = {2, 1, 0};
    // The bands exist, but the samples are 16 bits wide and the image has 8; a selection may
    // reorder bands but not convert their type.
    const QNIPixel wrongType(QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16), reversed, 3);
    const QNIScene scene(0, 0, 10, 10, 1);
    EXPECT_EQ(r->readBegin(missingBand, scene), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    EXPECT_EQ(r->readBegin(wrongType, scene), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    // Both requests were turned down before the decoder was started.
    EXPECT_TRUE(r->log.empty());

    // A strip buffer asking for what the reader lacks is refused before any copy.
    const QNIPixel swapped(r->getPixelProps(), reversed, 3);
    // This selection is valid and opens a read, so that the failures below come from the strip
    // buffers and not from begin.
    ASSERT_EQ(r->readBegin(swapped, scene), QN_STS_SUCCESS);
    QNISceneBuffer bad(wrongType, 10, 10);
    EXPECT_EQ(r->readStrip(bad, scene), QN_STS_IMPEDANCE_MISMATCH_DATATYPE);
    QNISceneBuffer bad2(missingBand, 10, 10);
    EXPECT_EQ(r->readStrip(bad2, scene), QN_STS_IMPEDANCE_MISMATCH_NUM_BANDS);
    // Neither buffer caused a strip to be decoded.
    EXPECT_TRUE(r->strips.empty());
    // Closes the read opened above, which the refused strips left open.
    r->readEnd();
}

TEST(ImageReader, FailuresCarryTheSourceName) {
    struct Case {
        int step;  // 0 begin, 1 strip, 2 end
        QNStatus status;
    };
    // Makes one stage of the read fail at a time. The status must come back from read() unchanged
    // and also be found in the status data, with the source name as its context.
    for (const Case& c : {Case{0, 50304}, Case{1, QN_STS_ERROR_READING_FILE}, Case{2, 50304}}) {
        Held<TestReader> r(makeReader(10, 10, QNIColorSpace::RGB, 3, QNIDataType::UINT8));
        if (c.step == 0) r->beginStatus = c.status;
        if (c.step == 1) {
            // Strips count from 0, and 10 rows fit in one strip at the default height, so this is
            // the only one.
            r->failStrip = 0;
            r->stripStatus = c.status;
        }
        if (c.step == 2) r->endStatus = c.status;
        // The status data is shared state outside the reader; entries left by an earlier step
        // would otherwise be popped in place of this failure.
        QNUtilStatusData::clear();
        QNISceneBuffer buffer(r->getPixelProps(), 10, 10);
        EXPECT_EQ(r->read(QNIScene(0, 0, 10, 10, 1), buffer), c.status);
        QNStatus code = 0;
        // popBegin has to come first: it opens the entry whose context is popped next.
        ASSERT_EQ(QNUtilStatusData::popBegin(code), QN_STS_SUCCESS);
        EXPECT_EQ(code, c.status);
        const char* context = nullptr;
        ASSERT_EQ(QNUtilStatusData::popContext(context), QN_STS_SUCCESS);
        ASSERT_NE(context, nullptr);
        EXPECT_STREQ(context, r->getSourceName());
    }
}

TEST(ImageReader, InitCopiesAnotherImage) {
    Held<OpenReader> source(new OpenReader());
    // Uses a magnification range other than the default 1 to 1, so that the copy's range shows it
    // was really taken over.
    source->initialize(40, 30, QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), 0.25, 1.0);
    QNIPixel background(source->getPixelProps());
    background.setSampleValuesUint8(3);
    source->overrideBackgroundPixel(&background);
    source->overrideGeoCoord(QNIGeoCoord(1, 2, 3, -3, 0, 0, nullptr));
    QNIMetadataDatabase db;
    const uint32_t width = 40;
    // The two records differ in kind: one states a property of the image, which the copy holds as
    // its own member, the other is unrelated. Only the unrelated one is expected among the copy's
    // records.
    db.add(QNIMetadataRecord("IMAGE::WIDTH", QNI_METADATA_UINT32, &width));
    db.add(QNIMetadataRecord("Other::Record", QNI_METADATA_UINT32, &width));
    source->overrideMetadata(db);

    Held<OpenReader> copy(new OpenReader());
    // init() takes over size, pixel properties, background, georeference and magnification range,
    // so the copy answers like the source.
    ASSERT_EQ(copy->init(source.reader.get()), QN_STS_SUCCESS);
    EXPECT_EQ(copy->getWidth(), 40u);
    EXPECT_EQ(copy->getHeight(), 30u);
    EXPECT_EQ(copy->getPixelProps(), source->getPixelProps());
    EXPECT_EQ(*copy->getBackgroundPixel(), background);
    EXPECT_EQ(copy->getGeoCoord(), source->getGeoCoord());
    EXPECT_FALSE(copy->isGeoCoordImplicit());
    EXPECT_EQ(copy->getMinMagnification(), 0.25);
    EXPECT_FALSE(copy->getMetadata().has("IMAGE::WIDTH"));
    EXPECT_TRUE(copy->getMetadata().has("Other::Record"));

    // An implicit georeference is made again from the copy's own height.
    Held<OpenReader> plain(new OpenReader());
    plain->initialize(5, 8, QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8));
    Held<OpenReader> second(new OpenReader());
    ASSERT_EQ(second->init(plain.reader.get()), QN_STS_SUCCESS);
    EXPECT_TRUE(second->isGeoCoordImplicit());
    // The height is 8, so the origin is 8 - 1 = 7.
    EXPECT_EQ(second->getGeoCoord().getY(), 7);
}

TEST(ImageReader, LoadsPropertiesFromMetadata) {
    QNIPixel pixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    QNIMetadataDatabase db;
    QNIMetadataEditor editor(db);
    // The editor writes into db, and the steps below turn those records back into the reader's
    // objects.
    ASSERT_EQ(editor.setPixelProps(pixel, false), QN_STS_SUCCESS);
    ASSERT_EQ(editor.setDynamicRange(pixelOf(QNIColorSpace::RGB, 3, QNIDataType::UINT16, 100),
                                     pixelOf(QNIColorSpace::RGB, 3, QNIDataType::UINT16, 4000)),
              QN_STS_SUCCESS);
    ASSERT_EQ(editor.setBackgroundPixel(pixelOf(QNIColorSpace::RGB, 3, QNIDataType::UINT16, 9)),
              QN_STS_SUCCESS);
    ASSERT_EQ(editor.setGeoCoord(QNIGeoCoord(10, 20, 0.5, -0.5, 0, 0, nullptr)), QN_STS_SUCCESS);

    Held<OpenReader> r(new OpenReader());
    r->setDimensions(4, 4);
    // Gives the reader its own database first. Loading then works on the objects, and the caller's
    // db still has its records at the end.
    ASSERT_EQ(r->createMetadata(&db), QN_STS_SUCCESS);
    QNIPixel loaded(QNIColorSpace::RGB, 3, QNIDataType::UINT16);
    ASSERT_EQ(r->loadMetadataIntoObjects(db, loaded, true, true), QN_STS_SUCCESS);
    EXPECT_EQ(r->getPixelProps().getDataType(), QNIDataType::UINT16);
    // Reading a middle band shows that the limits were loaded per band, not just for the first.
    EXPECT_EQ(r->getMinDynamicRange().getSample(1).getValueAsDouble(), 100);
    EXPECT_EQ(r->getMaxDynamicRange().getSample(1).getValueAsDouble(), 4000);
    ASSERT_NE(r->getBackgroundPixel(), nullptr);
    EXPECT_EQ(r->getBackgroundPixel()->getSample(2).getValueAsDouble(), 9);
    // No record was written for this pixel or for a lookup table, so both stay null instead of
    // getting a default.
    EXPECT_EQ(r->getNoDataPixel(), nullptr);
    EXPECT_EQ(r->getPixelLookupTable(), nullptr);
    EXPECT_EQ(r->getGeoCoord(), QNIGeoCoord(10, 20, 0.5, -0.5, 0, 0, nullptr));
    EXPECT_FALSE(r->isGeoCoordImplicit());
    // The georeference now lives in the reader's object, so its record is absent from the reader's
    // database. The caller's database, checked next, is untouched.
    EXPECT_FALSE(r->getMetadata().has("IMAGE::XY_ORIGIN"));
    EXPECT_TRUE(db.has("IMAGE::XY_ORIGIN"));

    // Nothing stored: the type's range, no special pixels, the default georeference.
    QNIMetadataDatabase empty;
    Held<OpenReader> bare(new OpenReader());
    bare->setDimensions(4, 6);
    ASSERT_EQ(bare->loadMetadataIntoObjects(empty, loaded, false, true), QN_STS_SUCCESS);
    EXPECT_TRUE(bare->isNaturalDynamicRange());
    EXPECT_EQ(bare->getBackgroundPixel(), nullptr);
    EXPECT_TRUE(bare->isGeoCoordImplicit());
    // The default is built from the reader's height: 6 - 1 = 5.
    EXPECT_EQ(bare->getGeoCoord().getY(), 5);
}

TEST(ImageReader, MetadataOfTheReader) {
    Held<OpenReader> r(new OpenReader());
    QNIMetadataDatabase a;
    const uint32_t one = 1;
    a.add(QNIMetadataRecord("A::One", QNI_METADATA_UINT32, &one));
    ASSERT_EQ(r->createMetadata(&a), QN_STS_SUCCESS);
    EXPECT_TRUE(r->getMetadata().has("A::One"));
    QNIMetadataDatabase b;
    b.add(QNIMetadataRecord("B::Two", QNI_METADATA_UINT32, &one));
    // Keeps the address, since callers may hold a reference to the database across an override.
    const QNIMetadataDatabase* held = &r->getMetadata();
    ASSERT_EQ(r->overrideMetadata(b), QN_STS_SUCCESS);
    EXPECT_EQ(&r->getMetadata(), held);  // the same database, refilled
    EXPECT_FALSE(r->getMetadata().has("A::One"));
    EXPECT_TRUE(r->getMetadata().has("B::Two"));
    // Source and target are the same database here. Clearing the target before copying would lose
    // the records.
    ASSERT_EQ(r->overrideMetadata(r->getMetadata()), QN_STS_SUCCESS);
    EXPECT_TRUE(r->getMetadata().has("B::Two"));
    // Null stands for no records and leaves an empty database, so getMetadata() still has
    // something to return.
    ASSERT_EQ(r->createMetadata(nullptr), QN_STS_SUCCESS);
    EXPECT_EQ(r->getMetadata().getIndexCount(), 0u);
}

namespace {

// A reader whose decoding steps do nothing but succeed, enough to test the georeferencing without
// any pixels.
class OpenGeoReader : public QNIGeoImageReader {
public:
    OpenGeoReader() : QNIGeoImageReader(true) {}
    using QNIGeoImageReader::init;
    using QNIGeoImageReader::readWorldFile;
    const char* getSourceName() const override { return "geo"; }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }
};

}  // namespace

TEST(GeoImageReader, WorldFilesHonourTheSetting) {
    // The six lines of a world file: x resolution, two rotation terms, y resolution, then x and y
    // of the upper left pixel.
    const char text[] = "2\n0\n0\n-2\n100.5\n200.5\n";
    // With honour set, the reader's own setting decides, and init(false) turned world files off,
    // so the text is ignored and X stays 0. Without it the setting is passed over and X becomes
    // 100.5.
    for (bool honour : {true, false}) {
        Held<OpenGeoReader> r(new OpenGeoReader());
        ASSERT_EQ(r->init(false), QN_STS_SUCCESS);
        EXPECT_FALSE(r->getUseWorldFile());
        // A world file holds no coordinate system, so this WKT has to survive both cases.
        r->overrideGeoCoord(QNIGeoCoord(0, 0, 1, -1, 0, 0, "KEEP"));
        QNIOMemStream stream;
        ASSERT_EQ(stream.initialize(const_cast<char*>(text), std::strlen(text)), QN_STS_SUCCESS);
        ASSERT_EQ(stream.open(), QN_STS_SUCCESS);
        // Starts as true so that a false result must have been written by the call.
        bool found = true;
        ASSERT_EQ(r->readWorldFile(stream, found, honour), QN_STS_SUCCESS);
        EXPECT_EQ(found, !honour);
        EXPECT_EQ(r->getGeoCoord().getX(), honour ? 0 : 100.5);
        EXPECT_STREQ(r->getGeoCoord().getWKT(), "KEEP");
        stream.close();
    }
}

TEST(GeoImageReader, WorldFileBesideTheImage) {
    const std::string dir = ::testing::TempDir();
    const std::string image = dir + "/qn_h8_world.tif";
    const std::string world = dir + "/qn_h8_world.tfw";
    Held<OpenGeoReader> r(new OpenGeoReader());
    ASSERT_EQ(r->init(true), QN_STS_SUCCESS);
    // Removes a file left by an earlier run, which would make the first lookup succeed. The image
    // itself is never created; only its path is needed to find the .tfw beside it.
    std::remove(world.c_str());
    bool found = true;
    ASSERT_EQ(r->readWorldFile(QNFileSpec(image.c_str()), found, true), QN_STS_SUCCESS);
    EXPECT_FALSE(found);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(world) << "4\n0\n0\n-4\n10\n20\n";
    ASSERT_EQ(r->readWorldFile(QNFileSpec(image.c_str()), found, true), QN_STS_SUCCESS);
    EXPECT_TRUE(found);
    EXPECT_EQ(r->getGeoCoord().getXRes(), 4);
    EXPECT_EQ(r->getGeoCoord().getY(), 20);
    std::remove(world.c_str());
}

namespace {

// The mix-ins also stack over a plain image description, which has no override operations.
class TileDescription
    : public QNIOverrideDimensions<
          QNIOverridePixelProps<QNIOverrideGeoCoord<QNIOverrideMetadata<QNIImage>>>> {
public:
    // The order matters: the default georeference reads the height set first, giving an origin of
    // 9 - 1 = 8.
    TileDescription() {
        setDimensions(7, 9);
        setPixelProps(QNIPixel(QNIColorSpace::GRAYSCALE, 1, QNIDataType::UINT8));
        setDefaultGeoCoord(*this);
        createMetadata(nullptr);
    }
    // The magnification is ignored because the range below allows only 1.
    QNStatus getDimsAtMag(double, uint32_t& w, uint32_t& h) const override {
        w = getWidth();
        h = getHeight();
        return QN_STS_SUCCESS;
    }
    const QNIPixelLookupTable* getPixelLookupTable() const override { return nullptr; }
    double getMinMagnification() const override { return 1; }
    double getMaxMagnification() const override { return 1; }
    bool isSelective() const override { return true; }
    uint32_t getModifications(const QNIScene&) const override { return 0; }
};

}  // namespace

TEST(PropertyMixins, StackOverAPlainImage) {
    Held<TileDescription> tile(new TileDescription());
    EXPECT_EQ(tile->getWidth(), 7u);
    EXPECT_EQ(tile->getNumBands(), 1);
    EXPECT_TRUE(tile->isGeoCoordImplicit());
    EXPECT_EQ(tile->getGeoCoord().getY(), 8);
    // The colour space can be overridden with the band count left at 1, although the base is no
    // image stage.
    EXPECT_EQ(tile->overrideColorSpace(QNIColorSpace::MULTISPECTRAL), QN_STS_SUCCESS);
    EXPECT_EQ(tile->getColorSpace(), QNIColorSpace::MULTISPECTRAL);
}

}  // namespace imagereadertest
