#pragma once

#include <cstdint>

#include "QNIReferenceCountedObject.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIImage;
class QNIImageStage;

// A numbered collection of images opened one at a time on demand (the tiles of a mosaic, the
// images of a multi-image file). A manager overrides at least one createImageStage form: each
// default serves itself through the other, and one that finds the other's default running gives
// up (null, or 1 "Failure" from the two-argument form) instead of calling back for ever.
class QNIImageStageManager : public QNIReferenceCountedObject {
public:
    // An object describing image index, owned by the caller; by default its stage.
    virtual QNStatus createImageProps(uint32_t index, QNIImage*& image);
    // A new stage for image index (count 1, owned by the caller).
    virtual QNStatus createImageStage(uint32_t index, QNIImageStage*& stage);
    virtual QNIImageStage* createImageStage(uint32_t index);
    // An overview of the whole collection; by default none (null and 0).
    virtual QNStatus createOverviewImageStage(QNIImageStage*& stage);
    virtual void setNumImages(uint32_t count);

    uint32_t getNumImages() const { return m_numImages; }

protected:
    // Marks a default of a pair of operations that default to each other as running on this
    // thread. A scope opened for the same object and pair inside it is nested: neither form is
    // overridden, so the inner default gives up and the outer one learns its partner is missing.
    class DefaultScope {
    public:
        DefaultScope(const QNIImageStageManager* manager, int pair);
        ~DefaultScope();
        DefaultScope(const DefaultScope&) = delete;
        DefaultScope& operator=(const DefaultScope&) = delete;

        bool isNested() const { return m_nested; }
        bool isPartnerMissing() const { return m_partnerMissing; }

    private:
        const QNIImageStageManager* m_manager;
        int m_pair;
        const DefaultScope* m_outer;
        bool m_nested = false;
        mutable bool m_partnerMissing = false;
    };

    enum DefaultPair { StagePair = 0, ImageNamePair = 1, SupportFileBaseNamePair = 2 };

private:
    uint32_t m_numImages = 0;
};

}  // namespace Quenlo
