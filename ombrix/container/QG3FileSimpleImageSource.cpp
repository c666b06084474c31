/*
 * Loads the image source with the container's stream open around the base initialization, closing
 * it even when that fails; the base's error takes precedence over a close error.
 */
#include "QG3FileSimpleImageSource.h"

#include "QG3FileSimpleContainer.h"

namespace Quenlo {

QG3FileSimpleImageSource::QG3FileSimpleImageSource(const QG3FileSimpleContainer& container,
                                                   uint32_t imageNumber)
    : QG3ImageSource(container, imageNumber), m_file(container) {}

QNStatus QG3FileSimpleImageSource::initialize() {
    if (QNStatus status = m_file.openStream()) return status;
    const QNStatus status = QG3ImageSource::initialize();
    const QNStatus closed = m_file.closeStream();
    return status != 0 ? status : closed;
}

}  // namespace Quenlo
