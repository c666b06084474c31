/*
 * Maps a transform to the lifting steps that undo it and instantiates the steps for the five
 * sample types.
 */
#include "InverseWavelet.h"

#include "TransformUtils.h"

namespace Quenlo {

template <class T>
void InverseWavelet<T>::getSteps(uint32_t transform, Step& predict, Step& update) {
    // Tested first because getKind would throw its own error with code -1.
    if (!TransformUtils::isWavelet(transform))
        throw QN_ERROR(LIDAR_BAD_ARGUMENT)("unkown wavelet type");
    // Kinds 11 and 13 leave `update` null and kind 10 leaves both null, so callers must test each
    // step before calling it.
    predict = update = nullptr;
    switch (TransformUtils::getKind(transform)) {
        case 1:
            update = update1;
            predict = predict1;
            break;
        case 3:
            update = update3;
            predict = predict3;
            break;
        case 11:
            predict = predict1;
            break;
        case 13:
            predict = predict3;
            break;
        default:
            break;
    }
}

template class InverseWavelet<int16_t>;
template class InverseWavelet<int32_t>;
template class InverseWavelet<int64_t>;
template class InverseWavelet<float>;
template class InverseWavelet<double>;

}  // namespace Quenlo
