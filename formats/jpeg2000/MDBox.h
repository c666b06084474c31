#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "MDChunk.h"
#include "QNStatus.h"

namespace Quenlo {

class GeoMDChunk;

// The system's metadata box ("OMXG"): version, encoder feature flags and typed chunks.
class MDBox {
public:
    static const unsigned char OMXEncoderFeaturesFlags[8];
    static constexpr unsigned char verMajor = 1, verMinor = 4, buildNo = 7;

    MDBox();
    explicit MDBox(int);
    explicit MDBox(GeoMDChunk* chunk);
    // A box of one empty geo chunk, written into buffer (76 bytes).
    explicit MDBox(unsigned char* buffer);
    ~MDBox();
    MDBox(const MDBox&) = delete;
    MDBox& operator=(const MDBox&) = delete;

    void SetVersionNo(unsigned char major, unsigned char minor, unsigned char build);
    void GetVersionNo(unsigned char& major, unsigned char& minor, unsigned char& build) const;
    static void GetCurrentVersionNo(unsigned char& major, unsigned char& minor,
                                    unsigned char& build);
    uint16_t getVersion() const { return m_version; }
    const unsigned char* getFeatures() const { return m_features; }
    void SetOMXFeatures();
    bool UnsetOMXFeature(int n);

    void AddMDChunk(MDChunk* chunk);
    void DelMDChunk(int type);
    unsigned int GetMDBoxLen() const;
    bool WriteMDBox(unsigned char* buffer, unsigned int& length) const;
    // What ReadMDBox made of the bytes.
    enum Parsed : int {
        kNotABox = -1,
        kParsed = 0,
        kOtherChunks = 1,  // parsed, with chunks of types not interpreted
        kMalformed = 2,
        kOutOfMemory = 3,  // no verdict on the box
    };
    // Reads only within length. A box that is none, is malformed or holds chunks of types not
    // interpreted pushes QN_STS_J2K_METADATA_BOX with the place and what is wrong as its
    // context.
    Parsed ReadMDBox(const unsigned char* bytes, unsigned int length);
    // The status of a parse for a reader that takes only boxes it interprets whole: success,
    // QN_STS_OUT_OF_MEMORY or QN_STS_J2K_METADATA_BOX.
    static QNStatus statusOf(Parsed parsed);

    bool HasGeoMDChunk() const;
    bool GetGeoData(double& xRes, double& yRes, double& xRot, double& yRot, double& x,
                    double& y) const;
    static void GetDefaultGeoData(double& xRes, double& yRes, double& xRot, double& yRot, double& x,
                                  double& y);
    bool GetUserMetadata(int& length, char*& data) const;
    bool GetCmdLineMetadata(int& length, char*& data) const;

private:
    Parsed parse(const unsigned char* bytes, unsigned int length);
    const MDChunk* firstOfType(int type) const;
    bool payloadOf(int type, int& length, char*& data) const;

    uint16_t m_version = 0;
    unsigned char m_features[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char m_flag = 0;
    // Each chunk with its type at insertion.
    std::vector<std::pair<int, std::unique_ptr<MDChunk>>> m_chunks;
};

}  // namespace Quenlo
