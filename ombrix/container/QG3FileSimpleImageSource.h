#pragma once

#include "QG3ImageSource.h"

namespace Quenlo {

class QG3FileSimpleContainer;

// An image source over a file container, which opens and closes the container's stream around
// its reads.
class QG3FileSimpleImageSource : public QG3ImageSource {
public:
    QG3FileSimpleImageSource(const QG3FileSimpleContainer& container, uint32_t imageNumber);

    QNStatus initialize() override;
    const QG3FileSimpleContainer& getFileContainer() const { return m_file; }

private:
    const QG3FileSimpleContainer& m_file;
};

}  // namespace Quenlo
