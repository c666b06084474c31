/*
 * Writes each subblock straight through QG3SubblockWriter once prepare succeeds, moving m_counter
 * on by its bands without making any cut.
 */
#include "QG3OptAlgLossless.h"

#include "QG3SubblockData.h"
#include "QG3SubblockWriter.h"

namespace Quenlo {

QNStatus QG3OptAlgLossless::writeSubblock(QG3SubblockData& subblock, bool recode, bool iconBias) {
    if (QNStatus status = prepare(subblock, recode, iconBias)) return status;
    m_counter += subblock.getNumBands();
    return QG3SubblockWriter::writeSubblock(m_writer, subblock);
}

}  // namespace Quenlo
