/*
 * Counts plug-in instances per factory, under one mutex. The key is the UUID's bytes, so separate
 * UUID objects with equal bytes share an entry.
 */
#include <map>
#include <mutex>

#include "QNCFObjects.h"

namespace {

std::mutex registryMutex;

std::map<std::array<uint8_t, 16>, QNCFPlugInCounts>& registry() {
    // Never freed, so the map outlives the destruction of other statics.
    static auto* counts = new std::map<std::array<uint8_t, 16>, QNCFPlugInCounts>;
    return *counts;
}

}  // namespace

extern "C" {

void CFPlugInAddInstanceForFactory(CFUUIDRef factory) {
    auto* u = qnCFAs<QNCFUUID>(factory, QNCFUUIDType);
    if (!u) return;
    std::lock_guard<std::mutex> lock(registryMutex);
    QNCFPlugInCounts& c = registry()[u->bytes];
    ++c.instances;
    ++c.added;
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factory) {
    auto* u = qnCFAs<QNCFUUID>(factory, QNCFUUIDType);
    if (!u) return;
    std::lock_guard<std::mutex> lock(registryMutex);
    QNCFPlugInCounts& c = registry()[u->bytes];
    --c.instances;
    ++c.removed;
}

QNCFPlugInCounts QNCFPlugInCountsForFactory(CFUUIDRef factory) {
    auto* u = qnCFAs<QNCFUUID>(factory, QNCFUUIDType);
    if (!u) return {0, 0, 0};
    std::lock_guard<std::mutex> lock(registryMutex);
    // Uses find rather than the subscript, so asking about an unknown factory adds no entry.
    auto it = registry().find(u->bytes);
    return it == registry().end() ? QNCFPlugInCounts{0, 0, 0} : it->second;
}

}  // extern "C"
