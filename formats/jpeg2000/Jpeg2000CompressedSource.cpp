/*
 * Passes the kit's reads, absolute seeks and position queries on to the borrowed stream.
 */
#include "Jpeg2000CompressedSource.h"

#include "QNIOStreamInf.h"

namespace Quenlo {

int Jpeg2000CompressedSource::read(uint8_t* buffer, int count) {
    // A negative count would become a huge unsigned one below.
    if (count <= 0) return 0;
    return int(m_stream->read(buffer, uint32_t(count)));
}

bool Jpeg2000CompressedSource::seek(int64_t offset) {
    return m_stream->seek(offset, QN_IO_SEEK_DIR_BEG) == QN_STS_SUCCESS;
}

int64_t Jpeg2000CompressedSource::get_pos() { return m_stream->tell(); }

}  // namespace Quenlo
