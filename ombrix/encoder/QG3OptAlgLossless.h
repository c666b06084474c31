#pragma once

#include "QG3OptAlg.h"

namespace Quenlo {

// Every coded plane of every subblock, in one pass.
class QG3OptAlgLossless : public QG3OptAlg {
public:
    QG3OptAlgLossless(const QG3ImageInfo& sourceInfo, const QG3ImageInfo& outputInfo,
                      QG3PlaneWriter& writer)
        : QG3OptAlg(sourceInfo, outputInfo, writer, 1) {}

    QNStatus writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) override;
};

}  // namespace Quenlo
