#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "QNFileSpec.h"
#include "QNIGeoImageReader.h"

namespace Quenlo {

class QNIPixelLookupTable;

// One raster dataset opened through GDAL as a reader stage: GDAL's colour interpretations and
// data types mapped onto ours, a single-band colour table as a lookup table (or, when asked,
// expanded into its colour bands), band minima, maxima and no-data values, geotransform and
// projection, RPC records, print density, world files and an embedded ICC profile; strips are
// read with GDAL's band I/O at any magnification from the icon level to full resolution. It
// selects bands itself. GDAL's drivers are registered elsewhere (a derived reader registers its
// own); paths of GDAL's virtual file systems are refused.
class GDALImageReader : public QNIGeoImageReader {
public:
    static GDALImageReader* create();
    ~GDALImageReader() override;

    QNStatus initialize(const QNFileSpec& spec, bool useWorldFile, bool expandColorTable);
    // The reader owns the caller's dataset; no world file.
    QNStatus initialize(GDALDataset* dataset, bool expandColorTable);

    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;
    const char* getSourceName() const override;

protected:
    GDALImageReader();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

    virtual void registerDriver();
    // Refuses a file before GDAL opens it (success: let GDAL try).
    virtual QNStatus checkFile();
    // The drivers allowed to open a file (null: every registered one).
    virtual const char* const* allowedDrivers() const;
    virtual QNStatus setGeoCoordWithGDALGeoTransform();
    virtual QNIPixel makePixelProps(QNIColorSpace colorSpace, uint16_t numBands,
                                    QNIDataType dataType);
    virtual QNStatus initGeoCoordAndMetadata();
    // The print density of the file; false when it names none (then GDAL's TIFF items are used).
    virtual bool readPrintDensity(float& x, float& y, int& unit);
    // Called after GDAL read the w x h samples of the buffer's band (not for colour-table bands).
    virtual void bandRead(QNISceneBuffer& buffer, uint16_t band, uint32_t w, uint32_t h);

    GDALDataset* dataset() const { return m_dataset.get(); }
    const QNFileSpec& spec() const { return m_spec; }

private:
    QNStatus protectedInit(GDALDataset* dataset, bool useWorldFile, bool expandColorTable);
    QNStatus mapColorSpace(QNIColorSpace& space, QNIDataType& type) const;
    QNStatus initColorTable(QNIDataType indexType, QNIPixel& pixel);
    void setPrecisionOfBands(QNIPixel& pixel) const;
    QNStatus initBandValues(const QNIPixel& pixel);
    QNStatus initRPC();
    QNStatus initPrintDensity();
    void replaceWithGeoreferencedSubdataset();
    QNStatus readTableBands(QNISceneBuffer& buffer, int x0, int y0, int x1, int y1, uint32_t w,
                            uint32_t h);

    QNFileSpec m_spec;
    GDALDatasetUniquePtr m_dataset;
    bool m_isPDF = false;
    bool m_expandColorTable = true;
    std::vector<int32_t> m_bandMap;
};

}  // namespace Quenlo
