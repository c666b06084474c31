#pragma once

#include <memory>
#include <vector>

#include "OptComponent.h"
#include "QG3OptAlg.h"

namespace Quenlo {

// One pass for a target size: every coded plane of the image is held until done, when the
// conglomerations are accepted best slope first while the budget lasts.
class QG3OptAlgOnePass : public QG3OptAlg {
public:
    QG3OptAlgOnePass(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                     QG3PlaneWriter& writer, int64_t target, bool countsWrittenBytes)
        : QG3OptAlg(sourceInfo, outputInfo, writer, 1) {
        setTargetFilesize(target, countsWrittenBytes);
    }

    QNStatus start(int64_t bytesWritten) override;
    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
    QNStatus writeSkipSubblock(QG3SubblockData& subblock) override;
    QNStatus done() override;

private:
    void truncateComponents();

    std::vector<std::unique_ptr<OptComponent>> m_components;
};

}  // namespace Quenlo
