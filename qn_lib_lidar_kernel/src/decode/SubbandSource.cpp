/*
 * Picks the sample type at run time and builds the matching template instance, either a leaf that
 * reads one subband or a stage that joins two sources. Both factories take ownership of what they
 * are given as soon as they are called, so a throw frees the streams or children. Stages can be
 * children of further stages, which forms the tree that samples are pulled through.
 */
#include "SubbandSource.h"

#include <memory>

#include "ChunkHeader.h"
#include "PipelineStageImp.h"
#include "SubbandReaderImp.h"

namespace Quenlo {

namespace {

// The children come by reference and stay with the caller's pointers until the stage exists, so a
// throw from getSteps or the allocation still frees them.
template <class T>
SubbandSource* makeStage(size_t blockSize, std::unique_ptr<SubbandSource>& low,
                         std::unique_ptr<SubbandSource>& high) {
    typename InverseWavelet<T>::Step predict, update;
    InverseWavelet<T>::getSteps(low->getTransform(), predict, update);
    const int padding = TransformUtils::getPadding(low->getTransform());
    SubbandSource* stage =
        new PipelineStageImp<T>(blockSize, low.get(), high.get(), padding, predict, update);
    low.release();
    high.release();
    return stage;
}

}  // namespace

SubbandSource* SubbandSource::createSubbandReader(SubblockReader* reader, size_t index,
                                                  bool highPass, StreamReader* headers,
                                                  StreamReader* data, int64_t count) {
    std::unique_ptr<StreamReader> ownedData(data);
    // Headers and data may be one stream, which must then have a single owner or it would be
    // deleted twice; closeStreams in the reader makes the same distinction.
    std::unique_ptr<StreamReader> ownedHeaders(headers != data ? headers : nullptr);
    SubbandSource* source = nullptr;
    switch (reader->getDataType()) {
        case DATATYPE_SINT16:
            source = new SubbandReaderImp<int16_t>(reader, index, highPass, headers, data, count);
            break;
        case DATATYPE_SINT32:
            source = new SubbandReaderImp<int32_t>(reader, index, highPass, headers, data, count);
            break;
        case DATATYPE_SINT64:
            source = new SubbandReaderImp<int64_t>(reader, index, highPass, headers, data, count);
            break;
        case DATATYPE_FLOAT32:
            source = new SubbandReaderImp<float>(reader, index, highPass, headers, data, count);
            break;
        case DATATYPE_FLOAT64:
            source = new SubbandReaderImp<double>(reader, index, highPass, headers, data, count);
            break;
        default:
            throw QN_ERROR(LIDAR_BAD_ARGUMENT)("unkown datatype");
    }
    // The source deletes the streams from here on. The subblock reader is only borrowed and must
    // outlive it.
    ownedData.release();
    ownedHeaders.release();
    return source;
}

SubbandSource* SubbandSource::createPipeStage(size_t blockSize, SubbandSource* low,
                                              SubbandSource* high) {
    std::unique_ptr<SubbandSource> ownedLow(low), ownedHigh(high);
    // The low child alone decides the type; the high child must deliver the same one, since the
    // stage reads both into buffers of T through untyped pointers.
    switch (low->getDataType()) {
        case DATATYPE_SINT16:
            return makeStage<int16_t>(blockSize, ownedLow, ownedHigh);
        case DATATYPE_SINT32:
            return makeStage<int32_t>(blockSize, ownedLow, ownedHigh);
        case DATATYPE_SINT64:
            return makeStage<int64_t>(blockSize, ownedLow, ownedHigh);
        case DATATYPE_FLOAT32:
            return makeStage<float>(blockSize, ownedLow, ownedHigh);
        case DATATYPE_FLOAT64:
            return makeStage<double>(blockSize, ownedLow, ownedHigh);
        default:
            throw QN_ERROR(LIDAR_CHUNK_READ)("unknown datatype");
    }
}

}  // namespace Quenlo
