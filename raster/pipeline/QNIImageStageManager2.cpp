/*
 * Serves each name operation through its partner form, using the base class's DefaultScope to
 * notice when neither is overridden. The two pairs have separate numbers, so a base-name override
 * may ask for the image name without appearing nested.
 */
#include "QNIImageStageManager2.h"

namespace Quenlo {

QNStatus QNIImageStageManager2::getImageName(uint32_t index, QNFileSpec& name) {
    const DefaultScope scope(this, ImageNamePair);
    if (scope.isNested()) return QN_STS_NOT_IMPLEMENTED;
    QNFileSpec found = getImageName(index);
    // The value form can only return an empty name when it gives up, so the scope's mark is what
    // tells a missing partner from a real empty name. The caller's name is left untouched then.
    if (scope.isPartnerMissing()) return QN_STS_NOT_IMPLEMENTED;
    name = std::move(found);
    return QN_STS_SUCCESS;
}

QNFileSpec QNIImageStageManager2::getImageName(uint32_t index) {
    QNFileSpec name;
    const DefaultScope scope(this, ImageNamePair);
    if (!scope.isNested()) getImageName(index, name);
    return name;
}

QNStatus QNIImageStageManager2::getSupportFileBaseName(uint32_t index, QNFileSpec& baseName) {
    const DefaultScope scope(this, SupportFileBaseNamePair);
    if (scope.isNested()) return QN_STS_NOT_IMPLEMENTED;
    QNFileSpec found = getSupportFileBaseName(index);
    if (scope.isPartnerMissing()) return QN_STS_NOT_IMPLEMENTED;
    baseName = std::move(found);
    return QN_STS_SUCCESS;
}

QNFileSpec QNIImageStageManager2::getSupportFileBaseName(uint32_t index) {
    QNFileSpec baseName;
    const DefaultScope scope(this, SupportFileBaseNamePair);
    if (!scope.isNested()) getSupportFileBaseName(index, baseName);
    return baseName;
}

void QNIImageStageManager2::setNumImages(uint32_t count) {
    QNIImageStageManager::setNumImages(count);
}

}  // namespace Quenlo
