#pragma once

#include <memory>

#include "J2KProfileWriter.h"
#include "QNIImageFilter.h"

namespace Quenlo {

class JPCReader;
class Jpeg2000ReaderManager;
class Jpeg2000ReaderStreamSource;
class QNFileSpec;
class QNIOStreamInf;

// The stage through which a JPEG 2000 file (raw codestream, JP2 or JPX) is opened: a filter over
// the reader of the file's first codestream, with the file's manager behind it.
class J2KImageReader : public QNIImageFilter {
public:
    static J2KImageReader* create();

    // persistent allows more than one read; maxBitsPerPixel above 0 limits the bytes read.
    QNStatus initialize(const QNFileSpec& spec, bool persistent, float maxBitsPerPixel,
                        bool useWorldFile);
    // Over a stream the caller keeps alive; no world file is read.
    QNStatus initialize(QNIOStreamInf& stream, bool persistent, float maxBitsPerPixel, bool);

    uint8_t getNumLevels() const;
    bool getParameter_UsingYCbCr() const;
    QNStatus setParameter_Precision(unsigned precision);
    unsigned getParameter_Precision() const;
    unsigned getParameter_MinPrecision() const;
    unsigned getParameter_MaxPrecision() const;
    unsigned getParameter_DefaultPrecision() const;
    QNStatus setParameter_Layers(unsigned layers);
    unsigned getParameter_Layers() const;
    unsigned getParameter_MinLayers() const;
    unsigned getParameter_MaxLayers() const;
    unsigned getParameter_DefaultLayers() const;
    void getParameter_TileSize(int& width, int& height) const;
    void getParameter_Precincts(const int*& widths, const int*& heights, int& count) const;
    J2KProgressionOrder getParameter_ProgressionOrder() const;
    void getParameter_CodeblockSize(int& width, int& height) const;
    bool getParameter_Wavelet97() const;
    QNStatus writeProfile(const QNFileSpec& spec) const;

    QNStatus readMetadataBox(const unsigned char* uuid, QNIOStreamInf& out);
    Jpeg2000ReaderStreamSource* getReaderSource() const { return m_source.get(); }
    Jpeg2000ReaderManager* getManager() const { return m_manager; }
    JPCReader* getCodestreamReader() const { return m_reader; }

    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

protected:
    J2KImageReader() = default;
    ~J2KImageReader() override;

private:
    QNStatus initializeOver(bool persistent, float maxBitsPerPixel);

    Jpeg2000ReaderManager* m_manager = nullptr;
    std::unique_ptr<Jpeg2000ReaderStreamSource> m_source;
    JPCReader* m_reader = nullptr;
};

}  // namespace Quenlo
