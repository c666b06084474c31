#pragma once

#include <cstdio>

#include "QNIOStreamInf.h"

namespace Quenlo {

// The stdio origin of a seek direction; false for a value that names none.
inline bool stdioWhence(QNIOSeekDir direction, int& whence) {
    switch (direction) {
        case QN_IO_SEEK_DIR_BEG:
            whence = SEEK_SET;
            return true;
        case QN_IO_SEEK_DIR_CUR:
            whence = SEEK_CUR;
            return true;
        case QN_IO_SEEK_DIR_END:
            whence = SEEK_END;
            return true;
        default:
            return false;
    }
}

// The position a seek of a memory stream counts from; false for a direction that names none.
template <typename Position>
bool seekBase(QNIOSeekDir direction, Position current, Position end, Position& base) {
    switch (direction) {
        case QN_IO_SEEK_DIR_BEG:
            base = 0;
            return true;
        case QN_IO_SEEK_DIR_CUR:
            base = current;
            return true;
        case QN_IO_SEEK_DIR_END:
            base = end;
            return true;
        default:
            return false;
    }
}

}  // namespace Quenlo
