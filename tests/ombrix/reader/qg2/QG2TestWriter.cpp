/*
 * Encodes a test image into a complete QG2 file in memory and drives the decoder over such a file.
 * Encoding turns the pixels into stored planes, splits them level by level into subbands, weights
 * and quantises each subband, then cuts it into blocks and records that are Huffman coded. File
 * positions are known only after the data is laid down, so headers are first written as
 * placeholders and later overwritten by seeking back. Decoding collects the strips into whole
 * planes, together with the status and the restart counters.
 */
#include "QG2TestWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <queue>

#include "Encryption.h"
#include "OmbrixEncrypt.h"
#include "QG2BandData.h"
#include "QG2BlockHeader.h"
#include "QG2Decoder.h"
#include "QG2FileDBInfo.h"
#include "QG2FileHeader.h"
#include "QG2ScalarQuantizer.h"
#include "QG2SubbandHeader.h"
#include "QNIMetadataClassicalWriter.h"
#include "QNIMetadataDatabase.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIPixel.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

// The four factors stand in the order in which the decoder applies its steps; the forward
// transform uses them backwards. kK and kInvK multiply to 1, so weights built from them undo each
// other.
constexpr double kLift[4] = {-0.44350684, -0.88291109, 0.052980117, 1.5861344};
constexpr double kK = 1.1496044397354126, kInvK = 0.8698644206960049;

// Mirrors without repeating the end sample. For n = 4 the period is 6: index -1 becomes 5 and then
// 1, and index 4 becomes 2. A length of 1 would make the period 0, so it is answered before the
// modulo.
int reflectIndex(int i, int n) {
    if (n == 1) return 0;
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i >= n ? period - i : i;
}

// One level of the forward transform of a line: the inverse of the decoder's four steps.
void analyse(std::vector<double>& x) {
    const int n = int(x.size());
    if (n < 2) return;
    auto at = [&](int i) { return x[size_t(reflectIndex(i, n))]; };
    // Undoing means reversed order and subtraction in place of addition. Steps 3 and 1 change odd
    // samples and steps 2 and 0 even ones; each reads only neighbours of the other parity, so the
    // update can be done in place.
    for (int s = 3; s >= 0; --s) {
        const int parity = (s == 1 || s == 3) ? 1 : 0;
        for (int i = parity; i < n; i += 2) x[size_t(i)] -= (at(i - 1) + at(i + 1)) * kLift[s];
    }
}

// Samples are stored row by row. Double precision keeps rounding in the repeated splits small;
// at() does not check its arguments.
struct Plane {
    uint32_t w = 0, h = 0;
    std::vector<double> v;
    double& at(uint32_t x, uint32_t y) { return v[size_t(y) * w + x]; }
};

// Splits a plane into LL, HL, LH, HH.
void analyse2D(const Plane& in, Plane out[4]) {
    // The low half takes the extra sample of an odd size: width 5 gives 3 low and 2 high columns.
    // Width 1 gives no high columns, so HL and HH come out empty.
    const uint32_t wl = (in.w + 1) / 2, wh = in.w / 2, hl = (in.h + 1) / 2, hh = in.h / 2;
    Plane rows;
    rows.w = in.w;
    rows.h = in.h;
    rows.v.resize(in.v.size());
    std::vector<double> line;
    for (uint32_t y = 0; y < in.h; ++y) {
        line.assign(in.v.begin() + size_t(y) * in.w, in.v.begin() + size_t(y + 1) * in.w);
        analyse(line);
        // The transformed line alternates low and high samples; they are sorted here so that the
        // low ones fill the first wl columns.
        for (uint32_t x = 0; x < in.w; ++x) rows.at(x % 2 ? wl + x / 2 : x / 2, y) = line[x];
    }
    const uint32_t widths[4] = {wl, wh, wl, wh}, heights[4] = {hl, hl, hh, hh};
    for (int k = 0; k < 4; ++k) {
        out[k].w = widths[k];
        out[k].h = heights[k];
        out[k].v.assign(size_t(widths[k]) * heights[k], 0.0);
    }
    for (uint32_t x = 0; x < in.w; ++x) {
        // Columns are read from the already transformed rows. Here low and high rows are still
        // interleaved after the transform and are told apart by the parity of y.
        line.resize(in.h);
        for (uint32_t y = 0; y < in.h; ++y) line[y] = rows.at(x, y);
        analyse(line);
        const bool highX = x >= wl;
        const uint32_t cx = highX ? x - wl : x;
        for (uint32_t y = 0; y < in.h; ++y) {
            const bool highY = y % 2;
            // Bit 0 of the index means high in x and bit 1 high in y. In a plane 5 wide, x = 4, y
            // = 3 has cx = 4 - 3 = 1 and goes to HH at (1, 1).
            Plane& dst = out[(highX ? 1 : 0) + (highY ? 2 : 0)];
            dst.at(cx, y / 2) = line[y];
        }
    }
}

