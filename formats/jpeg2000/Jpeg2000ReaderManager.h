#pragma once

#include <memory>
#include <vector>

#include "J2KErrorHandler.h"
#include "Jpeg2000ImageInfo.h"
#include "QNIGDALOwners.h"
#include "QNIGeoCoord.h"
#include "QNIImageStageManager.h"

class GDALJP2Metadata;

namespace Quenlo {

class JPCReader;
class JPXBox;
class Jpeg2000ReaderSource;
class QNIMetadataDatabase;
class QNIOStreamInf;

// The per-file state behind a JPEG 2000 image: the codecs' message sinks, one prepared setting
// and one image description per codestream, the metadata of the file's UUID boxes and the
// georeferencing of an embedded GML coverage description.
class Jpeg2000ReaderManager : public QNIImageStageManager {
public:
    static Jpeg2000ReaderManager* create();

    // The source stays the caller's and outlives the manager.
    QNStatus initialize(Jpeg2000ReaderSource* source);

    uint32_t getNumCodestreams() const { return getNumImages(); }
    const Jpeg2000ImageInfo* getImageInfo(unsigned index) const;

    virtual QNStatus prepImageStage(unsigned index, bool persistent, float maxBitsPerPixel);
    virtual QNStatus createImageStage(unsigned index, bool persistent, float maxBitsPerPixel,
                                      JPCReader*& reader);
    QNStatus createImageStage(uint32_t index, QNIImageStage*& stage) override;
    using QNIImageStageManager::createImageStage;

    // The three UUID boxes into a database; always 0.
    QNStatus loadMetadata(QNIMetadataDatabase& database);
    QNStatus processQNIBox(QNIMetadataDatabase& database);
    QNStatus processOMXBox(QNIMetadataDatabase& database);
    QNStatus processGeoTIFFBox(QNIMetadataDatabase& database);

    Jpeg2000ReaderSource* getReaderSource() const { return m_source; }
    const char* getSrcID() const;
    unsigned getNumMetaBoxes() const;
    JPXBox* getMetaBox(unsigned i) const;
    QNStatus readMetadataBox(const unsigned char* uuid, unsigned char*& bytes,
                             unsigned int& length);
    QNStatus readMetadataBox2(const unsigned char* uuid, QNIOStreamInf& out);

    bool isJPC() const;
    bool isJP2() const;
    bool isJP2Compatible() const;

    bool hasGML() const { return m_hasGML; }
    const QNIGeoCoord& getGMLGeoCoord() const { return m_gmlGeoCoord; }
    const char* getRootInstanceString() const;
    int getNumEmbeddedSchemas() const;
    // Valid until the next call or the manager's end.
    const char* getSchemaLabel(unsigned i);
    const char* getSchemaData(unsigned i) const;
    void clearGML();

    static bool validateGeoCoord(const QNIGeoCoord& geo);

protected:
    Jpeg2000ReaderManager() = default;
    ~Jpeg2000ReaderManager() override;

private:
    struct Prepared {
        bool persistent = true;
        float maxBitsPerPixel = -1.0f;
    };
    QNStatus setupGML();

    Jpeg2000ReaderSource* m_source = nullptr;
    std::unique_ptr<J2KErrorHandler> m_errorHandler;
    std::unique_ptr<J2KErrorHandler> m_warningHandler;
    std::vector<Prepared> m_prepared;
    std::vector<Jpeg2000ImageInfo> m_infos;
    bool m_hasGML = false;
    QNICPLPtr<char> m_schemaLabel;
    QNIGeoCoord m_gmlGeoCoord;
    std::unique_ptr<GDALJP2Metadata> m_gml;
};

}  // namespace Quenlo
