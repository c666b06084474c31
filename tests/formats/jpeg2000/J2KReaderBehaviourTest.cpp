// The JPEG 2000 reader's rows of the shared reader table: each file decodes equal to
// opj_decompress, and an opening, accepted or refused, leaves no file of its own open.
#include <gtest/gtest.h>

#include <filesystem>

#include "J2KImageReader.h"
#include "QNFileSpec.h"
#include "ReaderBehaviour.h"

namespace j2kreaderbehaviourtest {

using namespace Quenlo;
using namespace Quenlo::test;

namespace {

// Source images for the encoded rows of the table. The logo supplies the three-band cases, and the
// elevation raster is rescaled to 0 to 4095 for the twelve-bit one.
const char* const kLogoTiff = "usr/lib/R/site-library/terra/ex/logo.tif";
const char* const kElevTiff = "usr/lib/R/site-library/terra/ex/elev.tif";

// Opens a reader for the shared tests and hands it to the caller, who then owns it. On a refusal
// the reader is released here, null is returned and the reason is left in status.
QNIImageStage* openJ2K(const std::string& path, QNStatus& status) {
    const size_t before = openDescriptors();
    J2KImageReader* reader = J2KImageReader::create();
    status = reader->initialize(QNFileSpec(path.c_str()), true, -1.0f, false);
    // The image's file is open only during an access, and a refused one is closed.
    if (status != QN_STS_SUCCESS) {
        reader->release();
        reader = nullptr;
    }
    // The count is compared after the release, so it covers refused files as well as accepted
    // ones. A mismatch is reported without stopping, and the reader is still returned.
    EXPECT_EQ(openDescriptors(), before) << path << " left a file open";
    return reader;
}

// opj_decompress's samples of the whole image, planar little-endian.
Pixels opjPixels(const std::string& path, const QNIImageStage& stage) {
    // The raw output has no header, so width, height, band count and sample type are taken from
    // the stage being tested.
    Pixels out;
    // The process number keeps test programs running at the same time from overwriting each
    // other's output for the same image.
    const std::string raw = workDir("opj") + "/" + std::filesystem::path(path).stem().string() +
                            std::to_string(::getpid()) + ".rawl";
    if (!run("opj_decompress -i " + path + " -o " + raw)) {
        out.status = 1;
        return out;
    }
    const std::vector<uint8_t> bytes = readFile(raw);
    std::filesystem::remove(raw);
    out.width = stage.getWidth();
    out.height = stage.getHeight();
    const QNIDataType type = stage.getDataType();
    const size_t sampleBytes = type == QNIDataType::UINT8 || type == QNIDataType::SINT8 ? 1 : 2;
    const bool isSigned = type == QNIDataType::SINT8 || type == QNIDataType::SINT16;
    const size_t n = size_t(out.width) * out.height;
    // The loops below read without further bounds checks, so the file must hold exactly the
    // expected bytes. A 10 by 10 image of three 8-bit bands needs 300. This also catches a stage
    // that reports the wrong shape.
    if (bytes.size() != n * sampleBytes * stage.getNumBands()) {
        out.status = 1;
        return out;
    }
    out.bands.assign(stage.getNumBands(), std::vector<double>(n));
    // The pointer is not reset between bands, because the file holds the whole of one band before
    // the next begins.
    const uint8_t* p = bytes.data();
    for (auto& band : out.bands) {
        for (double& v : band) {
            // The low byte comes first, so the bytes 0x34 0x12 give 0x1234.
            const unsigned u = sampleBytes == 2 ? unsigned(p[0] | p[1] << 8) : p[0];
            v = !isSigned ? u : sampleBytes == 2 ? int16_t(u) : int8_t(u);
            p += sampleBytes;
        }
    }
    return out;
}

// A small file of the tests' folder, or of those kept as fuzz seeds.
std::function<std::string()> file(const char* folder, const char* name) {
    // The lookup runs when the returned function is called, not while the table is built, and
    // gives an empty string if the file is absent. Only the pointers are captured, so folder and
    // name must outlive it, as string literals do.
    return [folder, name] {
        const std::string path = std::string(QN_TEST_SOURCE_DIR) + "/" + folder + name;
        return std::filesystem::exists(path) ? path : std::string();
    };
}

std::function<std::string()> seed(const char* name) {
    return file("../../../fuzz/corpus/jp2/", name);
}

// Each row gives a name, a way to obtain the file, the opener, the reference decoder, and the band
// count and sample type expected. The first three files are encoded on demand, and the rest are
// kept files with unusual structure. The twelve-bit row goes through a temporary PGM file, which
// it removes afterwards.
const ReaderCase kRows[] = {
    {"rgb_jp2", variant("logo.jp2", kLogoTiff, "opj_compress -i {in} -o {out} -n 4"), openJ2K,
     opjPixels, 3, QNIDataType::UINT8},
    {"rgb_tiled_layers_j2k",
     variant("logo.j2k", kLogoTiff, "opj_compress -i {in} -o {out} -t 32,32 -r 40,10,1 -n 3"),
     openJ2K, opjPixels, 3, QNIDataType::UINT8},
    {"twelve_bit_tiled",
     variant("elev.j2k", kElevTiff,
             "gdal_translate -q -of PNM -ot UInt16 -scale 0 600 0 4095 {in} {out}.pgm && "
             "opj_compress -i {out}.pgm -o {out} -t 32,32 -n 3 && rm {out}.pgm"),
     openJ2K, opjPixels, 1, QNIDataType::UINT16},
    {"subsampled_origin", seed("subsampled_origin.j2k"), openJ2K, opjPixels, 1, QNIDataType::UINT8},
    {"tile_more_layers", seed("tile_more_layers.j2k"), openJ2K, opjPixels, 1, QNIDataType::UINT8},
    {"stray_bytes", seed("stray_bytes.jp2"), openJ2K, opjPixels, 3, QNIDataType::UINT8},
    {"box_passing_file", seed("box_passing_file.jp2"), openJ2K, opjPixels, 3, QNIDataType::UINT8},
    {"conformance_markers", file("files/", "conformance-p0_02.j2k"), openJ2K, opjPixels, 1,
     QNIDataType::UINT8},
    {"conformance_empty_tiles", file("files/", "conformance-b2_mono.j2c"), openJ2K, opjPixels, 1,
     QNIDataType::UINT8},
};

}  // namespace

// The row name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ReaderBehaviour, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace j2kreaderbehaviourtest