// Code lengths of at most 16 bits from symbol counts.
std::vector<int> codeLengths(const std::vector<uint64_t>& counts) {
    // Works on a copy, since the counts may be flattened below. A length of 0 in the result means
    // the symbol does not occur; counts that are all zero give only such lengths.
    std::vector<uint64_t> f(counts);
    while (true) {
        std::vector<int> len(256, 0);
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        // Holds the parent of each tree node by id, with -1 for a node that has none yet. Leaves
        // get the first ids, merged nodes the following ones.
        std::vector<int> parent;
        for (int s = 0; s < 256; ++s)
            if (f[s]) {
                heap.push({f[s], int(parent.size())});
                parent.push_back(-1);
                // Until the depth is known, len holds the leaf's node id as a negative number: id
                // 0 is stored as -1. That keeps 0 free to mean an absent symbol.
                len[s] = -int(parent.size());  // node id + 1, negated
            }
        // A lone symbol would sit at the root with a code of no bits, so it is given one bit.
        if (parent.size() == 1) {
            for (int s = 0; s < 256; ++s)
                if (f[s]) len[s] = 1;
            return len;
        }
        // Joins the two lightest nodes until one is left. Equal weights are ordered by node id, so
        // the same counts give the same lengths on each run.
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            parent.push_back(-1);
            const int id = int(parent.size()) - 1;
            parent[size_t(a.second)] = id;
            parent[size_t(b.second)] = id;
            heap.push({a.first + b.first, id});
        }
        int longest = 0;
        for (int s = 0; s < 256; ++s) {
            if (len[s] == 0) continue;
            int depth = 0;
            // The depth is the number of steps up to the root, the node whose parent is still -1.
            for (int node = -len[s] - 1; parent[size_t(node)] != -1; node = parent[size_t(node)])
                ++depth;
            len[s] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return len;
        // Halving narrows the ratio between counts, which flattens the tree: 1000 and 1 become 501
        // and 1. The added 1 keeps a used symbol from dropping to zero. Repeated halving ends with
        // counts of 1 and 2, where 256 symbols stay well under 16 levels, so the loop finishes.
        for (uint64_t& c : f)
            if (c) c = c / 2 + 1;
    }
}

// Packs bits with the highest first and appends a byte once eight are gathered; n counts the bits
// waiting in acc.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1u);
            if (++n == 8) flushByte();
        }
    }
    void flushByte() {
        bytes.push_back(uint8_t(acc));
        // A zero byte follows each 0xFF, so that coded data cannot be taken for a marker, which
        // starts with 0xFF and a non-zero byte.
        if (uint8_t(acc) == 0xFF) bytes.push_back(0);
        acc = 0;
        n = 0;
    }
    // Fills the last byte with ones: the bits 101 end as 10111111. On a byte boundary nothing is
    // added, and a byte that becomes 0xFF is followed by a zero like the others.
    void finish() {
        while (n != 0) put(1, 1);
    }
};

