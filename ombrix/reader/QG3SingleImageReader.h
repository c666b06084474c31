#pragma once

#include "QG4SingleImageReader.h"

namespace Quenlo {

// The stage of one QG3 image. It opens, describes and decodes the image as the QG4 stage does,
// but the reader base selects the bands of a read: the decoder tool always decodes the whole
// pixel.
class QG3SingleImageReader : public QG4SingleImageReader {
public:
    static QG3SingleImageReader* create();

protected:
    QG3SingleImageReader();
    ~QG3SingleImageReader() override;
};

}  // namespace Quenlo
