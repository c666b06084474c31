#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QNFileSpec.h"
#include "QNIGeomBBox.h"
#include "QNIImage.h"
#include "QNIImageFormat.h"
#include "QNIImageStageManager.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelProps.h"
#include "QNIResampleMethod.h"
#include "RC.h"

namespace Quenlo {

class QNIGeoCoord;
class QNIImageStage;
class QNIOStreamInf;
class QNIRStarTree;

// The tiles of a mosaic index file as an image stage manager: the index is read once (the
// description of the whole mosaic, the directory and coordinate-system tables, one record per
// tile, an optional overview, and the R*-tree of tile bounds, which stays on disk and is read
// through the open index as it is queried), and a tile is opened through the caller's file
// opener only when asked for, reprojected when it lies in another system or is rotated and
// given the mosaic's bands. No tile file is touched while the index is read.
class PersistentImageStageManager : public QNIImageStageManager {
public:
    // Bytes of a tile record with an empty name.
    static constexpr uint32_t kMinTileRecordSize = 26;
    static constexpr uint32_t kVersion = 4;
    // Bias of the snapping of tile scales to octaves: log2(4/3).
    static constexpr double kOctaveBias = 0.4150374992788438;

    // One tile record.
    struct TileInfo {
        uint32_t directory = 0;  // 0: the index's directory; k: directory table entry k - 1
        int32_t wkt = -1;        // index into the WKT table; -1 none
        std::string path;        // below its directory, or absolute; empty: none
        int64_t modificationTime = 0;
        double pixelArea = 0;

        QNStatus read(QNIOStreamReader<true>& reader, int64_t end);
        QNStatus write(QNIOStreamWriter<true>& writer) const;
    };

    // Opens the image stage of a tile file; the worker serves it from its image cache.
    class FileOpener : public QNIReferenceCountedObject {
    public:
        // On success `stage` holds a new reference owned by the caller; null on failure.
        virtual QNStatus openImageStage(const QNFileSpec& path, QNIImageFormat format,
                                        QNIImageStage*& stage) = 0;
    };

    // Opens Ombrix tiles only (50814 for any other format).
    class SimpleFileOpener : public FileOpener {
    public:
        static SimpleFileOpener* create();
        QNStatus openImageStage(const QNFileSpec& path, QNIImageFormat format,
                                QNIImageStage*& stage) override;

    private:
        SimpleFileOpener() = default;
    };

    using ImageInfoBase = QNIOverrideDimensions<
        QNIOverrideMetadata<QNIOverrideGeoCoord<QNIOverridePixelProps<QNIImage>>>>;

    // The description of the whole mosaic, without pixels.
    class ImageInfo : public ImageInfoBase {
    public:
        static ImageInfo* create();

        QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
        const QNIPixelLookupTable* getPixelLookupTable() const override { return nullptr; }
        double getMinMagnification() const override;
        double getMaxMagnification() const override { return 1.0; }
        bool isSelective() const override { return true; }
        uint32_t getModifications(const QNIScene&) const override { return 0; }

        // The image-description record; `end` bounds what it may read (50822 beyond).
        QNStatus read(QNIOStreamReader<true>& reader, unsigned version, int64_t end);
        QNStatus write(QNIOStreamWriter<true>& writer, unsigned version) const;

        // The writer's side: the description of a first tile, and what each further tile adds.
        QNStatus init(const QNIImage& image);
        QNStatus updatePixelProps(const QNIImage& tile);
        QNStatus updateGeoBounds(const QNIGeomBBox<double>& bounds, const QNIGeoCoord& tileGeo);
        // Origin and size from bounds, the resolutions kept.
        QNStatus setBounds(const QNIGeomBBox<double>& bounds);
        // The description of an index without tiles: one gray byte band, no pixels.
        QNStatus initEmpty();
        // Gives the description a no-data pixel of minimum values.
        QNStatus setMinimumNoData();

        static void convertGrayToRGB(std::unique_ptr<QNIPixel>& target, const QNIPixel& rgbTemplate,
                                     bool isMax);
        static void addAlphaBand(QNIPixel& pixel, QNIColorSpace colorSpace, bool isMax);
        static QNStatus copyPixel(std::unique_ptr<QNIPixel>& target, const QNIPixel& pixelTemplate,
                                  const QNIPixel& value);

    private:
        ImageInfo() = default;
    };

    static PersistentImageStageManager* create();
    ~PersistentImageStageManager() override;

    // 1 when the file cannot be opened.
    QNStatus initialize(const QNFileSpec& path, FileOpener* opener);
    // Takes the stream (closed with the manager); root is the index's directory.
    QNStatus initialize(QNIOStreamInf* stream, const QNFileSpec& root, FileOpener* opener);

    // Always 4: a tile's description is its stage.
    QNStatus createImageProps(uint32_t index, QNIImage*& image) override;
    QNStatus createImageStage(uint32_t id, QNIImageStage*& stage) override;
    using QNIImageStageManager::createImageStage;
    QNStatus createOverviewImageStage(QNIImageStage*& stage) override;
    // Reads the tree chunk at the stream's position.
    virtual QNStatus setupRTree(QNIOStreamInf& stream, uint32_t length);

    QNFileSpec getPath(const TileInfo& tile) const;
    // Null for 0 or beyond the table.
    const char* getRootPath(uint32_t k) const;
    static bool needReprojection(const TileInfo& tile, const QNIGeoCoord& geo);

    const char* getSRS() const { return m_srs.empty() ? nullptr : m_srs.c_str(); }
    const ImageInfo* getImageInfo() const { return m_imageInfo.get(); }
    const QNIRStarTree* getRTree() const { return m_tree.get(); }
    const TileInfo* getOverviewInfo() const { return m_overview.get(); }
    const TileInfo& getTileInfo(uint32_t id) const { return m_tiles[id]; }
    uint32_t getNumTiles() const { return uint32_t(m_tiles.size()); }
    uint32_t getNumDirectories() const { return uint32_t(m_directories.size()); }
    uint32_t getNumWKTs() const { return uint32_t(m_wkts.size()); }
    const char* getWKT(int i) const;
    const QNFileSpec& getRoot() const { return m_root; }
    void setResampleMethod(QNIResampleMethod method) { m_resampleMethod = method; }
    uint64_t getMemoryUsage() const;

protected:
    PersistentImageStageManager();

    // Opens the tile's file through the opener (refusing "/vsi" paths).
    QNStatus openTile(const TileInfo& tile, QNIImageStage*& stage) const;

    QNFileSpec m_root;
    QNIOStreamPtr m_stream;
    RC<FileOpener> m_opener;
    std::string m_srs;
    RC<ImageInfo> m_imageInfo;
    RC<QNIRStarTree> m_tree;
    std::vector<TileInfo> m_tiles;
    std::vector<QNFileSpec> m_directories;
    std::vector<std::string> m_wkts;
    std::unique_ptr<TileInfo> m_overview;
    QNIResampleMethod m_resampleMethod = QNIResampleMethod::NEAREST_NEIGHBOR;

private:
    QNStatus readIndex(QNIOStreamInf& stream);
};

}  // namespace Quenlo
