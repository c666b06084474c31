/*
 * Exercises an EXIF block held as a tree of TIFF directories: a main one whose pointer entries
 * lead to an EXIF and a GPS directory. Helpers build entries by tag number, and the tests add them
 * to a QNIExifMetadata or a plain QNIIFD, then read them through typed getters, often after a save
 * and load. A pointer entry gets its sub-directory before it is added, and tests go on filling
 * that directory through the raw pointer. Absent or unusable values show up as false, -1 or a
 * status.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../foundation/MissingFixture.h"
#include "IFDTestSupport.h"
#include "QNIExifMetadata.h"

namespace qniexifmetadatatest {

using namespace Quenlo;
using namespace ifdtest;

namespace {

using Entry = QNIIFD::Entry;

// Value given to the pointer entries. The sub-directory is attached with setSubIFD(), so this
// number is not an offset to follow.
const uint32_t kZero = 0;

// Attaches `sub` under a pointer entry of `tag`, creating the pointer.
QNIIFD* attach(QNIIFD& parent, uint16_t tag, QNIIFD* sub = new QNIIFD) {
    // The returned pointer is borrowed: callers add entries to the sub-directory through it but do
    // not delete it.
    Entry* pointer = makeEntry(tag, QNIIFD::TYPE_LONG, 1, &kZero);
    pointer->setSubIFD(sub);
    parent.addEntry(pointer);
    return sub;
}

Entry* ascii(uint16_t tag, const char* text) {
    // The count includes the terminating zero, so "Maker" makes 6.
    return makeEntry(tag, QNIIFD::TYPE_ASCII, std::strlen(text) + 1, text);
}

Entry* rationals(uint16_t tag, std::initializer_list<uint32_t> terms) {
    std::vector<uint32_t> values(terms);
    // Terms are numerator and denominator pairs: {1, 125} is one value and six terms are three.
    // The division would drop an odd last term.
    return makeEntry(tag, QNIIFD::TYPE_RATIONAL, values.size() / 2, values.data());
}

Entry* shortValue(uint16_t tag, uint16_t value) {
    // The parameter dies when this function returns, so the entry must hold its own copy of the
    // two bytes.
    return makeEntry(tag, QNIIFD::TYPE_SHORT, 1, &value);
}

// A block with a GPS directory only, filled by the caller.
QNIIFD* gpsBlock(QNIExifMetadata& exif) {
    auto* pointer = makeEntry(QNIIFD::TAG_GPS_IFD, QNIIFD::TYPE_LONG, 1, &kZero);
    auto* gps = new QNIIFD;
    pointer->setSubIFD(gps);
    // Callers fill the directory after this call and the getters see the result, so add() has to
    // keep this very directory and not a copy. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    EXPECT_EQ(exif.add(pointer), 0u);
    return gps;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper but not the
// test that called it.
void saveAndLoad(const QNIExifMetadata& from, QNIExifMetadata& to, bool bigEndian) {
    auto stream = writeStream();
    ASSERT_EQ(from.save(*stream, bigEndian), 0u);
    Bytes blob = contents(*stream);
    auto in = readStream(blob);
    ASSERT_EQ(to.load(*in), 0u);
}

Bytes saved(const QNIExifMetadata& exif) {
    auto stream = writeStream();
    // The byte order is fixed to big-endian, which the check for a leading "MM" relies on.
    EXPECT_EQ(exif.save(*stream, true), 0u);
    return contents(*stream);
}

}  // namespace

TEST(QNIExifMetadata, LoadFromDirectoryAddsDefaultResolution) {
    QNIIFD tiff;
    tiff.addEntry(shortValue(256, 640));
    tiff.addEntry(ascii(271, "Maker"));
    tiff.addEntry(shortValue(274, 3));
    attach(tiff, QNIIFD::TAG_EXIF_IFD)->addEntry(rationals(33434, {1, 125}));

    QNIExifMetadata exif;
    ASSERT_EQ(exif.load(tiff), 0u);
    const QNIIFD* ifd = exif.getIFD();
    EXPECT_EQ(ifd->findEntry(256), nullptr);  // not an EXIF tag
    ASSERT_NE(ifd->findEntry(282), nullptr);
    EXPECT_EQ(ifd->findEntry(282)->getType(), QNIIFD::TYPE_RATIONAL);
    // The source has no resolution, so load() supplies 72 by 72 with unit 2, which
    // getPixelResolution() reports as inches.
    EXPECT_EQ(ifd->findEntry(282)->getValueAsDouble(0), 72.0);
    EXPECT_EQ(ifd->findEntry(283)->getValueAsDouble(0), 72.0);
    EXPECT_EQ(ifd->findEntry(296)->getType(), QNIIFD::TYPE_SHORT);
    EXPECT_EQ(ifd->findEntry(296)->getValueAsDouble(0), 2.0);
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(exif.getPixelResolution(x, y, unit), 0u);
    EXPECT_EQ(x, 72.0f);
    EXPECT_EQ(y, 72.0f);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_INCH);
    EXPECT_EQ(exif.getOrientation(), 3);
    double exposure = 0;
    EXPECT_TRUE(exif.getExposureTime(exposure));
    // 1/125 from the EXIF sub-directory.
    EXPECT_DOUBLE_EQ(exposure, 0.008);

    // The copy is deep: the source may go.
    tiff.removeEntry(QNIIFD::TAG_EXIF_IFD);
    EXPECT_TRUE(exif.getExposureTime(exposure));

    QNIExifMetadata none;
    // The EXIF pointer was removed above. Without it the directory is refused, although tags 271
    // and 274 are still there.
    EXPECT_EQ(none.load(tiff), QN_STS_BAD_PARAMETER);
}

// With nothing loaded or added, status calls give QN_STS_BAD_CONTEXT, value getters give false and
// getOrientation() gives -1. Several outputs start uninitialised, which works because nothing
// reads them after the failed calls.
TEST(QNIExifMetadata, WithoutABlock) {
    QNIExifMetadata exif;
    auto stream = writeStream();
    EXPECT_EQ(exif.save(*stream, true), QN_STS_BAD_CONTEXT);
    float x, y;
    TIFFResolutionUnit unit;
    EXPECT_EQ(exif.getPixelResolution(x, y, unit), QN_STS_BAD_CONTEXT);
    const char* text = nullptr;
    EXPECT_FALSE(exif.getMake(text));
    double value;
    EXPECT_FALSE(exif.getFNumber(value));
    double lat, lon;
    EXPECT_FALSE(exif.getLocation(lat, lon, text));
    EXPECT_EQ(exif.getOrientation(), -1);
    EXPECT_FALSE(exif.prune(10));
}

TEST(QNIExifMetadata, Orientation) {
    QNIExifMetadata exif;
    // An unrelated tag gives the block a directory, so getIFD() can be dereferenced below.
    exif.add(ascii(271, "Maker"));
    EXPECT_EQ(exif.setOrientation(1), 0u);
    // Orientation 1 is not written where none exists: the call succeeds, but no entry appears and
    // getOrientation() still answers -1.
    EXPECT_EQ(exif.getIFD()->findEntry(274), nullptr);
    EXPECT_EQ(exif.getOrientation(), -1);
    EXPECT_EQ(exif.setOrientation(6), 0u);
    ASSERT_NE(exif.getIFD()->findEntry(274), nullptr);
    EXPECT_EQ(exif.getIFD()->findEntry(274)->getType(), QNIIFD::TYPE_SHORT);
    EXPECT_EQ(exif.getOrientation(), 6);
    EXPECT_EQ(exif.setOrientation(1), 0u);  // an existing orientation is rewritten
    EXPECT_EQ(exif.getOrientation(), 1);
    EXPECT_EQ(exif.setOrientation(0), QN_STS_BAD_PARAMETER);
    EXPECT_EQ(exif.setOrientation(9), QN_STS_BAD_PARAMETER);
    // The refused 0 and 9 lie just outside 1 to 8 and leave the stored value alone.
    EXPECT_EQ(exif.getOrientation(), 1);
}

TEST(QNIExifMetadata, PixelResolutionAsRationals) {
    struct Case {
        float value;
        uint32_t numerator;
        uint32_t denominator;
    };
    // A whole value becomes n/1. For other values the larger term is 4294967295: 0.5 gives
    // 2147483647.5, cut to 2147483647, over that maximum, and 2.5 gives the maximum over
    // 4294967295 / 2.5 = 1717986918. Negative values and NaN become 0/1.
    const Case cases[] = {
        {300.0f, 300, 1},
        {0.5f, 2147483647u, 4294967295u},
        {2.5f, 4294967295u, 1717986918u},
        {-1.0f, 0, 1},
        {0.0f, 0, 1},
        {1e10f, 4294967295u, 1},  // beyond 32 bits: saturates
        {std::nanf(""), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QNIExifMetadata exif;
        ASSERT_EQ(exif.setPixelResolution(c.value, 96.0f, QN_TIFF_RESUNIT_CENTIMETER), 0u);
        const Entry* x = exif.getIFD()->findEntry(282);
        ASSERT_NE(x, nullptr);
        // Checked before the data is read as two 32-bit terms, since one rational is exactly one
        // such pair.
        ASSERT_EQ(x->getCount(), 1u);
        const auto* terms = static_cast<const uint32_t*>(x->getData());
        EXPECT_EQ(terms[0], c.numerator);
        EXPECT_EQ(terms[1], c.denominator);
        EXPECT_EQ(exif.getIFD()->findEntry(283)->getValueAsDouble(0), 96.0);
        EXPECT_EQ(exif.getIFD()->findEntry(296)->getValueAsDouble(0), 3.0);
    }
    // A unit outside 1 to 3 leaves the stored one.
    QNIExifMetadata exif;
    exif.setPixelResolution(10, 10, QN_TIFF_RESUNIT_NONE);
    exif.setPixelResolution(20, 20, QN_TIFF_RESUNIT_UNKNOWN);
    float x, y;
    TIFFResolutionUnit unit;
    ASSERT_EQ(exif.getPixelResolution(x, y, unit), 0u);
    // The numbers are updated even though the unit passed with them was not taken.
    EXPECT_EQ(x, 20.0f);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_NONE);
    // A stored unit of 7 is no error when read: the call succeeds and reports the unit as unknown.
    exif.add(shortValue(296, 7));
    ASSERT_EQ(exif.getPixelResolution(x, y, unit), 0u);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_UNKNOWN);
    // Removal takes the resolution and its unit, and says whether there was any.
    EXPECT_TRUE(exif.removePixelResolution());
    for (unsigned tag : {282u, 283u, 296u}) EXPECT_EQ(exif.getIFD()->findEntry(tag), nullptr);
    // A second removal finds nothing, and a block that was never filled answers the same way, so
    // removal needs no check beforehand.
    EXPECT_FALSE(exif.removePixelResolution());
    EXPECT_FALSE(QNIExifMetadata().removePixelResolution());
}

TEST(QNIExifMetadata, SwapPixelDimension) {
    QNIExifMetadata exif;
    auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &kZero);
    auto* sub = new QNIIFD;
    pointer->setSubIFD(sub);
    exif.add(pointer);
    // The two tags hold different types, so the checks show that the type moves with the value:
    // LONG 4000 and SHORT 3000 trade places.
    const uint32_t width = 4000;
    sub->addEntry(makeEntry(40962, QNIIFD::TYPE_LONG, 1, &width));
    sub->addEntry(shortValue(40963, 3000));
    ASSERT_EQ(exif.swapPixelDimension(), 0u);
    EXPECT_EQ(sub->findEntry(40962)->getType(), QNIIFD::TYPE_SHORT);
    EXPECT_EQ(sub->findEntry(40962)->getValueAsDouble(0), 3000.0);
    EXPECT_EQ(sub->findEntry(40963)->getType(), QNIIFD::TYPE_LONG);
    EXPECT_EQ(sub->findEntry(40963)->getValueAsDouble(0), 4000.0);

    // With one of the pair missing, the other must still leave its tag. Otherwise 40962 would keep
    // a number that belongs to the other side.
    sub->removeEntry(40963);
    ASSERT_EQ(exif.swapPixelDimension(), 0u);
    EXPECT_EQ(sub->findEntry(40962), nullptr);

    QNIExifMetadata noExif;
    noExif.add(ascii(271, "Maker"));
    // Without an EXIF directory there is nothing to swap, and this counts as success.
    EXPECT_EQ(noExif.swapPixelDimension(), 0u);
}

TEST(QNIExifMetadata, GpsLocation) {
    struct Case {
        const char* name;
        // Numerator and denominator pairs for degrees, minutes and seconds. The entry count is
        // half the size, so four terms make a two-value entry, which is refused.
        std::vector<uint32_t> latitude;
        const char* reference;
        bool available;
        double expected;
    };
    // The value is degrees + minutes / 60 + seconds / 3600, negated for S: 37 + 30/60 gives -37.5,
    // and 10 + 36/3600 gives 10.01. Minutes may have a fraction if the seconds are 0, so 31/2
    // gives 37 + 15.5/60, but with 5 seconds it is refused. Degrees must come out whole: 74/2
    // passes and 75/2 does not. A zero denominator in any of the three makes the location
    // unavailable.
    const Case cases[] = {
        {"south", {37, 1, 30, 1, 0, 1}, "S", true, -37.5},
        {"lower-case south", {37, 1, 30, 1, 0, 1}, "s", true, -37.5},
        {"north", {37, 1, 30, 1, 0, 1}, "N", true, 37.5},
        {"seconds", {10, 1, 0, 1, 36, 1}, "N", true, 10.01},
        {"fractional seconds", {10, 1, 0, 1, 72, 2}, "N", true, 10.01},
        {"fractional minutes", {37, 1, 31, 2, 0, 1}, "N", true, 37.0 + 15.5 / 60.0},
        {"fractional minutes with seconds", {37, 1, 31, 2, 5, 1}, "N", false, 0},
        {"fractional degrees", {75, 2, 0, 1, 0, 1}, "N", false, 0},
        {"whole degrees over 2", {74, 2, 0, 1, 0, 1}, "N", true, 37.0},
        {"degrees over 0", {37, 0, 0, 1, 0, 1}, "N", false, 0},
        {"minutes over 0", {37, 1, 3, 0, 0, 1}, "N", false, 0},
        {"seconds over 0", {37, 1, 3, 1, 5, 0}, "N", false, 0},
        {"two values", {37, 1, 30, 1}, "N", false, 0},
        {"other letter", {37, 1, 30, 1, 0, 1}, "E", false, 0},
        {"long reference", {37, 1, 30, 1, 0, 1}, "SS", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIExifMetadata exif;
        QNIIFD* gps = gpsBlock(exif);
        gps->addEntry(ascii(1, c.reference));
        gps->addEntry(
            makeEntry(2, QNIIFD::TYPE_RATIONAL, c.latitude.size() / 2, c.latitude.data()));
        // The longitude is valid in each case, so the outcome depends on the latitude row alone.
        // 122 + 15/60 + 36/3600 is 122.26, negative for W.
        gps->addEntry(ascii(3, "W"));
        gps->addEntry(rationals(4, {122, 1, 15, 1, 36, 1}));
        double latitude = 0, longitude = 0;
        const char* datum = "unset";
        EXPECT_EQ(exif.getLocation(latitude, longitude, datum), c.available);
        if (c.available) {
            EXPECT_NEAR(latitude, c.expected, 1e-12);
            EXPECT_NEAR(longitude, -122.26, 1e-12);
            // A missing datum does not make the location unavailable, but it overwrites "unset"
            // with null, so callers have to check the pointer.
            EXPECT_EQ(datum, nullptr);
        }
    }
    QNIExifMetadata exif;
    QNIIFD* gps = gpsBlock(exif);
    gps->addEntry(ascii(1, "N"));
    gps->addEntry(rationals(2, {1, 1, 0, 1, 0, 1}));
    gps->addEntry(ascii(3, "E"));
    gps->addEntry(rationals(4, {2, 1, 0, 1, 0, 1}));
    gps->addEntry(ascii(18, "WGS-84"));
    double latitude, longitude;
    const char* datum = nullptr;
    ASSERT_TRUE(exif.getLocation(latitude, longitude, datum));
    EXPECT_STREQ(datum, "WGS-84");
}

TEST(QNIExifMetadata, GpsAltitudeAndSpeed) {
    struct Altitude {
        const char* name;
        // A function instead of a ready entry, so that each pass creates its Entry right before
        // handing it to addEntry(). A null result stands for no reference tag.
        Entry* (*reference)();
        double expected;
    };
    // The altitude of 100/1 is negated when the reference equals 1. A rational 1/1 counts as 1,
    // while 1/2 does not. A missing reference means above sea level.
    const Altitude altitudes[] = {
        {"below sea level", [] { return makeEntry(5, QNIIFD::TYPE_BYTE, 1, "\x01"); }, -100},
        {"above sea level", [] { return makeEntry(5, QNIIFD::TYPE_BYTE, 1, "\x00"); }, 100},
        {"no reference", [] { return static_cast<Entry*>(nullptr); }, 100},
        {"rational reference 1/1",
         [] {
             return rationals(5, {1, 1});
         },
         -100},
        {"rational reference 1/2",
         [] {
             return rationals(5, {1, 2});
         },
         100},
    };
    for (const Altitude& a : altitudes) {
        SCOPED_TRACE(a.name);
        QNIExifMetadata exif;
        QNIIFD* gps = gpsBlock(exif);
        gps->addEntry(rationals(6, {100, 1}));
        if (Entry* reference = a.reference()) {
            gps->addEntry(reference);
        }
        double altitude = 0;
        ASSERT_TRUE(exif.getAltitude(altitude));
        EXPECT_EQ(altitude, a.expected);
    }

    struct Speed {
        const char* reference;
        QNIExifMetadata::SpeedUnit unit;
    };
    // The lower-case "m" is accepted. An unknown letter or a missing reference falls back to
    // kilometers per hour.
    const Speed speeds[] = {{"K", QNIExifMetadata::KILOMETERS_PER_HOUR},
                            {"m", QNIExifMetadata::MILES_PER_HOUR},
                            {"N", QNIExifMetadata::KNOTS},
                            {"X", QNIExifMetadata::KILOMETERS_PER_HOUR},
                            {nullptr, QNIExifMetadata::KILOMETERS_PER_HOUR}};
    for (const Speed& s : speeds) {
        SCOPED_TRACE(s.reference ? s.reference : "none");
        QNIExifMetadata exif;
        QNIIFD* gps = gpsBlock(exif);
        gps->addEntry(rationals(13, {55, 2}));
        if (s.reference != nullptr) {
            gps->addEntry(ascii(12, s.reference));
        }
        double speed = 0;
        // Starts from a unit other than the fallback, so the fallback rows show that getSpeed()
        // really writes it.
        QNIExifMetadata::SpeedUnit unit = QNIExifMetadata::KNOTS;
        ASSERT_TRUE(exif.getSpeed(speed, unit));
        EXPECT_EQ(speed, 27.5);
        EXPECT_EQ(unit, s.unit);
    }
}

// Fills the main, EXIF and GPS directories, then requires the same tree and the same getter
// results after a trip through each byte order.
TEST(QNIExifMetadata, SavedBlobLoadsWithEveryValue) {
    QNIExifMetadata exif;
    exif.add(ascii(271, "Maker"));
    exif.add(ascii(272, "Model X"));
    exif.add(ascii(305, "Soft"));
    exif.add(ascii(306, "2024:01:02 03:04:05"));
    exif.add(ascii(315, "Artist"));
    exif.add(ascii(33432, "(c) me"));
    exif.add(shortValue(274, 8));
    auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &kZero);
    auto* sub = new QNIIFD;
    pointer->setSubIFD(sub);
    exif.add(pointer);
    sub->addEntry(rationals(33434, {1, 125}));
    sub->addEntry(rationals(33437, {28, 10}));
    sub->addEntry(shortValue(34850, 2));
    sub->addEntry(shortValue(34855, 400));
    // The version is four ASCII digits without a terminator, hence the explicit count of 4. "0230"
    // reads as major 2 and minor 30.
    sub->addEntry(makeEntry(36864, QNIIFD::TYPE_UNDEFINED, 4, "0230"));
    sub->addEntry(ascii(36867, "2023:12:31 23:59:59"));
    // Offsets and sub-seconds sit in the EXIF directory and pair with dates by tag: 36880 and
    // 37520 go with the date in 306, 36881 and 37521 with the one in 36867.
    sub->addEntry(ascii(36880, "+01:00"));
    sub->addEntry(ascii(36881, "+02:00"));
    sub->addEntry(ascii(37520, "12"));
    sub->addEntry(ascii(37521, "34"));
    sub->addEntry(shortValue(37383, 5));
    sub->addEntry(shortValue(37385, 16));
    sub->addEntry(rationals(37386, {50, 1}));
    // An 8-byte header plus 5 bytes of text. The count is given by hand because strlen() would
    // stop at the first zero in the header.
    sub->addEntry(makeEntry(37510, QNIIFD::TYPE_UNDEFINED, 13, "ASCII\0\0\0hello"));
    sub->addEntry(shortValue(41986, 1));
    sub->addEntry(shortValue(41987, 0));
    sub->addEntry(shortValue(41989, 75));
    sub->addEntry(ascii(42032, "Owner"));
    QNIIFD* gps = gpsBlock(exif);
    gps->addEntry(makeEntry(0, QNIIFD::TYPE_BYTE, 4, "\x02\x03\x00\x00"));
    gps->addEntry(ascii(8, "7"));

    // Both orders are needed: whichever one the host uses, the other forces multi-byte values to
    // be swapped on the way out and back in.
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        QNIExifMetadata loaded;
        saveAndLoad(exif, loaded, bigEndian);
        expectSameIFD(*exif.getIFD(), *loaded.getIFD());

        const char *text = nullptr, *subSec = nullptr, *offset = nullptr;
        ASSERT_TRUE(loaded.getMake(text));
        EXPECT_STREQ(text, "Maker");
        ASSERT_TRUE(loaded.getModel(text));
        EXPECT_STREQ(text, "Model X");
        ASSERT_TRUE(loaded.getSoftware(text));
        EXPECT_STREQ(text, "Soft");
        ASSERT_TRUE(loaded.getArtist(text));
        EXPECT_STREQ(text, "Artist");
        ASSERT_TRUE(loaded.getCopyright(text));
        EXPECT_STREQ(text, "(c) me");
        ASSERT_TRUE(loaded.getDateTime(text, subSec, offset));
        EXPECT_STREQ(text, "2024:01:02 03:04:05");
        EXPECT_STREQ(subSec, "12");
        EXPECT_STREQ(offset, "+01:00");
        ASSERT_TRUE(loaded.getDateTimeOriginal(text, subSec, offset));
        EXPECT_STREQ(text, "2023:12:31 23:59:59");
        EXPECT_STREQ(subSec, "34");
        EXPECT_STREQ(offset, "+02:00");
        // No such date was added, so this fails even though sub-seconds and offsets for the other
        // two dates are present.
        EXPECT_FALSE(loaded.getDateTimeDigitized(text, subSec, offset));
        ASSERT_TRUE(loaded.getCameraOwnerName(text));
        EXPECT_STREQ(text, "Owner");
        EXPECT_EQ(loaded.getOrientation(), 8);

        int major = 0, minor = 0;
        ASSERT_TRUE(loaded.getExifVersion(major, minor));
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 30);
        const uint8_t *header = nullptr, *comment = nullptr;
        size_t length = 0;
        ASSERT_TRUE(loaded.getUserComment(header, comment, length));
        EXPECT_EQ(std::memcmp(header, "ASCII\0\0\0", 8), 0);
        // The comment has no terminator, so the string is built from pointer and length. The
        // length leaves out the 8 header bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment), length), "hello");

        double value = 0;
        ASSERT_TRUE(loaded.getExposureTime(value));
        EXPECT_DOUBLE_EQ(value, 0.008);
        ASSERT_TRUE(loaded.getFNumber(value));
        EXPECT_DOUBLE_EQ(value, 2.8);
        ASSERT_TRUE(loaded.getFocalLength(value));
        EXPECT_EQ(value, 50.0);
        ASSERT_TRUE(loaded.getFocalLengthIn35mmFilm(value));
        EXPECT_EQ(value, 75.0);
        EXPECT_FALSE(loaded.getApertureValue(value));
        long long whole = 0;
        ASSERT_TRUE(loaded.getExposureProgram(whole));
        EXPECT_EQ(whole, 2);
        ASSERT_TRUE(loaded.getPhotographicSensitivity(whole));
        EXPECT_EQ(whole, 400);
        ASSERT_TRUE(loaded.getMeteringMode(whole));
        EXPECT_EQ(whole, 5);
        ASSERT_TRUE(loaded.getFlash(whole));
        EXPECT_EQ(whole, 16);
        ASSERT_TRUE(loaded.getExposureMode(whole));
        EXPECT_EQ(whole, 1);
        ASSERT_TRUE(loaded.getWhiteBalance(whole));
        EXPECT_EQ(whole, 0);

        uint8_t a = 0, b = 0, c = 0, d = 0;
        ASSERT_TRUE(loaded.getGPSVersion(a, b, c, d));
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 3);
        // The two bytes are added as ints, which cannot wrap, so a sum of 0 means that both are 0.
        EXPECT_EQ(c + d, 0);
        ASSERT_TRUE(loaded.getSatellites(text));
        EXPECT_STREQ(text, "7");
    }

    Bytes blob = saved(exif);
    // The big-endian TIFF header: "MM", 42, and the offset of the first directory, which follows
    // directly at byte 8.
    const Bytes start = {'M', 'M', 0, 42, 0, 0, 0, 8};
    ASSERT_GE(blob.size(), start.size());
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 8), start);
}

// Uses getFlash() to cover the conversion to a whole number. Integer types keep their sign and
// full range: 4000000000 would not fit a signed 32-bit int. A RATIONAL of 9/1 passes and 9/2 does
// not. ASCII and DOUBLE are refused even though both hold 9, and so is an entry with no values.
TEST(QNIExifMetadata, WholeNumberReading) {
    struct Case {
        const char* name;
        Entry* (*make)();
        bool available;
        long long expected;
    };
    const Case cases[] = {
        {"SHORT", [] { return shortValue(37385, 24); }, true, 24},
        {"LONG",
         [] {
             const uint32_t v = 4000000000u;
             return makeEntry(37385, 4, 1, &v);
         },
         true, 4000000000ll},
        {"SSHORT",
         [] {
             const int16_t v = -3;
             return makeEntry(37385, 8, 1, &v);
         },
         true, -3},
        {"RATIONAL over 1",
         [] {
             return rationals(37385, {9, 1});
         },
         true, 9},
        {"RATIONAL over 2",
         [] {
             return rationals(37385, {9, 2});
         },
         false, 0},
        {"ASCII", [] { return ascii(37385, "9"); }, false, 0},
        {"DOUBLE",
         [] {
             const double v = 9;
             return makeEntry(37385, 12, 1, &v);
         },
         false, 0},
        {"empty", [] { return makeEntry(37385, 3, 0, nullptr); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNIExifMetadata exif;
        auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &kZero);
        auto* sub = new QNIIFD;
        pointer->setSubIFD(sub);
        exif.add(pointer);
        sub->addEntry(c.make());
        long long value = -1;
        EXPECT_EQ(exif.getFlash(value), c.available);
        if (c.available) {
            EXPECT_EQ(value, c.expected);
        }
    }
}

namespace {

// A block with a large maker note, a user comment, a few small tags and a GPS directory.
void fillForPruning(QNIExifMetadata& exif) {
    exif.add(ascii(271, "Maker"));
    // 300 characters and a terminator take 301 bytes, so the limit of 300 cannot be met while the
    // description stays.
    exif.add(ascii(270, std::string(300, 'd').c_str()));
    exif.add(rationals(282, {72, 1}));
    auto* pointer = makeEntry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_LONG, 1, &kZero);
    auto* sub = new QNIIFD;
    pointer->setSubIFD(sub);
    exif.add(pointer);
    std::vector<uint8_t> note(10000, 0x5A);
    sub->addEntry(makeEntry(37500, QNIIFD::TYPE_UNDEFINED, note.size(), note.data()));
    std::vector<uint8_t> comment(2000, 0x20);
    // Overwrites the first 8 bytes with the header that getUserComment() splits off. The rest
    // stays as spaces.
    std::memcpy(comment.data(), "ASCII\0\0\0", 8);
    sub->addEntry(makeEntry(37510, QNIIFD::TYPE_UNDEFINED, comment.size(), comment.data()));
    sub->addEntry(shortValue(37385, 16));
    gpsBlock(exif)->addEntry(ascii(8, "7"));
}

}  // namespace

TEST(QNIExifMetadata, PruneToALimit) {
    QNIExifMetadata exif;
    fillForPruning(exif);
    const size_t full = saved(exif).size();

    // The blob already fits, so prune() answers false and the size stays as it was.
    EXPECT_FALSE(exif.prune(static_cast<long long>(full) + 100));
    EXPECT_EQ(saved(exif).size(), full);

    // Three directories: each adds its entry count and next-offset words to the blob.
    const size_t directoryWords = 3 * (2 + 4);
    struct Case {
        long long limit;
        std::vector<uint16_t> gone;  // EXIF tags removed
        bool makeGone;
        bool descriptionGone;
    };
    // Once the 10000-byte note is gone, about 2.4 KB remain: that fits 2500 but not 2000, where
    // the 2000-byte comment goes as well. At 300 the description follows, while the make and the
    // flash value stay until the limits of 4 and -5.
    const Case cases[] = {
        {static_cast<long long>(full) - 30, {37500}, false, false},
        {2500, {37500}, false, false},
        {2000, {37500, 37510}, false, false},
        {300, {37500, 37510}, false, true},
        {4, {37500, 37510, 37385}, true, true},  // below the header: no wrap-around
        {-5, {37500, 37510, 37385}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        QNIExifMetadata pruned;
        fillForPruning(pruned);
        EXPECT_TRUE(pruned.prune(c.limit));
        const QNIIFD* sub = pruned.getIFD()->findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD();
        ASSERT_NE(sub, nullptr);
        for (uint16_t tag : {37500, 37510, 37385}) {
            bool expectedGone = std::find(c.gone.begin(), c.gone.end(), tag) != c.gone.end();
            // Checked both ways, so a tag removed too early fails just like one that was kept too
            // long.
            EXPECT_EQ(sub->findEntry(tag) == nullptr, expectedGone) << tag;
        }
        EXPECT_EQ(pruned.getIFD()->findEntry(271) == nullptr, c.makeGone);
        EXPECT_EQ(pruned.getIFD()->findEntry(270) == nullptr, c.descriptionGone);
        // Pruning takes values out of directories but keeps the structure: the GPS pointer and its
        // directory are still there at a limit of -5.
        ASSERT_NE(pruned.getIFD()->findEntry(QNIIFD::TAG_GPS_IFD), nullptr);
        EXPECT_NE(pruned.getIFD()->findEntry(QNIIFD::TAG_GPS_IFD)->getSubIFD(), nullptr);
        // Limits of 4 and -5 cannot be met, since the header and the directories remain. The cast
        // below would also turn -5 into a huge number.
        if (c.limit > 100) {
            // The limit is not an exact bound on the blob: the result may exceed it by these 18
            // bytes.
            EXPECT_LE(saved(pruned).size(), static_cast<size_t>(c.limit) + directoryWords);
        }
        // The pruned blob still reads back whole.
        QNIExifMetadata loaded;
        saveAndLoad(pruned, loaded, true);
        expectSameIFD(*pruned.getIFD(), *loaded.getIFD());
    }
}

TEST(QNIExifMetadata, LoadOfACorruptBlobGivesAStatus) {
    QNIExifMetadata exif;
    fillForPruning(exif);
    Bytes blob = saved(exif);
    // Cut inside the header: nothing to read.
    Bytes header(blob.begin(), blob.begin() + 6);
    auto stream = readStream(header);
    QNIExifMetadata loaded;
    // The header is 8 bytes long, so 6 bytes end inside the offset of the first directory. The
    // failed load leaves no orientation to find.
    EXPECT_EQ(loaded.load(*stream), QN_STS_METADATA_BAD_IFD_READ);
    EXPECT_EQ(loaded.getOrientation(), -1);
    // Cut later: what lies inside the bytes is kept, what lies beyond dropped.
    Bytes cut(blob.begin(), blob.begin() + 200);
    stream = readStream(cut);
    QNIExifMetadata partial;
    EXPECT_EQ(partial.load(*stream), 0u);
    ASSERT_NE(partial.getIFD(), nullptr);
    // The 301-byte description cannot lie within 200 bytes, so the main directory loses at least
    // that entry while the load still succeeds.
    EXPECT_LT(partial.getIFD()->getNumEntries(), exif.getIFD()->getNumEntries());
}

// GDAL writes its own EXIF block into JPEG files; the blob behind the "Exif" APP1 header is an
// "exif" blob as this class reads and writes them.
TEST(QNIExifMetadata, BlobWrittenByGdal) {
    if (!haveTool("gdal_translate")) {
        QN_MISSING_FIXTURE() << "gdal_translate is not installed";
    }
    const std::string dir = scratchDir("exif");
    writePGM(dir + "/in.pgm", 8, 8);
    // Values with parentheses or spaces are in single quotes, as the shell would otherwise
    // interpret them. Changing to the scratch directory lets the file names stay relative.
    const std::string command =
        "cd '" + dir +
        "' && gdal_translate -q -of JPEG -mo EXIF_Make=Maker -mo 'EXIF_Model=Model 1'"
        " -mo EXIF_Orientation=6 -mo 'EXIF_XResolution=(300)' -mo 'EXIF_YResolution=(300)'"
        " -mo EXIF_ResolutionUnit=2 -mo EXIF_ExifVersion=0230 -mo 'EXIF_FNumber=(2.8)'"
        " -mo 'EXIF_ExposureTime=(0.008)' -mo EXIF_Flash=16 -mo EXIF_PixelXDimension=4000"
        " -mo EXIF_PixelYDimension=3000 -mo EXIF_GPSLatitudeRef=S"
        " -mo 'EXIF_GPSLatitude=(37) (30) (0)' -mo EXIF_GPSLongitudeRef=W"
        " -mo 'EXIF_GPSLongitude=(122) (15) (36)' -mo 'EXIF_GPSAltitude=(100)'"
        " -mo EXIF_GPSAltitudeRef=0x01 -mo 'EXIF_GPSVersionID=0x02 0x02 0x00 0x00'"
        " in.pgm out.jpg";
    ASSERT_TRUE(run(command)) << command;
    Bytes jpeg = readFile(dir + "/out.jpg");
    // Find the APP1 segment and skip "Exif\0\0".
    Bytes blob;
    // Starts behind the 2-byte start marker. A segment is 0xFF, a marker byte and a big-endian
    // length that counts its own two bytes but not the marker, so the next one begins at i + 2 +
    // length.
    for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF;) {
        size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xE1 && std::memcmp(&jpeg[i + 4], "Exif\0\0", 6) == 0) {
            // The payload begins at i + 4 and the 6-byte "Exif\0\0" ends at i + 10. A length of
            // 100 therefore leaves a blob of 92 bytes.
            blob.assign(jpeg.begin() + i + 10, jpeg.begin() + i + 2 + length);
            break;
        }
        i += 2 + length;
    }
    ASSERT_FALSE(blob.empty()) << "no EXIF segment";

    QNIExifMetadata exif;
    auto stream = readStream(blob);
    ASSERT_EQ(exif.load(*stream), 0u);
    const char* text = nullptr;
    ASSERT_TRUE(exif.getMake(text));
    EXPECT_STREQ(text, "Maker");
    ASSERT_TRUE(exif.getModel(text));
    EXPECT_STREQ(text, "Model 1");
    EXPECT_EQ(exif.getOrientation(), 6);
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(exif.getPixelResolution(x, y, unit), 0u);
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 300.0f);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_INCH);
    int major = 0, minor = 0;
    ASSERT_TRUE(exif.getExifVersion(major, minor));
    // Joins both parts into one number: 2 * 100 + 30.
    EXPECT_EQ(major * 100 + minor, 230);
    double value = 0;
    ASSERT_TRUE(exif.getFNumber(value));
    // Compared with a tolerance because the command passes decimals, and GDAL chooses the
    // fractions that stand for them.
    EXPECT_NEAR(value, 2.8, 1e-6);
    ASSERT_TRUE(exif.getExposureTime(value));
    EXPECT_NEAR(value, 0.008, 1e-9);
    long long flash = 0;
    ASSERT_TRUE(exif.getFlash(flash));
    EXPECT_EQ(flash, 16);
    double latitude = 0, longitude = 0;
    const char* datum = nullptr;
    ASSERT_TRUE(exif.getLocation(latitude, longitude, datum));
    // 37 degrees and 30 minutes, negative because of the S reference.
    EXPECT_NEAR(latitude, -37.5, 1e-9);
    EXPECT_NEAR(longitude, -122.26, 1e-9);
    ASSERT_TRUE(exif.getAltitude(value));
    // The reference byte 0x01 makes the altitude of 100 negative.
    EXPECT_EQ(value, -100.0);
    uint8_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(exif.getGPSVersion(a, b, c, d));
    // Reads the four version bytes 2, 2, 0 and 0 as decimal digits.
    EXPECT_EQ(a * 1000 + b * 100 + c * 10 + d, 2200);

    // Edited as the orientation filter does, the blob still reads back.
    ASSERT_EQ(exif.setOrientation(1), 0u);
    ASSERT_EQ(exif.swapPixelDimension(), 0u);
    QNIExifMetadata edited;
    saveAndLoad(exif, edited, true);
    EXPECT_EQ(edited.getOrientation(), 1);
    const QNIIFD* sub = edited.getIFD()->findEntry(QNIIFD::TAG_EXIF_IFD)->getSubIFD();
    // The command set 4000 for X and 3000 for Y, so the swapped values must survive the second
    // save and load.
    EXPECT_EQ(sub->findEntry(40962)->getValueAsDouble(0), 3000.0);
    EXPECT_EQ(sub->findEntry(40963)->getValueAsDouble(0), 4000.0);
    // Neither edit touched the GPS directory, so its location has to come through rewriting
    // unchanged.
    ASSERT_TRUE(edited.getLocation(latitude, longitude, datum));
    EXPECT_NEAR(latitude, -37.5, 1e-9);
}

}  // namespace qniexifmetadatatest
