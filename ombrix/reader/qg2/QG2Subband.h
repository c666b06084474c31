#pragma once

#include <cstdint>
#include <vector>

#include "Array2D.h"
#include "QNIGeomRect.h"

namespace Quenlo {

class QG2DBInfo;
class QG2HuffmanCache;
class QG2RestartList;
class QNIInterruptDelegate;

// A node of the 9/7 synthesis tree: the part of one level's signal that a decode needs. Leaves
// map onto the file's subbands and are filled with dequantised coefficients; synthesis merges
// each node's four children (LL, HL, LH, HH) into it, bottom-up. Failures are thrown.
class QG2Subband : public Array2D<float> {
public:
    using Rect = QNIGeomRect<int, true>;

    // Lifting constants of the inverse transform, in the order the steps run.
    static constexpr float Lift1 = -0.44350684f;
    static constexpr float Lift2 = -0.88291109f;
    static constexpr float Lift3 = 0.052980117f;
    static constexpr float Lift4 = 1.5861344f;
    static constexpr double K = 1.1496044397354126;
    static constexpr double InvK = 0.8698644206960049;
    static constexpr double K2 = 1.3215904235839844;
    static constexpr float K2f = 1.3215904f;
    static constexpr double LevelGain = 1.5133281569763917;

    // A node and its whole subtree; depth is the node's level (negative when enlarged).
    QG2Subband(int32_t width, int32_t height, int32_t bands, int32_t levels, int32_t depth,
               const Rect& rect, QG2Subband* parent, int xHigh, int yHigh);
    ~QG2Subband() override;

    static QG2Subband* subband_init(const QG2DBInfo& database, const Rect& rect, int level);
    // decoders, when given, keeps the code-table decoders for later strips.
    void input_data(const QG2DBInfo& database, int level, QG2RestartList& restarts,
                    QNIInterruptDelegate* interrupt, QG2HuffmanCache* decoders = nullptr);
    void extract_coef(const QG2DBInfo& database, int level, QG2RestartList& restarts,
                      QNIInterruptDelegate* interrupt, QG2HuffmanCache* decoders = nullptr);
    // previous, when given, is the same node of the last strip's synthesized tree: the rows it
    // shares with this one are copied rather than lifted again. Merged nodes keep their planes
    // (and their merged children) for that; leaves give theirs up.
    void synthesize(QNIInterruptDelegate* interrupt, const QG2Subband* previous = nullptr);
    void merge(QNIInterruptDelegate* interrupt, const QG2Subband* previous = nullptr);

    // Outputs x[a0..a1] of the inverse lifting of the interleaved signal of nLow low-pass and
    // nHigh high-pass samples. low and high point at the first samples of the child supports of
    // [a0, a1]; lowCount and highCount (when not negative) bound what may be read.
    static void us_conv(float* out, int a0, int a1, const float* low, const float* high, int stride,
                        int nLow, int nHigh, int lowCount = -1, int highCount = -1);
    // us_conv down the columns of `width`-wide rows at once: out gets rows a0..a1, low and high
    // hold the rows of the child supports, all rows `width` apart. The same values as us_conv
    // of each column, over contiguous rows.
    static void us_conv_rows(float* out, int a0, int a1, const float* low, const float* high,
                             int width, int nLow, int nHigh, int lowCount, int highCount);

    // Per node the coefficients both trees hold (a's values); null when nothing is shared.
    static QG2Subband* intersect(const QG2Subband* a, const QG2Subband* b, QG2Subband* parent);
    // Per node the rows of a below b, without values.
    static QG2Subband* difference(const QG2Subband* a, const QG2Subband* b, QG2Subband* parent);
    // Moves every leaf's rows of src into this tree; rows src decoded in place stay where they are.
    void copy(QG2Subband& src);
    // Gives every leaf of rest (rows of this tree's leaves, as difference makes them) this tree's
    // planes at its rows to decode into, so copying rest back moves nothing. shared, when given,
    // is the tree whose rows will be copied in above rest's.
    void lend(QG2Subband& rest, const QG2Subband* shared = nullptr);

    bool isLeaf() const { return m_children[0][0] == nullptr; }
    bool isEmpty() const { return m_rect.x1 < m_rect.x0 || m_rect.y1 < m_rect.y0; }
    QG2Subband* getChild(int x, int y) const { return m_children[x][y]; }
    QG2Subband* getParent() const { return m_parent; }
    const Rect& getRect() const { return m_rect; }
    int32_t getLeafIndex() const { return m_leafIndex; }
    int32_t getFullWidth() const { return m_fullWidth; }
    int32_t getFullHeight() const { return m_fullHeight; }
    float getWeight() const { return m_weight; }
    const QG2Subband* getDeepestLL() const;
    int32_t countLeaves() const;

private:
    // us_conv_rows into `signal`: returns where row a0 of the output starts there.
    static const float* liftColumns(std::vector<float>& signal, int a0, int a1, const float* low,
                                    const float* high, int width, int nLow, int nHigh, int lowCount,
                                    int highCount);
    // A node with the attributes of `shape` but another rectangle and no children.
    QG2Subband(const QG2Subband& shape, const Rect& rect, QG2Subband* parent);
    // Zeroes the values of the band outside the written rectangles (each inside the leaf).
    void zeroUncovered(int32_t band, const std::vector<Rect>& written);
    void numberLeaves(int32_t& next);
    void deleteChildren();
    void forEachLeaf(void (*fn)(QG2Subband&, void*), void* context);

    int32_t m_leafIndex = -1;
    int32_t m_fullWidth = 0;
    int32_t m_fullHeight = 0;
    float m_weight = 1.0f;
    Rect m_rect;
    QG2Subband* m_children[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    QG2Subband* m_parent;
};

}  // namespace Quenlo
