/*
 * Checks how request values become output settings, and how those settings shape a pipeline and
 * the file that is written. Each test builds a parameter bag from JSON, has OutputParams::create
 * choose the format's class, and then inspects the result or the error it threw. Refused values
 * show up while the object is being made, before there is an image or a writer. The writing tests
 * send a small synthetic image through a writer into memory, save it and let command-line tools or
 * the project's own reader judge the file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Error.h"
#include "FilterTestStages.h"
#include "OutputParams.h"
#include "PipelineParams.h"
#include "QNIImageWriter.h"
#include "QNIMetadataAcc.h"
#include "QNIODynamicMemStream.h"
#include "QNIScene.h"
#include "Utils.h"

namespace outputparamstest {
using namespace Quenlo;
using json = nlohmann::json;
using CS = QNIColorSpace;
using DT = QNIDataType;

namespace {

// Casts of the result to a format's own class elsewhere in these tests are valid only because the
// same call set the matching "outputformat".
std::unique_ptr<OutputParams> outputOf(const json& values) {
    ParameterBag bag;
    bag.insert(values);
    return OutputParams::create(bag);
}

// Returns -1 and an empty message when nothing is thrown, which is how the tables below mark an
// accepted value. Only Error is caught; another exception type escapes and fails the test.
std::pair<int, std::string> errorOf(const json& values) {
    try {
        outputOf(values);
    } catch (const Error& e) {
        return {e.error(), e.what()};
    }
    return {-1, ""};
}

RC<QNIImageStage> stageOf(CS space, uint16_t bands, DT type, uint32_t width = 40,
                          uint32_t height = 30) {
    // The modulus keeps samples within 0 to 249, so they fit 8 bits. At column 39, row 29, band 2
    // the sum is 195 + 87 + 100 = 382, which gives 132.
    RC<QNIImageStage> stage = test::BufferImageReader::create(
        QNIPixel(space, bands, type), width, height,
        [](uint32_t c, uint32_t r, uint16_t b) { return double((c * 5 + r * 3 + b * 50) % 250); });
    // Gives up one reference; the RC handle still keeps the stage alive for the caller.
    stage->release();
    return stage;
}

// Writes the stage's whole image through the format's writer into memory, then into a file.
std::string writeThrough(const OutputParams& params, QNIImageStage& stage, const char* name) {
    // Declared before the writer, which is handed its address, so the stream outlives the writer
    // even if the function is left early.
    QNIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(4096, 1.6f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
    std::unique_ptr<QNIImageWriter> writer(params.createImageWriter(stage, scene, &stream));
    EXPECT_EQ(writer->write(scene), 0u);
    // The writer goes before the buffer is read, so whatever it may still write while being
    // destroyed is included in the file.
    writer.reset();
    const std::string path = std::string(QN_TEST_BINARY_DIR) + "/" + name;
    // The temporary file stream closes at the end of this statement, so the file is complete when
    // a tool opens the returned path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.getBuffer()), stream.getLength());
    return path;
}

// Returns the status of std::system, 0 for success. For a pipeline the shell reports the last
// command's status, so the "| grep -q" checks pass on a match whatever the first tool returned.
// The redirection also applies to that last command only.
int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

}  // namespace

TEST(OutputParams, FormatsAndDensities) {
    // With no outputformat at all the result is JPEG, which is why several tests below pass an
    // empty object or only a quality.
    EXPECT_STREQ(outputOf(json::object())->getMimeType(), "image/jpeg");
    for (const char* png : {"PNG", "png", "image/png", "Image/PnG"})
        EXPECT_STREQ(outputOf({{"outputformat", png}})->getMimeType(), "image/png") << png;
    EXPECT_STREQ(outputOf({{"outputformat", "TIFF"}})->getMimeType(), "image/tiff");
    EXPECT_STREQ(outputOf({{"outputformat", "ombrix"}})->getMimeType(), "image/ombrix");
    // Only the exact names count, so "jpg" is refused although "jpeg" is known. The number 5 is
    // taken as the text "5" and fails as an unknown format, while the boolean further down cannot
    // become text and fails earlier, as a parse error.
    for (const json& format : {json("jpg"), json("gif"), json(5)})
        EXPECT_EQ(
            errorOf({{"outputformat", format}}),
            std::make_pair(3, "unsupported output file format: outputformat " + format.dump() +
                                  " (jpeg, png, tiff or ombrix, or image/ and one of them)"));
    EXPECT_EQ(errorOf({{"outputformat", true}}).second, "could not parse outputformat : true");

    // One number serves both axes, "x" or "*" separates two, and a missing unit means inches.
    // Blanks and case do not matter. For example "1e2 x .5e2 CM" gives 1e2 = 100 across and .5e2 =
    // 50 down, per centimetre.
    const struct {
        json value;
        bool remove;
        float x, y;
        TIFFResolutionUnit unit;
    } densities[] = {
        {300, false, 300, 300, QN_TIFF_RESUNIT_INCH},
        {"72", false, 72, 72, QN_TIFF_RESUNIT_INCH},
        {"300dpi", false, 300, 300, QN_TIFF_RESUNIT_INCH},
        {"300x600 dpcm", false, 300, 600, QN_TIFF_RESUNIT_CENTIMETER},
        {"72 * 72 in", false, 72, 72, QN_TIFF_RESUNIT_INCH},
        {"  96 inches", false, 96, 96, QN_TIFF_RESUNIT_INCH},
        {"10cms", false, 10, 10, QN_TIFF_RESUNIT_CENTIMETER},
        {"72.5 Inch ", false, 72.5, 72.5, QN_TIFF_RESUNIT_INCH},
        {"1e2 x .5e2 CM", false, 100, 50, QN_TIFF_RESUNIT_CENTIMETER},
        {"Remove", true, 0, 0, QN_TIFF_RESUNIT_UNKNOWN},
        {" DELETE it", true, 0, 0, QN_TIFF_RESUNIT_UNKNOWN},
    };
    for (const auto& d : densities) {
        SCOPED_TRACE(d.value.dump());
        const auto params = outputOf({{"outputformat", "tiff"}, {"printdensity", d.value}});
        // A fatal check, because the lines after it dereference the pointer.
        ASSERT_NE(params->getPrintDensity(), nullptr);
        // A request to remove the density still yields an object, with the flag set, zero
        // densities and an unknown unit. That keeps it distinct from a missing key, which yields a
        // null pointer.
        EXPECT_EQ(params->getPrintDensity()->remove, d.remove);
        // Exact comparison works because the table's values, 72.5 included, have exact float
        // representations.
        EXPECT_EQ(params->getPrintDensity()->xDensity, d.x);
        EXPECT_EQ(params->getPrintDensity()->yDensity, d.y);
        EXPECT_EQ(params->getPrintDensity()->unit, d.unit);
    }
    // A unit is a whole word; numbers are decimal.
    for (const json& bad :
         {json("300 pixels"), json(true), json("x"), json("3x"), json("300 indigo"),
          json("300 in x"), json("0x12C dpi"), json("nan(1)"), json("inf")})
        EXPECT_EQ(errorOf({{"printdensity", bad}}).second,
                  "could not parse printdensity : " + bad.dump() +
                      " (a density such as 300, 300dpi or 300x600 dpcm: one or two numbers, then "
                      "dpi, in, inch, inches, dpcm, cm or cms; or remove)");
    // These values are well formed, so the message is about the range and not about parsing. A
    // single zero axis is enough for refusal, as in "72x0 cm".
    for (const json& bad :
         {json(0), json(-5), json(-1e300), json("0dpi"), json("72x0 cm"), json("-1 in")})
        EXPECT_EQ(errorOf({{"printdensity", bad}}),
                  std::make_pair(3, "printdensity must be greater than zero (" + bad.dump() + ")"));
    // No reader of a file's density takes one above 10^6 per inch, nor is one written.
    for (const json& bad : {json(2e6), json(1e300), json("1000001 dpi"), json("72x393701 dpcm")})
        EXPECT_EQ(errorOf({{"printdensity", bad}}),
                  std::make_pair(3,
                                 "printdensity must be at most 1000000 per inch, 393700.8 per "
                                 "centimetre (" +
                                     bad.dump() + ")"));
    EXPECT_NE(outputOf({{"printdensity", "1000000 dpi"}})->getPrintDensity(), nullptr);
    // The limit per centimetre is 1000000 / 2.54 = 393700.8, so 393700 passes, whereas 393701 in
    // the list above comes to just over 1000000 per inch.
    EXPECT_NE(outputOf({{"printdensity", "393700 dpcm"}})->getPrintDensity(), nullptr);
    EXPECT_EQ(outputOf(json::object())->getPrintDensity(), nullptr);
}

TEST(OutputParams, FormatKeys) {
    // Two kinds of refusal are told apart. A value of the wrong form "could not" be parsed and is
    // quoted as JSON; a readable one outside the range "must be" something else. So 75.0 is a
    // parse failure for quality although its value is whole, and 101 is a range failure. The cr
    // key has one message for both kinds and shows its text without quotes.
    const struct {
        json values;
        std::string message;  // empty: accepted
    } cases[] = {
        {{{"quality", 101}}, "quality must be between 1 and 100 (101)"},
        {{{"quality", -1}}, "quality must be between 1 and 100 (-1)"},
        {{{"quality", 0}}, "quality must be between 1 and 100 (0)"},
        {{{"quality", 75.0}}, "could not parse quality : 75.0 (a whole number from 1 to 100)"},
        {{{"quality", "75.0"}},
         "could not parse quality : \"75.0\" (a whole number from 1 to 100)"},
        {{{"smoothing", "0x10"}},
         "could not parse smoothing : \"0x10\" (a whole number from 0 to 100)"},
        {{{"quality", "80"}}, ""},
        {{{"smoothing", 101}}, "smoothing must be between 0 and 100 (101)"},
        {{{"smoothing", 0}}, ""},
        {{{"outputformat", "png"}, {"palletize", "abc"}},
         "could not parse palletize : \"abc\" (true, false or a colour count from 2 to 32768)"},
        {{{"outputformat", "png"}, {"palletize", "16 colours"}},
         "could not parse palletize : \"16 colours\" (true, false or a colour count from 2 to "
         "32768)"},
        {{{"outputformat", "png"}, {"palletize", 1}},
         "palletize must be true, false or a colour count from 2 to 32768 (1)"},
        {{{"outputformat", "png"}, {"palletize", 40000}},
         "palletize must be true, false or a colour count from 2 to 32768 (40000)"},
        {{{"outputformat", "png"}, {"palletize", 1.5}},
         "could not parse palletize : 1.5 (true, false or a colour count from 2 to 32768)"},
        {{{"outputformat", "png"}, {"palletize", true}}, ""},
        {{{"outputformat", "tiff"}, {"tiffcompression", "zip"}},
         "could not parse tiffcompression : \"zip\""},
        {{{"outputformat", "tiff"}, {"quality", 150}}, "quality must be between 1 and 100 (150)"},
        {{{"outputformat", "tiff"}, {"bigtiff", "maybe"}},
         "could not parse bigtiff : \"maybe\" (true, false, yes or no)"},
        {{{"outputformat", "tiff"}, {"bigtiff", 2}},
         "could not parse bigtiff : 2 (true, false, yes or no)"},
        {{{"outputformat", "ombrix"}, {"cr", 1}},
         "cr must be 'lossless', 'default' or a number greater than one (1)"},
        {{{"outputformat", "ombrix"}, {"cr", "0.5"}},
         "cr must be 'lossless', 'default' or a number greater than one (0.5)"},
        {{{"outputformat", "ombrix"}, {"cr", -5}},
         "cr must be 'lossless', 'default' or a number greater than one (-5)"},
        {{{"outputformat", "ombrix"}, {"cr", "fast"}},
         "cr must be 'lossless', 'default' or a number greater than one (fast)"},
        {{{"outputformat", "ombrix"}, {"cr", "1e999"}},
         "cr must be 'lossless', 'default' or a number greater than one (1e999)"},
        {{{"outputformat", "ombrix"}, {"cr", "20x"}},
         "cr must be 'lossless', 'default' or a number greater than one (20x)"},
        {{{"outputformat", "ombrix"}, {"cr", "filesize"}},
         "cr must be 'lossless', 'default' or a number greater than one (filesize)"},
        {{{"outputformat", "ombrix"}, {"filesize", 0}}, "filesize must be greater than zero (0)"},
        {{{"outputformat", "ombrix"}, {"filesize", "1.5e3"}},
         "could not parse filesize : \"1.5e3\" (a whole number of bytes, 1 or more)"},
        {{{"outputformat", "ombrix"}, {"filesize", "-100"}},
         "filesize must be greater than zero (\"-100\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.dump());
        const auto [status, message] = errorOf(c.values);
        EXPECT_EQ(message, c.message);
        // An accepted row has status -1 from errorOf, so the status is compared for refusals only.
        if (!c.message.empty()) {
            EXPECT_EQ(status, 3);
        }
    }
    // The temporary OutputParams lives until the end of the return expression, long enough for the
    // size to be read through the raw pointer and returned by value.
    const auto png = [](const json& v) {
        return static_cast<PNGOutputParams*>(
                   outputOf({{"outputformat", "png"}, {"palletize", v}}).get())
            ->getPaletteSize();
    };
    // True and "yes" ask for 256 colours, and a number is used as it stands. False, "No" and an
    // empty text give -1, which is no valid colour count.
    EXPECT_EQ(png("yes"), 256);
    EXPECT_EQ(png(true), 256);
    EXPECT_EQ(png(false), -1);
    EXPECT_EQ(png(16), 16);
    EXPECT_EQ(png(" 16 "), 16);
    EXPECT_EQ(png(32768), 32768);
    EXPECT_EQ(png("No"), -1);
    EXPECT_EQ(png(""), -1);
    const auto tiff =
        outputOf({{"outputformat", "tiff"}, {"tiffcompression", "lzw"}, {"bigtiff", "yes"}});
    EXPECT_EQ(static_cast<TIFFOutputParams*>(tiff.get())->getCompression(), TIFFOutputParams::LZW);
    EXPECT_TRUE(static_cast<TIFFOutputParams*>(tiff.get())->getBigTIFF());

    // Ombrix target sizes of a 1000 x 1000 source (N = 3,000,000 bytes in RGB).
    const RC<QNIImageStage> rgb = stageOf(CS::RGB, 3, DT::UINT8, 1000, 1000);
    // 1000 x 3000 samples of one byte are also 3,000,000 bytes, so any difference from the RGB
    // rows comes from the colour space and not from the size.
    const RC<QNIImageStage> gray = stageOf(CS::GRAYSCALE, 1, DT::UINT8, 1000, 3000);
    const struct {
        json values;
        // Not owned: the rgb and gray handles above must outlive the table.
        const QNIImageStage* stage;
        uint64_t target;
    } sizes[] = {
        {json::object(), rgb.get(), 150000},
        {{{"cr", 30}}, rgb.get(), 100000},
        {{{"cr", "lossless"}}, rgb.get(), 0},
        {{{"cr", "Lossless"}}, rgb.get(), 0},
        {{{"cr", "DEFAULT"}}, rgb.get(), 150000},
        {{{"cr", 1.5}}, rgb.get(), 2000000},
        {{{"filesize", 500000}, {"cr", 30}}, rgb.get(), 500000},
        {json::object(), gray.get(), 300000},
    };
    // The target is the source size divided by cr: 3,000,000 / 30 = 100,000. Without cr, or with
    // "default", RGB is divided by 20 and gives 150,000, while grayscale is divided by 10 and
    // gives 300,000. Lossless is reported as 0, and a filesize wins over a cr given beside it.
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.values.dump());
        json values = s.values;
        values["outputformat"] = "ombrix";
        const auto params = outputOf(values);
        EXPECT_EQ(static_cast<OmbrixOutputParams*>(params.get())->getTargetSize(*s.stage),
                  s.target);
    }
}

// The writers differ in what they ask of the pipeline. From the same 16-bit RGBA source, JPEG
// demands 8 bits, no alpha and a strict colour space, while PNG sets no data type and keeps the
// alpha band as it is.
TEST(OutputParams, PipelineAdjustments) {
    const RC<QNIImageStage> rgba = stageOf(CS::RGBA, 4, DT::UINT16);
    PipelineParams jpeg;
    outputOf(json::object())->updatePipelineParams(*rgba, jpeg);
    EXPECT_EQ(jpeg.getDataType(), DT::UINT8);
    EXPECT_EQ(jpeg.getAlphaBand(), PipelineParams::ALPHA_NONE);
    EXPECT_TRUE(jpeg.getStrictColorSpace());
    PipelineParams png;
    outputOf({{"outputformat", "png"}})->updatePipelineParams(*rgba, png);
    EXPECT_EQ(png.getDataType(), DT::NONE);
    EXPECT_EQ(png.getAlphaBand(), PipelineParams::ALPHA_SAME);
    PipelineParams ombrix;
    outputOf({{"outputformat", "ombrix"}})
        ->updatePipelineParams(*stageOf(CS::RGB, 3, DT::UINT8), ombrix);
    // The source here is plain RGB, and the ombrix settings ask for an alpha band to be added to
    // it.
    EXPECT_EQ(ombrix.getAlphaBand(), PipelineParams::ALPHA_ADD);
    PipelineParams tiff;
    // Set before the update to show that the TIFF settings leave a data type chosen by the caller
    // in place.
    tiff.setDataType(DT::SINT16);
    outputOf({{"outputformat", "tiff"}})->updatePipelineParams(*rgba, tiff);
    EXPECT_EQ(tiff.getDataType(), DT::SINT16);
}

// Needs djpeg, pngcheck, tiffinfo, tiffdump and grep on the path; without one of them the shell
// returns a non-zero status and the check fails.
TEST(OutputParams, WritersMakeFilesThePeersAccept) {
    const RC<QNIImageStage> rgb = stageOf(CS::RGB, 3, DT::UINT8);
    const std::string jpeg = writeThrough(*outputOf({{"quality", 90}}), *rgb, "out.jpg");
    EXPECT_EQ(run("djpeg -pnm " + jpeg), 0);
    const std::string png = writeThrough(*outputOf({{"outputformat", "png"}}), *rgb, "out.png");
    EXPECT_EQ(run("pngcheck " + png), 0);
    const std::string palette =
        writeThrough(*outputOf({{"outputformat", "png"}, {"palletize", 2}}), *rgb, "palette.png");
    EXPECT_EQ(run("pngcheck -v " + palette + " | grep -q '2 palette entries'"), 0);
    const std::string tiff = writeThrough(
        *outputOf(
            {{"outputformat", "tiff"}, {"tiffcompression", "LZW"}, {"printdensity", "150dpi"}}),
        *rgb, "out.tif");
    EXPECT_EQ(run("tiffinfo " + tiff + " | grep -q 'Compression Scheme: LZW'"), 0);
    EXPECT_EQ(run("tiffinfo " + tiff + " | grep -q 'Resolution: 150, 150 pixels/inch'"), 0);

    // This is static state, set before the ombrix file is written and kept for the rest of the
    // process.
    OmbrixOutputParams::setEncodingApplication("test", "1.0", "");
    const std::string qg4 =
        writeThrough(*outputOf({{"outputformat", "ombrix"}, {"cr", "lossless"}}), *rgb, "out.qg4");
    // The project's own reader checks this format; no outside tool is run on it.
    const Utils::OpenedImage opened = Utils::openImage(QNFileSpec(qg4.c_str()), false, nullptr);
    EXPECT_EQ(opened.stage->getWidth(), 40u);
    EXPECT_EQ(opened.stage->getHeight(), 30u);

    // A bare density is per inch: PNG holds it as pixels per metre.
    const std::string dense =
        writeThrough(*outputOf({{"outputformat", "png"}, {"printdensity", 72}}), *rgb, "dpi.png");
    // 72 / 0.0254 is 2834.6, which is stored as 2835 whole pixels per metre.
    EXPECT_EQ(run("pngcheck -v " + dense + " | grep -q '2835x2835 pixels/meter (72 dpi)'"), 0);
    // "bigtiff": true writes a BigTIFF, classic TIFF otherwise.
    const std::string big =
        writeThrough(*outputOf({{"outputformat", "tiff"}, {"bigtiff", true}}), *rgb, "big.tif");
    EXPECT_EQ(run("tiffdump " + big + " | grep -q 'Version: 0x2b <BigTIFF>'"), 0);
    EXPECT_EQ(run("tiffinfo " + big), 0);
    const std::string classic =
        writeThrough(*outputOf({{"outputformat", "tiff"}, {"bigtiff", false}}), *rgb, "small.tif");
    EXPECT_EQ(run("tiffdump " + classic + " | grep -q 'Version: 0x2a'"), 0);
}

TEST(OutputParams, PrintDensityOnlyWhenGiven) {
    const RC<QNIImageStage> rgb = stageOf(CS::RGB, 3, DT::UINT8);
    // A second handle on the same stage. hackupMetadata takes the handle by reference and may
    // point it at another stage, so rgb is kept for comparison.
    RC<QNIImageStage> handle = rgb;
    outputOf(json::object())->hackupMetadata(handle);
    EXPECT_EQ(handle.get(), rgb.get());
    outputOf({{"printdensity", "72x144 dpcm"}})->hackupMetadata(handle);
    ASSERT_NE(handle.get(), rgb.get());
    // The new stage is put in front of the old one: the density is added by wrapping and the
    // original remains reachable behind it.
    EXPECT_EQ(handle->getPreviousStage(), rgb.get());
    float x = 0, y = 0;
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    ASSERT_EQ(QNIMetadataAcc(handle->getMetadata()).getPrintDensity(x, y, unit), 0u);
    // The two axes are given different values so that swapping them would be noticed.
    EXPECT_EQ(x, 72);
    EXPECT_EQ(y, 144);
    EXPECT_EQ(unit, QN_TIFF_RESUNIT_CENTIMETER);
}

}  // namespace outputparamstest
