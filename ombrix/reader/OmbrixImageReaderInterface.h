#pragma once

#include <cstdint>

#include "QNIOStreamUtils.h"
#include "QNStatus.h"

namespace Quenlo {

class OmbrixPasswordDelegate;
class OmbrixSimplePasswordDelegate;
class QNFileSpec;
class QNIGeoCoord;
class QNIMetadataDatabase;
class QNIOStreamInf;

// How an Ombrix file is opened. Memory usage 1 lets the stage manager decide per file, 2 asks
// for partial subblock tables, 3 and 4 for full ones (4 also keeps QG2 blocks in memory).
using OmbrixMemoryUsage = int32_t;
constexpr OmbrixMemoryUsage OMBRIX_MEMORY_PER_FILE = 1;
// 2 keeps the file open from opening to destruction; anything else opens it per access.
using OmbrixStreamUsage = int32_t;
constexpr OmbrixStreamUsage OMBRIX_STREAM_PER_ACCESS = 3;

// What every Ombrix reader shares besides its pipeline base: the usages it was opened with,
// the file's eight version bytes, the password hooks and the generation sniffing.
class OmbrixImageReaderInterface {
public:
    OmbrixImageReaderInterface();
    virtual ~OmbrixImageReaderInterface();
    OmbrixImageReaderInterface(const OmbrixImageReaderInterface&) = delete;
    OmbrixImageReaderInterface& operator=(const OmbrixImageReaderInterface&) = delete;

    virtual uint8_t getNumLevels() const = 0;
    virtual bool isLocked() const = 0;
    virtual void setMaxWorkerThreads(int threads) = 0;
    virtual int getMaxWorkerThreads() const = 0;

    QNStatus init(OmbrixMemoryUsage memoryUsage, OmbrixStreamUsage streamUsage,
                  const unsigned char* versionBytes);
    QNStatus getOmbrixVersion(unsigned char& major, unsigned char& minor, unsigned char& subVersion,
                              char& letter) const;
    // The generation of the stored version bytes (the magic is not looked at).
    QNStatus getOmbrixGeneration(unsigned char& generation, bool& hasRaster) const;

    // Generation 2 (QG2), 3 (QG3) or 4 (QG4, or a point cloud without raster) from the first
    // eight bytes of a file; 50607 for another magic, 50614 for an unknown major version.
    static QNStatus getOmbrixGeneration(const unsigned char* bytes, unsigned char& generation,
                                        bool& hasRaster);
    // Reads eight bytes from the start; the stream is left open at position 0.
    static QNStatus getOmbrixGeneration(QNIOStreamInf& stream, unsigned char& generation,
                                        bool& hasRaster);
    // Reads only eight bytes of the file (unbuffered); 50607 when it cannot be opened.
    static QNStatus getOmbrixGeneration(const QNFileSpec& path, unsigned char& generation,
                                        bool& hasRaster);
    // The first eight bytes of the stream, which is left at position 0 whatever the outcome.
    static QNStatus readVersionBytes(QNIOStreamInf& stream, unsigned char bytes[8]);

    // The delegate (not owned) becomes the process-wide password provider; null only clears it.
    void setPasswordDelegate(OmbrixPasswordDelegate* delegate);
    // A fixed password, held by an owned delegate that replaces any earlier one.
    void setPassword(const unsigned char* password);
    OmbrixPasswordDelegate* getPasswordDelegate() const { return m_delegate; }

    OmbrixMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
    OmbrixStreamUsage getStreamUsage() const { return m_streamUsage; }
    const unsigned char* getVersionBytes() const { return m_version; }

    // The georeference records of the metadata, with a coordinate-system text completed from
    // the GeoTIFF, DOQ or IMG records when the georeference has none.
    static QNStatus getGeoCoordFromMetadata(const QNIMetadataDatabase& metadata,
                                            QNIGeoCoord& geoCoord, bool& found);
    // An open read stream on the world file beside the image, or null (also when useWorldFile
    // is false).
    static QNIOStreamPtr openWorldFileStream(const QNFileSpec& image, bool useWorldFile);

private:
    OmbrixMemoryUsage m_memoryUsage = 0;
    OmbrixStreamUsage m_streamUsage = 0;
    unsigned char m_version[8] = {};
    OmbrixPasswordDelegate* m_delegate = nullptr;
    OmbrixSimplePasswordDelegate* m_ownedDelegate = nullptr;
};

}  // namespace Quenlo
