#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "QNStatus.h"

namespace Quenlo {

// Median-cut colour reduction over a 5-5-5 colour histogram, for the PNG writer's palette mode.
// Works on 8-bit red, green, blue (one plane thrice for gray) and an optional alpha plane. The
// transparent colour (with fully transparent pixels) takes entry 0 and the background colour
// an entry of its own; neither counts in the histogram.
class PNGPaletteQuantizer {
public:
    struct Colour {
        uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Colour&) const = default;
    };

    struct Planes {
        uint8_t* red;
        uint8_t* green;
        uint8_t* blue;
        const uint8_t* alpha;  // null: no alpha band
        uint32_t columns;
        uint32_t rows;
        uint32_t stride;  // samples from one row to the next
    };

    PNGPaletteQuantizer(uint32_t paletteSize, std::optional<Colour> transparent,
                        std::optional<Colour> background);

    // Builds the palette from the pixels.
    QNStatus build(const Planes& planes);
    // One index byte a pixel, rows of `columns` bytes.
    void mapToIndices(const Planes& planes, uint8_t* indices) const;
    // Replaces every pixel's colour with its palette colour, in the planes.
    void requantize(const Planes& planes) const;

    const std::vector<Colour>& palette() const { return m_palette; }
    bool hasTransparentEntry() const { return m_transparentEntry; }
    // The background's palette index; empty without a background colour.
    std::optional<uint8_t> backgroundIndex() const { return m_backgroundIndex; }

private:
    struct Cell {
        uint8_t coord[3];
        uint16_t index = 0;
        int64_t count = 0;
        int32_t next = -1;
    };
    struct Box {
        uint8_t min[3] = {0, 0, 0};
        uint8_t extent[3] = {255, 255, 255};
        uint32_t numCells = 0;
        int64_t total = 0;
        int32_t first = -1;
    };

    static uint32_t cellOf(uint8_t r, uint8_t g, uint8_t b) {
        return uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | uint32_t(b >> 3);
    }
    bool isExcluded(Colour c, uint8_t alpha) const;
    void histogram(const Planes& planes);
    // Splits boxes until there are `wanted` or none can be split.
    void split(uint32_t wanted);
    void splitBox(Box& box, Box& upper, int axis);
    static Colour colourOfCell(const Cell& cell);
    void makeEntries();

    uint32_t m_paletteSize;
    std::optional<Colour> m_transparent;
    std::optional<Colour> m_background;
    bool m_transparentEntry = false;
    bool m_backgroundEntry = false;
    std::optional<uint8_t> m_backgroundIndex;
    std::vector<Cell> m_cells;
    std::vector<Box> m_boxes;
    std::vector<Colour> m_palette;
    int64_t m_pixels = 0;
};

}  // namespace Quenlo
