/*
 * Opens a QG3 image through the QG4 stage, with the stage's own band selection switched off.
 */
#include "QG3SingleImageReader.h"

#include <new>

namespace Quenlo {

QG3SingleImageReader* QG3SingleImageReader::create() {
    return new (std::nothrow) QG3SingleImageReader();
}

QG3SingleImageReader::QG3SingleImageReader() : QG4SingleImageReader(false) {}

QG3SingleImageReader::~QG3SingleImageReader() = default;

}  // namespace Quenlo
