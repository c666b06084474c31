#pragma once

#include "OmbrixImageReaderInterface.h"
#include "QNIGeoImageReader.h"

namespace Quenlo {

class OmbrixImageStageManager;

// Common base of the per-generation reader stages: a geo image reader with the Ombrix reader
// interface that keeps the stage manager of its file alive.
class OmbrixSingleImageReaderBase : public QNIGeoImageReader, public OmbrixImageReaderInterface {
public:
    // 0: the Ombrix format asks nothing extra of a reading application.
    int64_t getEncodingCost(const QNIScene& scene) const override;
    // The stored modification bits, plus "SCALED" for a magnification other than 1 that the
    // stage serves.
    uint32_t getModifications(const QNIScene& scene) const override;

    OmbrixImageStageManager* getManager() const { return m_manager; }

protected:
    explicit OmbrixSingleImageReaderBase(bool ownBandSelection);
    ~OmbrixSingleImageReaderBase() override;

    // Retains the manager when there is one.
    QNStatus init(OmbrixImageStageManager* manager);

private:
    OmbrixImageStageManager* m_manager = nullptr;
};

}  // namespace Quenlo
