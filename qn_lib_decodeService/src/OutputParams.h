#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ParameterBag.h"
#include "QNIImageFilter.h"
#include "QNIOverrideMetadata.h"
#include "RC.h"
#include "TIFFResolutionUnit.h"

namespace Quenlo {

class PipelineParams;
class QNIImageWriter;
class QNIOStreamInf;
class QNIScene;

// How the decoded scene is encoded: one output format with its settings, and an optional
// change of the print density stored in the output's metadata.
class OutputParams {
public:
    struct PrintDensity {
        PrintDensity() = default;  // a removal
        PrintDensity(float x, float y, TIFFResolutionUnit unit)
            : remove(false), xDensity(x), yDensity(y), unit(unit) {}
        bool remove = true;
        float xDensity = 0;
        float yDensity = 0;
        TIFFResolutionUnit unit = QN_TIFF_RESUNIT_UNKNOWN;
    };

    // A stage answering with its own editable copy of the previous stage's metadata. One that
    // withholds the colour profile takes that copy at once, without the profile's record, and
    // answers no "iccprofile" blob, so that no writer embeds one.
    class EditMetadataFilter : public QNIOverrideMetadata<QNIImageFilter> {
    public:
        static EditMetadataFilter* create();
        QNStatus initialize(QNIImageStage* stage, bool withholdProfile = false);
        // The editable copy; only after overrideMetadata.
        QNIMetadataDatabase& metadata() { return *m_metadata; }
        QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
        bool hasMetadataBlob(const char* type) const override;

    private:
        EditMetadataFilter() = default;
        bool withholds(const char* type) const;

        bool m_withholdProfile = false;
    };

    virtual ~OutputParams() = default;
    virtual const char* getMimeType() const = 0;
    // Narrows the pipeline parameters to what the format holds.
    virtual void updatePipelineParams(const QNIImageStage& stage, PipelineParams& params) const = 0;
    // A new writer over the last stage, owned by the caller; nothing is written yet.
    virtual QNIImageWriter* createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                              QNIOStreamInf* stream) const = 0;

    // Whether the writer goes back over what it wrote, so that its output must be able to seek.
    virtual bool seeksInOutput() const { return false; }

    // The parameters of the "outputformat" (JPEG when absent), with their own keys read.
    static std::unique_ptr<OutputParams> create(const ParameterBag& bag);

    void init(PrintDensity* density);
    const PrintDensity* getPrintDensity() const { return m_density.get(); }
    // Puts a metadata filter holding the print density on the handle; nothing without one.
    void hackupMetadata(RC<QNIImageStage>& stage) const;

protected:
    void readPrintDensity(const ParameterBag& bag);
    PrintDensity* ownDensity() const { return m_density.get(); }

private:
    std::unique_ptr<PrintDensity> m_density;
};

class JPEGOutputParams : public OutputParams {
public:
    void init(PrintDensity* density, int32_t quality, int32_t smoothing);
    void init(const ParameterBag& bag);
    const char* getMimeType() const override { return "image/jpeg"; }
    void updatePipelineParams(const QNIImageStage& stage, PipelineParams& params) const override;
    QNIImageWriter* createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                      QNIOStreamInf* stream) const override;
    int32_t getQuality() const { return m_quality; }
    int32_t getSmoothing() const { return m_smoothing; }

private:
    int32_t m_quality = 0;
    int32_t m_smoothing = 0;
};

class PNGOutputParams : public OutputParams {
public:
    void init(PrintDensity* density, int32_t paletteSize);
    void init(const ParameterBag& bag);
    const char* getMimeType() const override { return "image/png"; }
    void updatePipelineParams(const QNIImageStage& stage, PipelineParams& params) const override;
    QNIImageWriter* createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                      QNIOStreamInf* stream) const override;
    int32_t getPaletteSize() const { return m_paletteSize; }

private:
    int32_t m_paletteSize = -1;
};

class TIFFOutputParams : public OutputParams {
public:
    enum TIFFCompressionType : int32_t { RAW = 1, LZW = 5, JPEG = 7 };

    void init(PrintDensity* density, bool bigTIFF, TIFFCompressionType compression,
              int32_t quality);
    void init(const ParameterBag& bag);
    const char* getMimeType() const override { return "image/tiff"; }
    bool seeksInOutput() const override { return true; }
    // JPEG compression holds 8-bit samples: other ones are converted as for JPEG output.
    void updatePipelineParams(const QNIImageStage& stage, PipelineParams& params) const override;
    QNIImageWriter* createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                      QNIOStreamInf* stream) const override;
    bool getBigTIFF() const { return m_bigTIFF; }
    bool getClassicTIFF() const { return m_classic; }
    TIFFCompressionType getCompression() const { return m_compression; }
    int32_t getQuality() const { return m_quality; }

private:
    // "bigtiff" true: always BigTIFF; false: classic only; absent: BigTIFF where classic TIFF's
    // 4 GiB may not hold the image.
    bool m_bigTIFF = false;
    bool m_classic = false;
    TIFFCompressionType m_compression = RAW;
    int32_t m_quality = 75;
};

class OmbrixOutputParams : public OutputParams {
public:
    void init(PrintDensity* density, const std::string& compression, int64_t fileSize);
    void init(const ParameterBag& bag);
    const char* getMimeType() const override { return "image/ombrix"; }
    bool seeksInOutput() const override { return true; }
    void updatePipelineParams(const QNIImageStage& stage, PipelineParams& params) const override;
    QNIImageWriter* createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                      QNIOStreamInf* stream) const override;
    // The target size in bytes for the stage; 0 is lossless.
    uint64_t getTargetSize(const QNIImageStage& stage) const;

    // The application stored in the files written; the texts must live as long as the process.
    static void setEncodingApplication(const char* name, const char* version, const char* comment);

private:
    std::string m_compression = "default";
    int64_t m_fileSize = -1;
};

QN_PARAMETER_CONVERSION(OutputParams::PrintDensity);
QN_PARAMETER_CONVERSION(TIFFOutputParams::TIFFCompressionType);

}  // namespace Quenlo