// The symbols of a run of coefficients, with their raw bits.
struct Token {
    // The symbol is Huffman coded and selects how many raw bits follow; with rawBits 0 it carries
    // the whole value itself.
    int symbol;
    uint32_t raw;
    int rawBits;
};

// Symbols 1 to 100 are zero runs of that length, 101 to 106 announce raw bits, and 107 to 255 are
// small values. Each call gets one record, so a run does not continue into the next record.
void tokenize(const std::vector<int16_t>& q, std::vector<Token>& tokens) {
    // A record of zeros is stored without stream bytes: the marker behind it makes it empty.
    if (std::all_of(q.begin(), q.end(), [](int16_t v) { return v == 0; })) return;
    size_t i = 0;
    while (i < q.size()) {
        if (q[i] == 0) {
            size_t run = 0;
            while (i + run < q.size() && q[i + run] == 0) ++run;
            i += run;
            // A run over 65535 is split: 65600 zeros become symbol 106 with 65535 and then symbol
            // 65 for the rest. A run of 101 to 255 takes symbol 105 and 8 raw bits.
            while (run > 0) {
                if (run <= 100) {
                    tokens.push_back({int(run), 0, 0});
                    run = 0;
                } else if (run <= 255) {
                    tokens.push_back({105, uint32_t(run), 8});
                    run = 0;
                } else {
                    const size_t part = std::min<size_t>(run, 65535);
                    tokens.push_back({106, uint32_t(part), 16});
                    run -= part;
                }
            }
            continue;
        }
        // Values from -73 to 75 map to v + 180, so 5 becomes 185. Larger ones send their magnitude
        // after a symbol that also gives the sign: 200 is 101 with 8 bits, -300 is 104 with 300 in
        // 16 bits. Symbol 180 stays unused, as zeros are coded as runs.
        const int v = q[i++];
        if (v >= -73 && v <= 75)
            tokens.push_back({v + 180, 0, 0});
        else if (v > 0 && v <= 255)
            tokens.push_back({101, uint32_t(v), 8});
        else if (v < 0 && v >= -255)
            tokens.push_back({102, uint32_t(-v), 8});
        else if (v < 0)
            tokens.push_back({104, uint32_t(uint16_t(int16_t(-v))), 16});
        else
            tokens.push_back({103, uint32_t(uint16_t(int16_t(v))), 16});
    }
}

// Covers the subband without gaps or overlaps. An empty subband gets no blocks, and blockSize must
// be above zero or the regular loops would not advance.
std::vector<QNIGeomRect<int, true>> blockLayout(uint32_t w, uint32_t h, const QG2TestOptions& o) {
    std::vector<QNIGeomRect<int, true>> blocks;
    if (w == 0 || h == 0) return blocks;
    if (!o.irregular) {
        // Blocks on the right and bottom edges are cut to the subband: width 70 with size 32 gives
        // columns 0 to 31, 32 to 63 and 64 to 69.
        for (uint32_t y = 0; y < h; y += uint32_t(o.blockSize))
            for (uint32_t x = 0; x < w; x += uint32_t(o.blockSize))
                blocks.push_back({int(x), int(y), int(std::min(w, x + o.blockSize) - 1),
                                  int(std::min(h, y + o.blockSize) - 1)});
        return blocks;
    }
    static const int widths[] = {5, 11, 3, 17, 7};
    static const int heights[] = {9, 4, 13, 6, 2, 10};
    int column = 0;
    for (uint32_t x = 0; x < w; ++column) {
        const uint32_t bw = uint32_t(widths[column % 5]);
        // Each column starts at a different place in the list of heights: column 0 begins with 9,
        // 4, 13 and column 1 with 4, 13, 6. Block edges in neighbouring columns therefore do not
        // form plain rows.
        int rowIndex = column;
        for (uint32_t y = 0; y < h; ++rowIndex) {
            const uint32_t bh = uint32_t(heights[rowIndex % 6]);
            blocks.push_back(
                {int(x), int(y), int(std::min(w, x + bw) - 1), int(std::min(h, y + bh) - 1)});
            y += bh;
        }
        x += bw;
    }
    return blocks;
}

}  // namespace

