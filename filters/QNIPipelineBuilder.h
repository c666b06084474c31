#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

class QNIImageStage;

// Supplied by the user of a mosaic, never owned by it: puts further stages around each tile's
// stage as the tile is placed. Like a push, it replaces the reference it is given only on
// success, the old reference passing to the new stage.
class QNIPipelineBuilder {
public:
    virtual ~QNIPipelineBuilder() = default;
    virtual QNStatus buildTileStage(uint32_t tile, QNIImageStage*& stage) = 0;
};

}  // namespace Quenlo
