#pragma once

// Shared by the mosaic index tests: GeoTIFF tiles made through GDAL and a file opener over them
// that counts what it opens.

#include <atomic>
#include <string>
#include <vector>

#include "GeoTIFFImageReader.h"
#include "MosaicTestSupport.h"
#include "PersistentImageStageManager.h"
#include "PersistentImageStageWriter.h"
#include "PersistentIndexFile.h"
#include "QNIFormatUtils.h"
#include "WarpTestSupport.h"

namespace indextest {

using namespace Quenlo;

// Opens TIFF tiles through the TIFF reader; refuses other formats.
class TiffOpener : public PersistentImageStageManager::FileOpener {
public:
    static RC<TiffOpener> make() { return adopt(new TiffOpener()); }

    QNStatus openImageStage(const QNFileSpec& path, QNIImageFormat format,
                            QNIImageStage*& stage) override {
        stage = nullptr;
        ++opened;
        paths.push_back(path.utf8());
        if (format != QNI_FORMAT_TIFF) return QN_STS_UNSUPPORTED_INPUT_FORMAT;
        GeoTIFFImageReader* reader = GeoTIFFImageReader::create();
        if (reader == nullptr) return QN_STS_OUT_OF_MEMORY;
        const QNStatus status = reader->initialize(path);
        if (status != QN_STS_SUCCESS) {
            reader->release();
            return status;
        }
        stage = reader;
        return QN_STS_SUCCESS;
    }

    int opened = 0;
    std::vector<std::string> paths;
};

// A one-band tile of the UTM 33 north grid of 30 m pixels whose pixel (c, r) of the whole
// mosaic holds 10 + c + r; (col, row) is the tile's upper-left pixel in the mosaic.
inline warptest::GeoImage utmTile(int col, int row, int width, int height, int bands = 1) {
    warptest::GeoImage image;
    image.width = width;
    image.height = height;
    image.bands = bands;
    const double gt[6] = {500000 + 30.0 * col, 30, 0, 5000000 - 30.0 * row, 0, -30};
    std::copy(gt, gt + 6, image.gt);
    image.wkt = geotest::wktOf("EPSG:32633");
    // Bands beyond three are colour bands of their own, not alpha.
    if (bands > 3) image.options = {"PHOTOMETRIC=MINISBLACK", "ALPHA=NO"};
    for (int b = 0; b < bands; ++b) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c)
                image.data.push_back(10 + (col + c) + (row + r) + 40 * b);
        }
    }
    return image;
}

inline std::string writeTile(const std::string& dir, const std::string& name,
                             const warptest::GeoImage& image) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(warptest::writeGeoTIFF(path, image)) << path;
    return path;
}

// The bytes of a file the test made.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace indextest
