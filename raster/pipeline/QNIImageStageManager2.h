#pragma once

#include "QNFileSpec.h"
#include "QNIImageStageManager.h"

namespace Quenlo {

// A stage manager that also names each image's file and the base name (without suffix) beside
// which its side files are looked for. Each pair of name operations defaults to its partner; a
// manager overrides one of each pair (with neither, the status form gives 9 "not implemented").
class QNIImageStageManager2 : public QNIImageStageManager {
public:
    virtual QNStatus getImageName(uint32_t index, QNFileSpec& name);
    virtual QNStatus getSupportFileBaseName(uint32_t index, QNFileSpec& baseName);
    virtual QNFileSpec getImageName(uint32_t index);
    virtual QNFileSpec getSupportFileBaseName(uint32_t index);
    void setNumImages(uint32_t count) override;
};

}  // namespace Quenlo
