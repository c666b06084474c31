/*
 * Keeps one provider per lock type in a single map guarded by a mutex. Adding and removing ask the
 * provider for its type and then change the map under the lock. A lookup hands out a shared
 * reference, so a decoding thread can go on using a provider that has since been replaced or
 * removed.
 */
#include "KeyProviderRegistry.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace Quenlo {

namespace {

struct RegistryState {
    std::mutex mutex;
    std::map<KeyProvider::LOCK_TYPE, KeyProviderRegistry::Provider> providers;
};

// Made on first use and never destroyed, so delegates that go away during the process's exit
// still find it.
RegistryState& state() {
    static RegistryState* registry = [] {
        RegistryState* made = new (std::nothrow) RegistryState;
        // Throwing leaves the static uninitialised, so the next call tries the allocation again.
        if (!made) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        return made;
    }();
    return *registry;
}

}  // namespace

void KeyProviderRegistry::add(const Provider& provider) {
    if (!provider) throw QNUtilException(QN_STS_UTIL_NULLPTR);
    RegistryState& registry = state();
    // Asked before the lock is taken, so the provider's own virtual code does not run while the
    // mutex is held.
    const KeyProvider::LOCK_TYPE type = provider->getLockType();
    Provider replaced;  // released after the lock, since releasing may delete a provider
    {
        std::lock_guard<std::mutex> hold(registry.mutex);
        try {
            Provider& slot = registry.providers[type];
            // For a new type the slot was just created empty, and there is nothing to release
            // later.
            replaced = std::move(slot);
            slot = provider;
        } catch (const std::bad_alloc&) {
            throw QNUtilException(QN_STS_OUT_OF_MEMORY);
        }
    }
}

void KeyProviderRegistry::remove(const Provider& provider) {
    if (!provider) throw QNUtilException(QN_STS_UTIL_NULLPTR);
    RegistryState& registry = state();
    const KeyProvider::LOCK_TYPE type = provider->getLockType();
    // Declared outside the locked block for the same reason as the replaced handle in add.
    Provider removed;
    {
        std::lock_guard<std::mutex> hold(registry.mutex);
        auto it = registry.providers.find(type);
        // If B was added over A under the same type, removing A finds B here and leaves it
        // registered.
        if (it == registry.providers.end() || !(it->second == provider)) return;
        removed = std::move(it->second);
        registry.providers.erase(it);
    }
}

KeyProviderRegistry::Provider KeyProviderRegistry::get(KeyProvider::LOCK_TYPE type) {
    RegistryState& registry = state();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.providers.find(type);
    return it == registry.providers.end() ? Provider() : it->second;
}

}  // namespace Quenlo
