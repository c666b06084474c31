// Insertion of 100,000 tile boxes into the memory R*-tree, and query latency of the memory tree
// and of the disk tree opened on the saved tree (in a memory stream and in a file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QNIDiskRStarTree.h"
#include "QNIMemoryRStarTree.h"
#include "QNIODynamicMemStream.h"
#include "QNIOFileStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

using Box = QNIGeomBBox<double>;

// The count stays below kGrid * kGrid = 100,489, which lets tiles() give each box a cell of its
// own; 489 cells stay empty.
constexpr int kTiles = 100000;
constexpr int kGrid = 317;  // tiles per row: 317 x 317 > 100,000

// Unit tiles of a mosaic grid, a little overlapped, in a scrambled order.
const std::vector<Box>& tiles() {
    static const std::vector<Box> boxes = [] {
        std::vector<Box> b;
        b.reserve(kTiles);
        for (int i = 0; i < kTiles; ++i) {
            // 7919 shares no factor with 317, so multiplying by it modulo 317 * 317 permutes the
            // cells, and different i give different cells. For i = 1 the cell is 7919, which is
            // column 311 of row 24.
            const int cell = int((uint64_t(i) * 7919u) % (uint64_t(kGrid) * kGrid));
            const double x = cell % kGrid, y = cell / kGrid;
            b.push_back({x, y, x + 1.05, y + 1.05});
        }
        return b;
    }();
    return boxes;
}

// Query windows of about 3 x 3 tiles and points spread over the mosaic.
struct Queries {
    // Both lists have the same length. runQueries relies on this when it wraps its index by
    // windows.size() for points too.
    std::vector<Box> windows;
    std::vector<QNIGeomPoint<double>> points;
};
const Queries& queries() {
    static const Queries q = [] {
        Queries out;
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            // The top 24 bits over 2^24 give a fraction in [0, 1), scaled to [0, 313). A window
            // reaches 3 further, so it ends below 316 and stays inside the grid.
            return double(seed >> 8) / double(1u << 24) * (kGrid - 4);
        };
        for (int i = 0; i < 1024; ++i) {
            const double x = next(), y = next();
            out.windows.push_back({x, y, x + 3, y + 3});
            // Braced initialisers are evaluated left to right, so x is drawn before y and the
            // points are the same on each run.
            out.points.push_back({next(), next()});
        }
        return out;
    }();
    return q;
}

// Uses the index in tiles() as the id of each box. BM_MemoryInsert100k ends its tree with
// release(), while memoryTree() keeps one for the whole process.
QNIMemoryRStarTree* buildTree() {
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    for (int i = 0; i < kTiles; ++i) tree->insert(tiles()[i], unsigned(i));
    return tree;
}

QNIMemoryRStarTree& memoryTree() {
    static QNIMemoryRStarTree* tree = buildTree();
    return *tree;
}

const std::vector<uint8_t>& savedTree() {
    static const std::vector<uint8_t> bytes = [] {
        QNIODynamicMemStream stream;
        stream.initialize(1 << 20, 2.0f);
        stream.open();
        memoryTree().save(stream);
        // Copies the bytes out, because the stream is gone once the lambda returns.
        return std::vector<uint8_t>(stream.getBuffer(), stream.getBuffer() + stream.getLength());
    }();
    return bytes;
}

void BM_MemoryInsert100k(benchmark::State& state) {
    for (auto _ : state) {
        QNIMemoryRStarTree* tree = buildTree();
        benchmark::DoNotOptimize(tree->getCount());
        // Tearing the tree down is kept out of the measured time, so the figure covers building
        // alone.
        state.PauseTiming();
        tree->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTiles);
}

// One query: every id the walk returns. Items are queries.
template <bool Point>
void runQueries(benchmark::State& state, const QNIRStarTree& tree) {
    // Made once and rewound for each query, so its creation is not timed. It belongs to this
    // function, which deletes it before runDiskQueries releases the tree.
    QNIRStarTree::Iterator* it = tree.createIterator();
    const Queries& q = queries();
    size_t i = 0;
    int64_t hits = 0;
    unsigned id;
    Box box;
    for (auto _ : state) {
        it->rewind();
        // Decided at compile time, so the timed loop carries no branch on the kind of query.
        if constexpr (Point) {
            while (it->next(q.points[i], id, box)) ++hits;
        } else {
            while (it->next(q.windows[i], id, box)) ++hits;
        }
        i = (i + 1) % q.windows.size();
    }
    delete it;
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hits/query"] = double(hits) / double(state.iterations());
}

// A disk tree over the stream, queried with windows (range 0) or points (range 1).
void runDiskQueries(benchmark::State& state, QNIOStreamInf& stream, long long size) {
    QNIDiskRStarTree* tree = QNIDiskRStarTree::create();
    if (tree->init(stream, size) != 0) state.SkipWithError("init failed");
    if (state.range(0) == 0) {
        runQueries<false>(state, *tree);
    } else {
        runQueries<true>(state, *tree);
    }
    tree->release();
}

void BM_MemoryQueryBox(benchmark::State& state) { runQueries<false>(state, memoryTree()); }
void BM_MemoryQueryPoint(benchmark::State& state) { runQueries<true>(state, memoryTree()); }

void BM_DiskQueryMemStream(benchmark::State& state) {
    // Declared before the stream that reads it, so the buffer outlives the stream.
    std::vector<uint8_t> bytes = savedTree();
    QNIOMemStream stream;
    stream.initialize(bytes.data(), bytes.size());
    stream.open();
    runDiskQueries(state, stream, (long long)bytes.size());
}

void BM_DiskQueryFile(benchmark::State& state) {
    const std::string path = "/tmp/bench_rstar_tree_" + std::to_string(getpid()) + ".qrt";
    const std::vector<uint8_t>& bytes = savedTree();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    {
        // The inner scope ends the stream before the file is removed.
        QNIOFileStream stream;
        stream.initialize(path.c_str(), "rb");
        stream.open();
        runDiskQueries(state, stream, (long long)bytes.size());
    }
    std::remove(path.c_str());
}

void BM_Save(benchmark::State& state) {
    // Builds the shared tree before the timer starts; otherwise the first iteration could include
    // 100,000 insertions.
    memoryTree();
    for (auto _ : state) {
        QNIODynamicMemStream stream;
        stream.initialize(1 << 20, 2.0f);
        stream.open();
        memoryTree().save(stream);
        benchmark::DoNotOptimize(stream.getLength());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(savedTree().size()));
}

void BM_Load(benchmark::State& state) {
    std::vector<uint8_t> bytes = savedTree();
    QNIMemoryRStarTree* tree = QNIMemoryRStarTree::create();
    for (auto _ : state) {
        QNIOMemStream stream;
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        // From the second iteration on, load() runs on a tree that already holds the previous
        // load, so the figure includes whatever it does with the old content.
        tree->load(stream);
        benchmark::DoNotOptimize(tree->getCount());
    }
    tree->release();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(BM_MemoryInsert100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryQueryBox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryQueryPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskQueryMemStream)->ArgName("point")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskQueryFile)->ArgName("point")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
