#pragma once

#include "QG2Band.h"
#include "QG2BandData.h"

namespace Quenlo {

class QG2FileSubbandInfo;

// A band whose records are read from the file on demand into its subband's record buffer.
class FileBand : public QG2Band {
public:
    FileBand(QG2FileSubbandInfo& subband, uint32_t bandEnd) : m_subband(subband), m_end(bandEnd) {}

    bool isEmpty() const override { return false; }
    const uint8_t* getBits() const override { return m_data.m_bits; }
    const uint8_t* getHuffval() const override { return m_data.m_huffval.data(); }
    uint32_t getNumHuffval() const override { return uint32_t(m_data.m_huffval.size()); }
    float getBinWidth() const override { return m_data.m_binWidth; }
    void getRecordDims(int32_t& width, int32_t& height) const override {
        width = m_data.m_recordWidth;
        height = m_data.m_recordHeight;
    }
    uint32_t getNumRecords() const override { return m_data.m_numRecords; }
    int64_t getRecordLength(uint32_t k) const override;
    // 8120 for a record outside the subband or of negative length, 8103 seek, 8101 short read.
    QNStatus getRecord(uint32_t k, const uint8_t*& data, uint32_t& length) override;

    QG2BandData& getData() { return m_data; }
    uint32_t getEnd() const { return m_end; }

private:
    QG2BandData m_data;
    QG2FileSubbandInfo& m_subband;
    uint32_t m_end;
};

}  // namespace Quenlo
