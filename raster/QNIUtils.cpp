#include "QNIUtils.h"

namespace Quenlo {

void QNIUtils::convertWindowLevelToMinMax(double window, double level, double& min, double& max) {
    min = (2.0 * level - window + 1.0) / 2.0;
    max = min + window - 1.0;
}

void QNIUtils::convertMinMaxToWindowLevel(double min, double max, double& window, double& level) {
    window = max - min + 1.0;
    level = (min + max) / 2.0;
}

}  // namespace Quenlo
