#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QNIImageFilter.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelProps.h"
#include "RC.h"

namespace Quenlo {

// An image whose bands are chosen bands of one or several input stages, in any order and with
// repetition, under a colour space the caller names. Each input is read only for the bands it
// gives, straight into the caller's planes; a band taken twice is read once and copied. The
// first input is the previous stage: size, georeference and the rest are its.
class QNIBandSelectFilter : public QNIOverridePixelProps<QNIOverrideMetadata<QNIImageFilter>> {
public:
    // Which pixel of the inputs a filter pixel is built from.
    enum SourcePixel { NO_DATA = 0, BACKGROUND = 1, MIN_RANGE = 2, MAX_RANGE = 3 };

    // Output bands and the distinct inputs behind them.
    struct BandSelectMap {
        struct Entry {
            RC<QNIImageStage> stage;  // null: a band without source (zero)
            uint16_t band = 0;
            int32_t duplicateOf = -1;  // earlier output band taking the same band, or -1
        };
        struct Input {
            RC<QNIImageStage> stage;
            std::vector<int32_t> firstOutput;  // per band of the stage, -1 when unused
            std::vector<uint16_t> usedBands;   // ascending
            std::unique_ptr<QNIPixel> pixel;   // the stage's pixel cut to the used bands
        };
        std::vector<Entry> entries;
        std::vector<Input> inputs;

        // Rebuilds inputs and duplicate links from the entries: 0, 50231 or 8.
        QNStatus buildInputs();
    };

    static QNIBandSelectFilter* create();
    ~QNIBandSelectFilter() override;

    // Output band i is band bands[i] of the stage.
    QNStatus initialize(QNIImageStage* stage, const uint16_t* bands, uint16_t count,
                        QNIColorSpace colorSpace);
    // Output band i is band bands[i] of stages[i]; a null stage gives a band of zeros.
    QNStatus initialize(QNIImageStage* const* stages, const int* bands, uint16_t count,
                        QNIColorSpace colorSpace);
    // Output band i is band 0 of stages[i].
    QNStatus initialize(QNIImageStage* const* stages, uint16_t count, QNIColorSpace colorSpace);
    // One input only (else 4): output band i becomes band bands[i] of it.
    QNStatus remapBands(const uint16_t* bands);
    // One input only (else 4): the source band of every output band.
    QNStatus getBandMap(uint16_t* bands) const;

    static void remapPixel(const QNIPixel& src, const uint16_t* bands, QNIPixel& dst);
    // Comma-separated numbers, ranges N-M (either way) and the letters B, N, Z (given as their
    // negated character codes); a new array the caller frees with delete[]. 50230 for bad
    // syntax, values above 65535 or more than 65535 entries.
    static QNStatus parseString(const char* text, int*& bands, uint16_t& count);
    // Reshapes the stage to the wanted band count and colour space, keeping alpha last; 50245
    // when the wanted pixel has alpha and the stage has none.
    static QNStatus push(QNIImageStage*& stage, const QNIPixel& wanted);

    uint32_t getModifications(const QNIScene& scene) const override;
    uint32_t getStripHeight() const override;
    QNStatus setStripHeight(uint32_t rows) override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

protected:
    QNIBandSelectFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus setUp(std::vector<BandSelectMap::Entry> entries, QNIColorSpace colorSpace, bool first);
    QNStatus derivePixels(QNIColorSpace colorSpace);
    QNStatus setInputMetadata();
    QNIPixel buildPixel(SourcePixel which) const;
    static QNStatus endInputs(BandSelectMap& map, size_t count);

    BandSelectMap m_map;
    BandSelectMap m_readMap;
};

}  // namespace Quenlo
