#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "QG3FormatTypes.h"
#include "QG3ImageInfo.h"
#include "QG3OptAlg.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneWriter.h"
#include "QNIImageReader.h"
#include "QNIPixel.h"

namespace Quenlo::test {

// A 64 x 48 image of two levels and subblocks of 16, MSE stored, subbands set up.
std::unique_ptr<QG3ImageInfo> makeInfo(uint16_t bands = 3,
                                       QG3ColorSpace coded = QG3_COLORSPACE_RGB);

// An image of seeded noise over smooth ramps, computed per sample so that any size costs no
// memory. Samples of FLOAT32 images are spread over [-100, 100).
class NoiseStage : public QNIImageReader {
public:
    // Count 1 held by the caller.
    static NoiseStage* create(QNIColorSpace space, uint16_t bands, QNIDataType type, uint32_t width,
                              uint32_t height, uint32_t seed);
    const char* getSourceName() const override { return "noise"; }
    double sample(uint32_t col, uint32_t row, uint16_t band) const;

    // Every sample of this value (the no-data tests): not a number means none.
    double planted = -1e300;
    uint32_t plantedColumn = 0;
    // A strip that holds this row fails with QN_STS_QG3_READ; the strips asked for so far.
    uint32_t failingRow = UINT32_MAX;
    uint32_t stripsRead = 0;
    // The rows read so far (strips come in order).
    uint32_t rowsRead = 0;

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene&) override { return QN_STS_SUCCESS; }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override { return QN_STS_SUCCESS; }

private:
    NoiseStage() : QNIImageReader(true) {}
    uint32_t m_seed = 0;
    QNIDataType m_type = QNIDataType::UINT8;
};

// Records every plane-writer call: records as (desc, bytes, distortion), skips as counts.
class RecordingPlaneWriter : public QG3PlaneWriter {
public:
    struct Call {
        bool record = false;
        uint64_t skipped = 0;
        QG3PlaneDesc desc;
        std::vector<uint8_t> bytes;
        uint16_t mse = 0;
        uint8_t flags = 0;
        bool operator==(const Call& o) const {
            return record == o.record && skipped == o.skipped && bytes == o.bytes && mse == o.mse &&
                   (!record || desc.to_index() == o.desc.to_index());
        }
    };

    RecordingPlaneWriter()
        : QG3PlaneWriter(QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_STYLE_DATA_FIRST, 0, 1) {}
    QNStatus writeBegin() override { return QN_STS_SUCCESS; }
    QNStatus writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) override;
    QNStatus writeSkippedPlane() override { return writeSkippedPlanes(1); }
    QNStatus writeSkippedPlanes(unsigned long long count) override;
    QNStatus writeEnd() override { return QN_STS_SUCCESS; }

    uint64_t slots() const;
    uint64_t recordBytes() const;
    std::vector<Call> calls;
    // Fails the record with this number.
    uint64_t failAt = uint64_t(-1);
};

// An algorithm that keeps the decoded coefficients of every subblock in handover order.
class CoefficientRecorder : public QG3OptAlg {
public:
    using Key = std::pair<uint8_t, uint32_t>;
    CoefficientRecorder(const QG3ImageInfo& info, QG3PlaneWriter& writer)
        : QG3OptAlg(info, info, writer, 1) {}
    QNStatus writeSubblock(QG3SubblockData& subblock, bool, bool) override;

    std::vector<Key> order;
    // [subband] -> per band, row-major subband coefficients.
    std::map<uint8_t, std::vector<std::vector<int32_t>>> coefficients;
};

// The forward transform of a whole band held in memory, independent of the pipe: per level the
// rows, then the columns; low-low values outside [clampLow, clampHigh] leave their excess in the
// overflow subband. Result: [subband][row-major coefficients].
std::vector<std::vector<int32_t>> referenceTransform(const std::vector<int32_t>& image,
                                                     uint32_t width, uint32_t height,
                                                     uint8_t levels, int32_t clampLow,
                                                     int32_t clampHigh);

}  // namespace Quenlo::test
