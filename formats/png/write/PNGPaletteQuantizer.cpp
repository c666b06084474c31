/*
 * Reduces an image to a small palette: its colours are counted in coarse cells, the used cells are
 * cut into boxes, and each box becomes one palette entry. The build step runs these stages in
 * order and leaves every used cell holding the index of its entry. Mapping and requantizing then
 * only look up a pixel's cell, so they need a successful build over the same pixels first. A box
 * is a linked list threaded through the cell array, so a split relinks cells and moves none.
 */
#include "PNGPaletteQuantizer.h"

#include <algorithm>
#include <new>

namespace Quenlo {

PNGPaletteQuantizer::PNGPaletteQuantizer(uint32_t paletteSize, std::optional<Colour> transparent,
                                         std::optional<Colour> background)
    : m_paletteSize(paletteSize), m_transparent(transparent), m_background(background) {}

// The match is on the exact 8-bit colour, not on the cell: a colour one step away from the
// transparent one still counts, though both may fall in the same cell.
bool PNGPaletteQuantizer::isExcluded(Colour c, uint8_t alpha) const {
    return alpha == 0 || (m_transparent && c == *m_transparent) ||
           (m_background && c == *m_background);
}

QNStatus PNGPaletteQuantizer::build(const Planes& planes) {
    try {
        // One cell for each 5-5-5 colour, 32 * 32 * 32. Assigning afresh also drops the counts,
        // links and indices of an earlier build.
        m_cells.assign(32768, Cell{});
        m_boxes.clear();
        m_palette.clear();
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    m_transparentEntry = planes.alpha != nullptr || m_transparent.has_value();
    // Equal background and transparent colours share entry 0. Otherwise the background takes entry
    // 1 behind a transparent entry, or 0 when there is none.
    m_backgroundEntry = m_background && !(m_transparent && *m_background == *m_transparent);
    const uint32_t reserved = uint32_t(m_transparentEntry) + uint32_t(m_backgroundEntry);
    m_backgroundIndex.reset();
    if (m_background) m_backgroundIndex = m_backgroundEntry ? uint8_t(m_transparentEntry) : 0;

    histogram(planes);
    try {
        // At least one box, so every remaining colour has an entry.
        m_boxes.reserve(
            std::max<uint32_t>(m_paletteSize > reserved ? m_paletteSize - reserved : 1, 1));
        Box first;
        first.total = m_pixels;
        // Chains the used cells in index order; the last one keeps its initial next of -1, which
        // ends the walks over a box.
        int32_t* link = &first.first;
        for (uint32_t i = 0; i < m_cells.size(); ++i) {
            if (m_cells[i].count < 1) continue;
            *link = int32_t(i);
            link = &m_cells[i].next;
            ++first.numCells;
        }
        m_boxes.push_back(first);
        // Reserved entries come out of the requested size: 256 with both of them leaves 254 boxes.
        const uint32_t wanted = m_paletteSize > reserved ? m_paletteSize - reserved : 0;
        if (wanted >= 2) split(wanted);
        makeEntries();
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

void PNGPaletteQuantizer::histogram(const Planes& p) {
    // Undoes the packing of cellOf: the colour 200, 100, 50 goes to cell 25990, whose coordinates
    // are 25, 12 and 6.
    for (uint32_t i = 0; i < m_cells.size(); ++i) {
        m_cells[i].coord[0] = uint8_t(i >> 10 & 31);
        m_cells[i].coord[1] = uint8_t(i >> 5 & 31);
        m_cells[i].coord[2] = uint8_t(i & 31);
    }
    m_pixels = int64_t(p.columns) * p.rows;
    for (uint32_t r = 0; r < p.rows; ++r) {
        const size_t row = size_t(r) * p.stride;
        for (uint32_t c = 0; c < p.columns; ++c) {
            const Colour colour{p.red[row + c], p.green[row + c], p.blue[row + c]};
            if (isExcluded(colour, p.alpha ? p.alpha[row + c] : 255)) continue;
            ++m_cells[cellOf(colour.r, colour.g, colour.b)].count;
        }
    }
}

void PNGPaletteQuantizer::split(uint32_t wanted) {
    while (m_boxes.size() < wanted) {
        int best = -1, axis = 0, extent = -1;
        for (size_t i = 0; i < m_boxes.size(); ++i) {
            if (m_boxes[i].numCells < 2) continue;
            for (int a = 0; a < 3; ++a) {
                // Strictly greater, so on a tie the earlier box and the lower axis win and the
                // result is repeatable.
                if (m_boxes[i].extent[a] > extent) {
                    extent = m_boxes[i].extent[a];
                    best = int(i);
                    axis = a;
                }
            }
        }
        // No box has two cells left, so the image has fewer distinct cells than wanted and the
        // palette stays smaller.
        if (best < 0) return;
        Box upper;
        splitBox(m_boxes[size_t(best)], upper, axis);
        m_boxes.push_back(upper);
    }
}

// Needs a box of at least two cells. The lower part stays in place and the rest goes to the other
// box, which the caller appends afterwards, so the reference into the box vector stays valid here.
void PNGPaletteQuantizer::splitBox(Box& box, Box& upper, int axis) {
    // The box's cells in the order of the axis, then the next axes in turn.
    std::vector<int32_t> order;
    order.reserve(box.numCells);
    for (int32_t i = box.first; i >= 0; i = m_cells[size_t(i)].next) order.push_back(i);
    const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        const Cell& p = m_cells[size_t(x)];
        const Cell& q = m_cells[size_t(y)];
        if (p.coord[axis] != q.coord[axis]) return p.coord[axis] < q.coord[axis];
        if (p.coord[a1] != q.coord[a1]) return p.coord[a1] < q.coord[a1];
        if (p.coord[a2] != q.coord[a2]) return p.coord[a2] < q.coord[a2];
        return x < y;
    });
    const int64_t half = box.total / 2;
    // Both sides get at least one cell: the lower starts with one and the loop stops before the
    // last. With counts 2, 3, 4, 1 and a total of 10, the sum reaches 5 after two cells, and
    // adding 4 would pass the half.
    size_t lower = 1;
    int64_t sum = m_cells[size_t(order[0])].count;
    while (lower + 1 < order.size() && sum + m_cells[size_t(order[lower])].count <= half) {
        sum += m_cells[size_t(order[lower])].count;
        ++lower;
    }
    // Relinks the whole run in sorted order first, then cuts it at the split; the cut must come
    // second or this loop would join the parts again.
    for (size_t i = 0; i + 1 < order.size(); ++i) m_cells[size_t(order[i])].next = order[i + 1];
    m_cells[size_t(order[lower - 1])].next = -1;
    m_cells[size_t(order.back())].next = -1;

    upper = box;
    upper.first = order[lower];
    upper.numCells = uint32_t(order.size() - lower);
    upper.total = box.total - sum;
    box.first = order[0];
    box.numCells = uint32_t(lower);
    box.total = sum;
    const int newMin = m_cells[size_t(order[lower])].coord[axis] * 8;
    upper.min[axis] = uint8_t(newMin);
    // Reads the old extent, so it must run before the lower box is shrunk. For a range of 0 to 255
    // split between coordinates 9 and 12, the upper box gets minimum 96 and extent 159, the lower
    // extent 72.
    upper.extent[axis] = uint8_t(box.min[axis] + box.extent[axis] - newMin);
    box.extent[axis] = uint8_t(m_cells[size_t(order[lower - 1])].coord[axis] * 8 - box.min[axis]);
}

// The 8-bit colour of a cell: its 5-bit coordinates with their high bits repeated below.
PNGPaletteQuantizer::Colour PNGPaletteQuantizer::colourOfCell(const Cell& cell) {
    uint8_t v[3];
    // Repeating the high bits stretches the range to full scale: 31 gives 248 | 7 = 255, and 0
    // stays 0.
    for (int a = 0; a < 3; ++a) v[a] = uint8_t(cell.coord[a] * 8u | cell.coord[a] * 8u >> 5);
    return {v[0], v[1], v[2]};
}

void PNGPaletteQuantizer::makeEntries() {
    // Boxes split within a run of one coordinate overlap, and a box may average to the colour
    // of another box; such a box of several cells takes the colour of one of its own cells that
    // no entry has, so that every box gives a colour of its own and the palette has as many
    // colours as boxes. A box of one cell has no other colour and is served first.
    std::vector<bool> taken(1u << 24, false);
    const auto key = [](Colour c) { return size_t(c.r) << 16 | size_t(c.g) << 8 | c.b; };
    if (m_transparentEntry) m_palette.push_back(m_transparent.value_or(Colour{}));
    if (m_backgroundEntry) m_palette.push_back(*m_background);
    for (const Colour& c : m_palette) taken[key(c)] = true;
    for (const Box& box : m_boxes)
        if (box.numCells == 1) taken[key(colourOfCell(m_cells[size_t(box.first)]))] = true;
    for (const Box& box : m_boxes) {
        if (box.numCells == 0) continue;
        uint64_t sums[3] = {0, 0, 0};
        for (int32_t i = box.first; i >= 0; i = m_cells[size_t(i)].next)
            for (int a = 0; a < 3; ++a) sums[a] += m_cells[size_t(i)].coord[a] * 8u;
        uint8_t v[3];
        for (int a = 0; a < 3; ++a) {
            // Each cell weighs the same here, whatever its pixel count. Coordinates 10 and 13 give
            // 80 and 104, a mean of 92, and 92 | 2 = 94.
            const uint32_t mean = uint32_t(sums[a] / box.numCells);
            v[a] = uint8_t(mean | mean >> 5);
        }
        Colour colour{v[0], v[1], v[2]};
        // Stops at the first free colour; if all the box's cells are taken, the mean stays.
        // One-cell boxes are left out because their own colour was marked taken above.
        for (int32_t i = box.first; box.numCells > 1 && taken[key(colour)] && i >= 0;
             i = m_cells[size_t(i)].next) {
            const Colour own = colourOfCell(m_cells[size_t(i)]);
            if (!taken[key(own)]) colour = own;
        }
        taken[key(colour)] = true;
        const uint16_t index = uint16_t(m_palette.size());
        m_palette.push_back(colour);
        for (int32_t i = box.first; i >= 0; i = m_cells[size_t(i)].next)
            m_cells[size_t(i)].index = index;
    }
}

// Indices are stored as bytes, so the palette must not exceed 256 entries. The output is packed to
// the column count even where the planes have a wider stride.
void PNGPaletteQuantizer::mapToIndices(const Planes& p, uint8_t* indices) const {
    for (uint32_t r = 0; r < p.rows; ++r) {
        const size_t row = size_t(r) * p.stride;
        uint8_t* out = indices + size_t(r) * p.columns;
        for (uint32_t c = 0; c < p.columns; ++c) {
            const Colour colour{p.red[row + c], p.green[row + c], p.blue[row + c]};
            const uint8_t alpha = p.alpha ? p.alpha[row + c] : 255;
            // These pixels were left out of the histogram, so their cell may have no entry of its
            // own and must not be consulted. Testing transparency first sends a background of the
            // same colour to 0.
            if (alpha == 0 || (m_transparent && colour == *m_transparent))
                out[c] = 0;
            else if (m_background && colour == *m_background)
                out[c] = *m_backgroundIndex;
            else
                out[c] = uint8_t(m_cells[cellOf(colour.r, colour.g, colour.b)].index);
        }
    }
}

// Overwrites the planes through their pointers, so a later lookup would see the reduced colours
// instead of the originals.
void PNGPaletteQuantizer::requantize(const Planes& p) const {
    for (uint32_t r = 0; r < p.rows; ++r) {
        const size_t row = size_t(r) * p.stride;
        for (uint32_t c = 0; c < p.columns; ++c) {
            const size_t i = row + c;
            const Colour colour{p.red[i], p.green[i], p.blue[i]};
            Colour to;
            if (p.alpha && p.alpha[i] == 0) {
                // Entry 0 exists because building with an alpha plane reserves it; it is black
                // when no transparent colour was given.
                to = m_palette.front();
            } else if ((m_transparent && colour == *m_transparent) ||
                       (m_background && colour == *m_background)) {
                // Already exact palette colours; going through the cell could shift them to a
                // neighbouring box colour.
                continue;
            } else {
                to = m_palette[m_cells[cellOf(colour.r, colour.g, colour.b)].index];
            }
            p.red[i] = to.r;
            p.green[i] = to.g;
            p.blue[i] = to.b;
        }
    }
}

}  // namespace Quenlo