// Inverts the decoder's matrix in code, so the two directions agree to double precision without
// rounded inverse coefficients.
void rgbToYIQ(double r, double g, double b, double& y, double& i, double& q) {
    // Inverse of the decoder's matrix rows (1, 1225/1296, 820/1296), (1, -125/432, -260/432),
    // (1, -475/432, 740/432).
    const double m[3][3] = {{1, 1225.0 / 1296, 820.0 / 1296},
                            {1, -125.0 / 432, -260.0 / 432},
                            {1, -475.0 / 432, 740.0 / 432}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
            // Taking the indices in cyclic order gives each cofactor its right sign without a
            // separate factor. Row and column trade places because the inverse uses the transposed
            // cofactors.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (a + 1) % 3, c1 = (a + 2) % 3;
            inv[a][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    // The first column of the matrix is all ones, so a grey pixel with r = g = b = v gives y = v
    // and i = q = 0, up to rounding.
    y = inv[0][0] * r + inv[0][1] * g + inv[0][2] * b;
    i = inv[1][0] * r + inv[1][1] * g + inv[1][2] * b;
    q = inv[2][0] * r + inv[2][1] * g + inv[2][2] * b;
}

// For c = 100, m = 40, y = 60, k = 20 the RGB triple is 195, 225, 215, which is then converted.
// The fourth plane holds the smallest of c, m and y, here 40, and not k itself.
void cmykToStored(double c, double m, double y, double k, double out[4]) {
    const double max = 255.0;
    const double r = max - (c + k) / 2, g = max - (m + k) / 2, b = max - (y + k) / 2;
    rgbToYIQ(r, g, b, out[0], out[1], out[2]);
    out[3] = std::min(c, std::min(m, y));
}

// Any band count other than 1 and 3 is treated as CMYK, so callers must pass 1, 3 or 4.
QNIColorSpace qg2TestColorSpace(uint32_t bands) {
    return bands == 1   ? QNIColorSpace::GRAYSCALE
           : bands == 3 ? QNIColorSpace::RGB
                        : QNIColorSpace::CMYK;
}

QG2TestImage makeTestImage(uint32_t width, uint32_t height, uint32_t bands, uint32_t seed) {
    QG2TestImage image;
    image.width = width;
    image.height = height;
    image.planes.assign(bands, std::vector<float>(size_t(width) * height));
    // The same seed and size give the same image on each run; the unsigned arithmetic wraps around
    // by definition.
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint32_t b = 0; b < bands; ++b)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                // The band number enters both frequencies, so the bands differ from each other and
                // the colour planes are not all flat.
                const double smooth = 128 + 90 * std::sin(0.07 * x * (b + 1) + 0.05 * y) *
                                                std::cos(0.04 * y - 0.03 * x * b);
                // The top byte is used because the low bits of such a generator repeat quickly. It
                // adds -10 to 10 to a smooth part between 38 and 218, so samples lie between 28
                // and 228 and the clamp only guards the range.
                const double noise = double(state >> 24) / 255.0 * 20 - 10;
                image.planes[b][size_t(y) * width + x] =
                    float(std::clamp(std::round(smooth + noise), 0.0, 255.0));
            }
    return image;
}

