#pragma once

#include "QNStatus.h"

namespace Quenlo {

class QG3PlaneWriter;
class QG3SubblockData;

// Writes whole subblocks through any plane writer.
class QG3SubblockWriter {
public:
    QG3SubblockWriter() = delete;

    // Every plane of the subblock in plane order: a record for each slot with data, a skipped
    // plane for the others. The first failing status ends the call.
    static QNStatus writeSubblock(QG3PlaneWriter& writer, const QG3SubblockData& data);
};

}  // namespace Quenlo
