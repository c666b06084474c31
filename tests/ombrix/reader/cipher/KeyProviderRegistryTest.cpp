/*
 * Tests a static registry that holds one provider per lock type, using reference counts and
 * identity comparison to see what it keeps. The single-threaded tests cover adding, replacing,
 * removing and null handles; the last one lets several threads compete for the same slot. Because
 * the registry outlives each test, a provider left behind would break the empty-slot checks of
 * another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KeyProviderGeneric.h"
#include "KeyProviderPwdBuf.h"
#include "KeyProviderRegistry.h"
#include "QNStatus.h"

using namespace Quenlo;

namespace {

using Provider = KeyProviderRegistry::Provider;

// The returned handle owns the new provider and is its only reference until the registry adds one.
Provider password(const char* text) {
    auto* p = new KeyProviderPwdBuf;
    p->setPwd(text);
    return Provider(p);
}

// Each test leaves the registry as it found it: empty for the types it used.
void clear(const Provider& p) { KeyProviderRegistry::remove(p); }

}  // namespace

TEST(KeyProviderRegistry, AddReplaceAndRemoveByIdentity) {
    const Provider first = password("one"), second = password("two");
    EXPECT_TRUE(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD).isNull());
    KeyProviderRegistry::add(first);
    EXPECT_EQ(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD), first);
    EXPECT_EQ(first.getCount(), 2);  // ours and the registry's

    // Both providers have the password type, so a removal that went by type would wrongly take out
    // the first.
    KeyProviderRegistry::remove(second);  // not the registered one: nothing changes
    EXPECT_EQ(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD), first);
    KeyProviderRegistry::add(second);  // replaces, releasing the first
    EXPECT_EQ(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD), second);
    EXPECT_EQ(first.getCount(), 1);

    // A different lock type gets its own slot and leaves the password provider alone.
    const Provider other(new KeyProviderGeneric("k", KeyProvider::TYPE_NONE));
    KeyProviderRegistry::add(other);
    EXPECT_EQ(KeyProviderRegistry::get(KeyProvider::TYPE_NONE), other);
    EXPECT_EQ(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD), second);
    clear(other);
    clear(second);
    EXPECT_TRUE(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD).isNull());
    EXPECT_TRUE(KeyProviderRegistry::get(KeyProvider::TYPE_NONE).isNull());
}

TEST(KeyProviderRegistry, NullProvidersThrow3001) {
    // add and remove have the same signature, so one loop can call both through a pointer.
    for (auto op : {&KeyProviderRegistry::add, &KeyProviderRegistry::remove}) {
        try {
            op(Provider());
            // Without this, a call that returned normally would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, QN_STS_UTIL_NULLPTR);
        }
    }
}

// Adds, removes and lookups from several threads; every lookup sees a whole provider or none.
TEST(KeyProviderRegistry, ConcurrentUse) {
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Provider p = password(t % 2 ? "odd" : "even");
                KeyProviderRegistry::add(p);
                const Provider got = KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD);
                // A lookup may find nothing although this thread has just added: another thread
                // can replace the provider and remove its own before get runs.
                if (got && !got->getKey(KeyProvider::DIR_UNLOCK).empty()) ++seen;
                KeyProviderRegistry::remove(p);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The number of hits depends on scheduling, so only one is required.
    EXPECT_GT(seen.load(), 0);
    // Each thread removes what it added unless it was already replaced, so the last provider added
    // is also taken out.
    EXPECT_TRUE(KeyProviderRegistry::get(KeyProvider::TYPE_PASSWORD).isNull());
}