// Each plane must hold width times height samples, and the number of planes must be 1, 3 or 4. The
// result carries the file bytes, the low-pass planes of each level and the number of records.
QG2TestFile writeQG2(const QG2TestImage& image, const QG2TestOptions& o) {
    const uint32_t bands = uint32_t(image.planes.size());
    const uint32_t levels = o.levels;
    const uint32_t W = image.width, H = image.height;
    QG2TestFile file;

    // Stored planes: Y, Y I Q or Y I Q K.
    std::vector<Plane> stored(bands);
    for (auto& p : stored) {
        p.w = W;
        p.h = H;
        p.v.assign(size_t(W) * H, 0.0);
    }
    for (size_t n = 0; n < size_t(W) * H; ++n) {
        if (bands == 1) {
            stored[0].v[n] = image.planes[0][n];
        } else if (bands == 3) {
            rgbToYIQ(image.planes[0][n], image.planes[1][n], image.planes[2][n], stored[0].v[n],
                     stored[1].v[n], stored[2].v[n]);
        } else {
            double s[4];
            cmykToStored(image.planes[0][n], image.planes[1][n], image.planes[2][n],
                         image.planes[3][n], s);
            for (int b = 0; b < 4; ++b) stored[b].v[n] = s[b];
        }
    }

    // Subbands by file index: [index][band].
    const uint32_t numSubbands = 3 * levels + 1;
    std::vector<std::vector<Plane>> subbands(numSubbands, std::vector<Plane>(bands));
    std::vector<float> weights(numSubbands, 1.0f);
    // Entry k keeps the low-pass planes after k splits, before weighting and quantising; entry 0
    // is the stored image.
    file.lowPass.resize(levels + 1);
    file.lowPassWidth.resize(levels + 1);
    file.lowPassHeight.resize(levels + 1);
    std::vector<Plane> low = stored;
    float llWeight = 1.0f;
    // Runs one round more than there are levels, so that the last low-pass planes are recorded
    // before the loop ends.
    for (uint32_t s = 1; s <= levels + 1; ++s) {
        file.lowPassWidth[s - 1] = low[0].w;
        file.lowPassHeight[s - 1] = low[0].h;
        file.lowPass[s - 1].clear();
        for (auto& p : low) file.lowPass[s - 1].push_back(p.v);
        if (s == levels + 1) break;
        // The first split is the finest but goes last in the file: with 3 levels, s = 1 gives
        // group 3 and indices 7 to 9, and s = 3 gives group 1 and indices 1 to 3.
        const uint32_t group = levels - s + 1;
        // The product is rounded to float at every level and the rounded llWeight feeds the next
        // one, so errors build up step by step and not once at the end.
        const auto child = [&](double fx, double fy) {
            return float(fy * (fx * double(llWeight)));
        };
        weights[3 * (group - 1) + 1] = child(kInvK, kK);
        weights[3 * (group - 1) + 2] = child(kK, kInvK);
        weights[3 * (group - 1) + 3] = child(kInvK, kInvK);
        // Must come after the three detail weights, which are derived from the parent's weight.
        llWeight = child(kK, kK);
        for (uint32_t b = 0; b < bands; ++b) {
            Plane parts[4];
            analyse2D(low[b], parts);
            low[b] = parts[0];
            for (int k = 1; k < 4; ++k) subbands[3 * (group - 1) + k][b] = parts[k];
        }
    }
    weights[0] = llWeight;
    for (uint32_t b = 0; b < bands; ++b) subbands[0][b] = low[b];

    // A locked image: lock records in the metadata, band data under the content key.
    QNIMetadataDatabase metadata;
    Encryption contentKey;
    // A lock key takes precedence over the cipher in the options. contentKey is declared outside
    // the branch because cipher still points to it while the bands are written.
    Encryption* cipher = o.cipher;
    if (o.lockKey) {
        EncryptSupportSizeAwareBuffer<unsigned char> stored;
        OmbrixEncrypt::lock(metadata, KeyProvider::TYPE_PASSWORD);
        OmbrixEncrypt::insertKey(metadata, stored);
        contentKey.setKey(o.lockKey);
        OmbrixEncrypt::setVIDKey(contentKey, stored);
        OmbrixEncrypt::insertSignature(metadata, contentKey);
        cipher = &contentKey;
    }
    // The lock records live in the metadata, so a locked file gets a metadata part even when the
    // options ask for none.
    const bool withMetadata = o.metadata || o.lockKey;

    QNIODynamicMemStream stream;
    stream.initialize(4096, 1.6f);
    stream.open();
    // Written once here to take up its room and again at the end with the offsets filled in. Both
    // writes must have the same length, or the second would run into the data marker.
    QG2FileHeader header;
    header.setImage(bands, levels, W, H);
    if (o.virtualSupport) header.setVirtualSupport(o.support, o.virtualLevel);
    if (withMetadata) header.setMetadataOffset(1);  // placeholder, rewritten below
    header.write(stream);
    const uint8_t dataMarker[2] = {0xFF, 0xD3};
    stream.write(dataMarker, 2);

    std::vector<uint8_t> out;
    for (uint32_t index = 0; index < numSubbands; ++index) {
        const uint32_t sw = subbands[index][0].w, sh = subbands[index][0].h;
        const auto blocks = blockLayout(sw, sh, o);
        // Small images have subbands without samples; these get neither a header nor an offset.
        if (blocks.empty()) continue;
        const uint32_t subbandOffset = uint32_t(stream.tell());
        header.setSubbandOffset(index, subbandOffset);
        QG2SubbandHeader sub;
        sub.m_numBlocks = uint32_t(blocks.size());
        sub.m_dither[0] = o.ditherX;
        sub.m_dither[1] = o.ditherY;
        sub.write(stream);
        // Reserves one block header slot per block. The real headers are written into the slots
        // after the data of each block.
        QG2SubbandHeader::writeFakeBlocks(bands, sub.m_numBlocks, stream);

        // File coefficients: the analysis times the leaf weight, quantised over the subband.
        std::vector<std::vector<int16_t>> q(bands);
        std::vector<float> binWidths(bands, o.binWidth);
        const QNIGeomRect<int, true> whole{0, 0, int(sw) - 1, int(sh) - 1};
        for (uint32_t b = 0; b < bands; ++b) {
            std::vector<float> c(size_t(sw) * sh);
            for (size_t n = 0; n < c.size(); ++n)
                c[n] = float(subbands[index][b].v[n] * weights[index]);
            // Wide enough that every index fits 16 bits.
            float largest = 0;
            for (float v : c) largest = std::max(largest, std::fabs(v));
            // With a largest coefficient of 60000 a bin width of 0.5 would give indices near
            // 120000; the lower bound raises it to 2 and the indices stay near 30000, below the
            // limit of 32767.
            binWidths[b] = std::max(o.binWidth, largest / 30000.0f);
            q[b].resize(c.size());
            // Only the first band is dithered. Quantising over the whole subband ties the dither
            // to the position in the subband, so block borders do not shift the pattern.
            const uint8_t* dither = (o.dither && b == 0) ? sub.m_dither : nullptr;
            QG2ScalarQuantizer(whole, dither).encode(q[b].data(), c.data(), binWidths[b]);
        }
        for (size_t k = 0; k < blocks.size(); ++k) {
            const auto& br = blocks[k];
            QG2BlockHeader blockHeader(bands);
            blockHeader.setRect(br);
            const int bw = br.x1 - br.x0 + 1, bh = br.y1 - br.y0 + 1;
            // Rounds up, so a block 70 wide with records 32 wide has three columns of records, the
            // last one 6 wide.
            const int cols = (bw + o.recordWidth - 1) / o.recordWidth;
            const int rows = (bh + o.recordHeight - 1) / o.recordHeight;
            for (uint32_t b = 0; b < bands; ++b) {
                bool any = false;
                for (int y = br.y0; y <= br.y1 && !any; ++y)
                    for (int x = br.x0; x <= br.x1 && !any; ++x)
                        any = q[b][size_t(y) * sw + x] != 0;
                if (!any) continue;  // a band of zeros is left out of the block
                std::vector<std::vector<Token>> records;
                // The counts run over all records of this band in this block, which share one code
                // table.
                std::vector<uint64_t> counts(256, 0);
                for (int ry = 0; ry < rows; ++ry)
                    for (int rx = 0; rx < cols; ++rx) {
                        std::vector<int16_t> values;
                        const int x0 = br.x0 + rx * o.recordWidth, y0 = br.y0 + ry * o.recordHeight;
                        for (int y = y0; y <= std::min(br.y1, y0 + o.recordHeight - 1); ++y)
                            for (int x = x0; x <= std::min(br.x1, x0 + o.recordWidth - 1); ++x)
                                values.push_back(q[b][size_t(y) * sw + x]);
                        // The entry is added even if the record turns out to be all zeros, so
                        // record numbers keep matching positions in the block.
                        records.emplace_back();
                        tokenize(values, records.back());
                        for (const Token& t : records.back()) ++counts[size_t(t.symbol)];
                    }
                const std::vector<int> len = codeLengths(counts);
                // bits[l - 1] counts the codes of length l, and symbols lists them by length and
                // then by value. Symbols 0 and 180 are not produced, so at most 254 remain and
                // each count fits a byte.
                uint8_t bits[16] = {};
                std::vector<uint8_t> symbols;
                for (int l = 1; l <= 16; ++l)
                    for (int s = 0; s < 256; ++s)
                        if (len[s] == l) {
                            ++bits[l - 1];
                            symbols.push_back(uint8_t(s));
                        }
                // Canonical codes, as the decoder assigns them.
                std::map<int, std::pair<uint32_t, int>> codes;
                uint32_t code = 0;
                int size = 1;
                size_t si = 0;
                for (int l = 1; l <= 16; ++l) {
                    for (int c = 0; c < bits[l - 1]; ++c) {
                        // Moving to a longer length appends zero bits to the next free code.
                        // Lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111.
                        code <<= (l - size);
                        size = l;
                        codes[symbols[si++]] = {code++, l};
                    }
                }
                QG2BandData data;
                data.setHuffman(bits, symbols.data(), uint32_t(symbols.size()));
                data.setBinWidth(binWidths[b]);
                data.setRecords(o.recordWidth, o.recordHeight, uint32_t(records.size()));
                const uint32_t bandOffset = uint32_t(stream.tell());
                blockHeader.setDataOffset(b, bandOffset);
                // Records follow directly behind the band data, so the first offset needs its size
                // before it is written. getStoredSize() must equal what write() puts out, with or
                // without a cipher, or the record offsets miss their targets.
                uint32_t at = uint32_t(bandOffset + data.getStoredSize());
                std::vector<std::vector<uint8_t>> encoded;
                for (size_t r = 0; r < records.size(); ++r) {
                    BitWriter w;
                    for (const Token& t : records[r]) {
                        const auto& c = codes[t.symbol];
                        w.put(c.first, c.second);
                        if (t.rawBits) w.put(t.raw, t.rawBits);
                    }
                    w.finish();
                    // Each record starts with its own marker, and its offset points at the marker.
                    // An all-zero record consists of these two bytes alone.
                    std::vector<uint8_t> rec = {0xFF, 0xA3};
                    rec.insert(rec.end(), w.bytes.begin(), w.bytes.end());
                    data.setRecordOffset(uint32_t(r), at);
                    at += uint32_t(rec.size());
                    encoded.push_back(std::move(rec));
                    ++file.numRecords;
                }
                // The band data contains the record offsets, so it can be written only once all
                // records are encoded. The cipher is passed to this call alone; the record bytes
                // go out as they are.
                data.write(stream, cipher);
                for (const auto& rec : encoded) stream.write(rec.data(), uint32_t(rec.size()));
            }
            const int64_t end = stream.tell();
            // Goes back to the slot reserved for block k, now that the data offsets of its bands
            // are known, and then returns to the end so the next block is appended.
            stream.seek(subbandOffset + QG2SubbandHeader::getBlockOffset(bands, k),
                        QN_IO_SEEK_DIR_BEG);
            blockHeader.write(stream);
            stream.seek(end, QN_IO_SEEK_DIR_BEG);
        }
    }
    if (withMetadata) {
        // The offset points at the marker in front of the metadata and replaces the placeholder.
        header.setMetadataOffset(uint32_t(stream.tell()));
        const uint8_t marker[2] = {0xFF, 0xD1};
        stream.write(marker, 2);
        QNIMetadataClassicalWriter(metadata, QNIMetadataClassicalWriter::FLAG_END_WORD, stream)
            .write();
    }
    const uint8_t tail[2] = {0xFF, 0xD9};
    stream.write(tail, 2);
    // The subband and metadata offsets are complete only now, so the header at the start is
    // overwritten last.
    stream.seek(0, QN_IO_SEEK_DIR_BEG);
    header.write(stream);
    // Copies the bytes out, since the stream and its buffer end with this function.
    file.bytes.assign(stream.getBuffer(), stream.getBuffer() + stream.getLength());
    return file;
}

