#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QG3MetadataAdderDelegate.h"
#include "QG4WriterParams.h"
#include "QNIGeoFileImageWriter.h"

namespace Quenlo {

class QG3EncoderTool;
class QNIMetadataDatabase;
class QNIStatisticsFilter;

// Writes one scene of an image stage as a QG4 file. It runs its own encode instead of the
// strip loop of the base: the encoder tool pulls the strips, and the metadata packets follow
// the plane data, so the output must be seekable (packet heads are patched after the fact).
class QG4ImageWriter : public QNIGeoFileImageWriter {
public:
    using QuantizationParams = QG4WriterParams::QuantizationParams;

    // The main metadata packet: the edited database, completed with the statistics and the
    // dynamic range gathered while the planes were coded.
    class MetadataAdder : public QG3MetadataAdderDelegate {
    public:
        MetadataAdder(QG4ImageWriter* writer, QNIMetadataDatabase* database,
                      QNIStatisticsFilter* statistics)
            : m_writer(writer), m_database(database), m_statistics(statistics) {}
        QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& out) override;

    private:
        QNStatus addGathered() const;

        QG4ImageWriter* m_writer;
        QNIMetadataDatabase* m_database;
        QNIStatisticsFilter* m_statistics;
    };

    QG4ImageWriter();
    ~QG4ImageWriter() override;

    // Binds the source (behind an add-alpha filter when it has no alpha band) and sizes the
    // parameters for the scene; `quantization` holds one record per source band, or null.
    QNStatus initialize(QNIImageStage* source, const QNIScene& scene,
                        const QuantizationParams* quantization);
    QNStatus initialize(QNIImageStage* source, const QuantizationParams* quantization);

    QG4WriterParams* params() { return &m_params; }
    const QG4WriterParams* params() const { return &m_params; }

    QNStatus write(const QNIScene& scene) override;
    // 50729 always: the encode cannot take strips pushed at it.
    QNStatus writeStrip(QNISceneBuffer& stripBuffer, const QNIScene& stripScene) override;
    uint32_t getDefaultStripHeight() const override { return 4; }
    QNStatus setEncodingApplication(const char* name, const char* version,
                                    const char* comment) override;
    // A file larger than its target size, which no smaller file of the image meets.
    std::string getNotice() const override { return m_notice; }
    const char* getEncodingApplication() const { return m_application.get(); }
    const char* getEncoderComment() const { return m_comment.get(); }

    void setMaxWorkerThreads(int n);
    int getMaxWorkerThreads() const { return m_maxWorkerThreads; }
    QNStatus setTempStream(QNIOStreamInf* stream);
    // The bytes a two-pass encode may hold of the planes its first pass coded, so that the
    // second pass takes them instead of reading, transforming and coding the image again. By
    // default the writer's own memory estimate of the scene without its share of the scene
    // (calculateMemoryUsage with leaveOutSceneShare), which follows the width only; 0 codes the
    // second pass again. The file's bytes are the same either way.
    void setKeptPlaneBudget(uint64_t bytes) { m_keptPlaneBudget = int64_t(bytes); }

    QNStatus checkImpedance() const;
    QNStatus updateInputPixelProps();

    // The working memory of an encode as the format's rule estimates it: per column and band the
    // strip (of the rows the encode reads at a time, at most 32), the wavelet rows and one subblock
    // row, plus (unless left out) 1/400 of the scene for the coded planes. It leaves out what the
    // encode holds beyond that: subband rows that wait for their turn in the planeset's pipe order
    // (more than one subblock row for the fine subbands), the slack of the growing row buffers that
    // keep them, the converted input strip and the clamping scratch rows, and the allocator's own
    // slack; with several threads the subblock rows being coded (about two full-width subblock rows
    // per band more) and a second input strip, read while the last one is transformed; and in a
    // two-pass encode the planes kept for the second pass (setKeptPlaneBudget), which grow with the
    // target size. Measured on a 5120 x 2880 RGB photograph (the writer's allocations, the source
    // image and the output left out) against an estimate of 22.2 MB: lossless 34.1 MB at 1 thread
    // and 50 to 53 MB at 8; to 1/20 of the raw size 38.8 and 54 to 58 MB, of which up to 3.8 MB are
    // kept planes (35.9 and 51 MB when the second pass codes again). On a 1280 x 720 copy the
    // subband rows alone (7.6 MB) exceed the estimate (5.5 MB).
    static uint64_t calculateMemoryUsage(unsigned blockSize, unsigned stripHeight, unsigned columns,
                                         unsigned bands);
    uint64_t calculateMemoryUsage(const QNIScene& scene, bool leaveOutSceneShare) const;

    QNStatus setParameter_StripHeight(unsigned h) { return setStripHeight(h); }
    QNStatus getParameter_StripHeight(unsigned& h) const;
    static QNStatus getParameterDefault_StripHeight(unsigned& h);

private:
    QNStatus encode(const QNIScene& scene, RC<QNIImageStage>& current);
    QNStatus editMetadata(const QNIScene& scene, QNIImageStage& current,
                          QNIMetadataDatabase& db) const;
    QNStatus writeQuantization(QNIImageStage& current, QNIMetadataDatabase& db) const;
    unsigned modificationFlags(QNIImageStage& current) const;
    QNStatus handOver(QG3EncoderTool& tool, uint8_t levelLimit) const;
    QNStatus setColorSettings(QG3EncoderTool& tool) const;
    // The body of the main metadata packet, with room for the figures gathered on the way.
    int64_t mainMetadataBytes(const QNIMetadataDatabase& db, QNIStatisticsFilter* statistics) const;
    // 0 when the stream cannot tell; left where it was found.
    static int64_t streamLength(QNIOStreamInf& stream);
    // The whole file's target size: the target, or the sizes of the band groups that have one;
    // 0 for none.
    int64_t fileTarget() const;
    // The notice of a file of `bytes` bytes.
    // The notice of a file larger than its target, with the bytes each component's planes took.
    void noteSize(int64_t bytes, const std::vector<uint64_t>& componentBytes);

    QG4WriterParams m_params;
    std::unique_ptr<char[]> m_application;
    std::unique_ptr<char[]> m_comment;
    QNIOStreamInf* m_tempStream = nullptr;
    int m_maxWorkerThreads;
    int64_t m_keptPlaneBudget = -1;
    std::string m_notice;
};

}  // namespace Quenlo
