#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "QNIImageFilter.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelProps.h"

namespace Quenlo {

// Owners of Little CMS handles, which this header keeps opaque; each frees its handle once.
struct QNILcmsProfileClose {
    void operator()(void* profile) const;
};
struct QNILcmsTransformDelete {
    void operator()(void* transform) const;
};
using QNILcmsProfilePtr = std::unique_ptr<void, QNILcmsProfileClose>;
using QNILcmsTransformPtr = std::unique_ptr<void, QNILcmsTransformDelete>;

class QNFileSpec;
class QNIOStreamInf;

// Converts the colour bands of its previous stage from a source to a destination ICC profile
// (perceptual intent) on 8- and 16-bit samples; gray, RGB, CMY and CMYK profiles are served.
// Bands past the source profile's channels (alpha and any further bands) pass through. The
// previous stage's stored profile is dropped; with `publishProfile` the destination profile is
// offered as the "iccprofile" blob instead.
class QNIApplyColorProfileFilter
    : public QNIOverridePixelProps<QNIOverrideMetadata<QNIImageFilter>> {
public:
    static QNIApplyColorProfileFilter* create();
    ~QNIApplyColorProfileFilter() override;

    // Takes both streams and closes them before returning, on every path. 50201 for samples
    // other than 8 and 16 bits, 3 for a missing stream or one that holds no profile (a tag table
    // that leaves the profile's bytes among them, said in the report's context), 50215 for
    // a profile of another colour space, 50205 for a source profile of more channels than the
    // stage has colour bands, 50202 when no transform can be made.
    QNStatus initialize(QNIImageStage* stage, QNIOStreamInf* srcProfile, QNIOStreamInf* dstProfile,
                        bool publishProfile);
    QNStatus initialize(QNIImageStage* stage, QNIOStreamInf* srcProfile,
                        const QNFileSpec& dstProfile, bool publishProfile);
    QNStatus initialize(QNIImageStage* stage, const QNFileSpec& srcProfile,
                        const QNFileSpec& dstProfile, bool publishProfile);
    // The source profile is the stage's "iccprofile" blob (3 without one).
    QNStatus initialize(QNIImageStage* stage, const QNFileSpec& dstProfile, bool publishProfile);

    // Maps the source profile's black onto the destination's (Little CMS's black point
    // compensation), so that a CMYK profile's darkest ink comes out black in RGB rather than
    // dark gray. Off unless set; set it before initialize.
    void setBlackPointCompensation(bool on) { m_blackPointCompensation = on; }

    uint32_t getModifications(const QNIScene& scene) const override;
    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;

    // The profile's English description; false (name unchanged) when the stream holds no
    // profile or the profile no description. A text tag whose records leave the tag counts as
    // no text, here and in the dump. The stream is read to its end and stays open.
    static bool getProfileName(QNIOStreamInf& stream, std::string& name);
    // The colour space a profile converts into as the filter publishes it (NONE for a space the
    // filter does not serve); 3 for a stream that holds no profile, said in the report's
    // context. The stream is read to its end and stays open.
    static QNStatus getProfileColorSpace(QNIOStreamInf& stream, QNIColorSpace& space);
    // The profile's main texts, for diagnostics; nothing for a stream that is no profile.
    static void dumpProfile(QNIOStreamInf& stream, FILE* out);

protected:
    QNIApplyColorProfileFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus setUp(QNIImageStage* stage, QNIOStreamInf* src, QNIOStreamInf* dst);
    QNStatus convertPixel(const QNIPixel& in, QNIPixel& out) const;

    QNILcmsProfilePtr m_srcProfile;
    QNILcmsProfilePtr m_dstProfile;
    QNILcmsTransformPtr m_transform;
    bool m_publishProfile = false;
    bool m_blackPointCompensation = false;
    uint16_t m_srcChannels = 0;
    uint16_t m_dstChannels = 0;
    std::unique_ptr<QNIPixel> m_readPixel;
    bool m_colourRequested = false;
    // The read's strip planes and interleaved pixels.
    std::unique_ptr<uint8_t[]> m_scratch;
    size_t m_scratchBytes = 0;
};

}  // namespace Quenlo