// A failure at any stage returns at once with its status; planes filled up to then remain in the
// result. The level is narrowed to 8 bits for the decoder.
QG2TestDecoded decodeQG2(const std::vector<uint8_t>& bytes, int level,
                         const QNIGeomRect<int, true>& rect, uint32_t stripHeight, bool cache,
                         QNIDataType type, bool dithered, Encryption* cipher) {
    QG2TestDecoded result;
    QNIOMemStream stream;
    stream.initialize(const_cast<uint8_t*>(bytes.data()), bytes.size());
    stream.open();
    QG2FileDBInfo info(&stream, cipher, dithered, false, cache);
    if ((result.status = info.init())) return result;
    QG2DBInfo* database = &info;
    QG2Decoder decoder(database, nullptr);
    decoder.initialize();
    if ((result.status = decoder.begin(rect, int8_t(level), stripHeight))) return result;
    const auto& clipped = decoder.getClippedRect();
    const uint32_t bands = info.getNumBands();
    result.strips = decoder.getNumStrips();
    // A clipped rectangle without samples leaves width and height at 0, so the planes are empty.
    if (clipped.x1 >= clipped.x0) {
        result.width = uint32_t(clipped.x1 - clipped.x0 + 1);
        result.height = uint32_t(clipped.y1 - clipped.y0 + 1);
    }
    result.planes.assign(bands, std::vector<float>(size_t(result.width) * result.height));
    const QNIPixel pixel(qg2TestColorSpace(bands), uint16_t(bands), type);
    for (uint32_t s = 0; s < decoder.getNumStrips(); ++s) {
        const auto strip = decoder.getStripRect(s);
        const uint32_t rows = uint32_t(strip.y1 - strip.y0 + 1);
        // The buffer has the full strip height even for a shorter last strip; only the rows that
        // belong to the strip are copied out.
        QNISceneBuffer buffer(pixel, result.width, stripHeight);
        if ((result.status = decoder.decodeStrip(buffer))) return result;
        for (uint32_t b = 0; b < bands; ++b)
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < result.width; ++c) {
                    const void* data = buffer.getBandData(uint16_t(b));
                    // The row step comes from the buffer and not from the image width, as a buffer
                    // row may be longer than the part in use.
                    const size_t i = size_t(r) * buffer.getTotalNumCols() + c;
                    float v = type == QNIDataType::FLOAT32 ? static_cast<const float*>(data)[i]
                              : type == QNIDataType::UINT16
                                  ? float(static_cast<const uint16_t*>(data)[i])
                                  : float(static_cast<const uint8_t*>(data)[i]);
                    // Rows are placed relative to the clipped rectangle: with its top at 10, a
                    // strip starting at 26 begins in row 16 of the result.
                    result.planes[b][size_t(strip.y0 - clipped.y0 + r) * result.width + c] = v;
                }
    }
    // The counters are read before end() closes the run, whose status becomes the final result.
    result.starts = decoder.getRestartList().getNumStarts();
    result.resumes = decoder.getRestartList().getNumResumes();
    result.status = decoder.end();
    return result;
}

}  // namespace Quenlo
