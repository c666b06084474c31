#pragma once

#include <cstdint>
#include <memory>

#include "QG3OptAlg.h"
#include "QG3PlaneWriter.h"
#include "QG3SubblockData.h"

namespace Quenlo {

class QG3OptimizationDriver;

// Two budgets: one for the whole image and one for a region of interest. Both inner algorithms
// see every subblock; a subblock inside the region takes the region's planes, one partly
// inside has the region's coefficients merged into the whole image's and is coded again.
class QG3OptAlgROI : public QG3OptAlg {
public:
    // Collects the planes an inner algorithm writes for one subblock.
    class PlaneWriter : public QG3PlaneWriter {
    public:
        PlaneWriter(const QG3PlaneWriter& real, QG3SubblockData& target);

        QNStatus writeBegin() override { return QN_STS_SUCCESS; }
        QNStatus writePlane(const QG3PlaneDesc& desc, QG3PlaneData& plane) override;
        QNStatus writeSkippedPlane() override;
        QNStatus writeSkippedPlanes(unsigned long long count) override;
        QNStatus writeEnd() override { return QN_STS_SUCCESS; }

        // Whether a plane was written since the last call; the next subblock starts at slot 0.
        bool doneWithSubblock();

    private:
        QNStatus nextSlot(QG3PlaneData*& slot);

        QG3SubblockData& m_target;
        uint64_t m_next = 0;
        bool m_written = false;
    };

    QG3OptAlgROI(QG3OptimizationDriver& mainDriver, QG3OptimizationDriver& regionDriver,
                 QG3PlaneWriter& writer);
    ~QG3OptAlgROI() override;

    // Both inner algorithms could be made.
    bool isValid() const { return m_main && m_region && m_mainWriter && m_regionWriter; }
    QG3OptAlg* getMainAlgorithm() const { return m_main.get(); }
    QG3OptAlg* getRegionAlgorithm() const { return m_region.get(); }

    QNStatus start(int64_t bytesWritten) override;
    QNStatus indexSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    QNStatus indexSkipSubblock(QG3SubblockData& subblock) override;
    void calculateTruncationPoint() override;
    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    QNStatus writeSkipSubblock(QG3SubblockData& subblock) override;
    QNStatus done() override;

private:
    void classify(const QG3SubblockData& subblock, bool& inside, bool& partial, bool& bias) const;
    QNStatus merge(const QG3SubblockData& subblock);

    const QG3ImageInfo& m_regionOutputInfo;
    QG3SubblockData m_mainSubblock;
    QG3SubblockData m_regionSubblock;
    QG3SubblockData m_work;
    std::unique_ptr<PlaneWriter> m_mainWriter;
    std::unique_ptr<PlaneWriter> m_regionWriter;
    std::unique_ptr<QG3OptAlg> m_main;
    std::unique_ptr<QG3OptAlg> m_region;
};

}  // namespace Quenlo
