/*
 * Checks a recursive mutex and the scoped monitor that locks it through a pointer. The owner can
 * always lock again, so whether the mutex is held can only be seen from another thread, and each
 * probe here starts one and joins it before reading the result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "QNUtilMutex.h"
#include "QNUtilMutexMonitor.h"

namespace qnutilmutextest {

using namespace Quenlo;

namespace {

QNStatus tryLockElsewhere(QNUtilMutex& mutex) {
    QNStatus status = QN_STS_FAILURE;
    std::thread([&] {
        status = mutex.tryLock();
        // A successful probe gives the mutex back, so it leaves the lock count as it found it.
        if (status == QN_STS_SUCCESS) mutex.unlock();
    }).join();
    return status;
}

}  // namespace

TEST(QNUtilMutex, IsRecursive) {
    QNUtilMutex mutex;
    EXPECT_EQ(mutex.lock(), QN_STS_SUCCESS);
    EXPECT_EQ(mutex.lock(), QN_STS_SUCCESS);
    EXPECT_EQ(mutex.tryLock(), QN_STS_SUCCESS);  // the owner may take it again
    EXPECT_EQ(tryLockElsewhere(mutex), QN_STS_UTIL_MUTEX_LOCK_ERROR);
    EXPECT_EQ(mutex.unlock(), QN_STS_SUCCESS);
    EXPECT_EQ(mutex.unlock(), QN_STS_SUCCESS);
    // Three locks less two unlocks leave one level, so other threads are still shut out.
    EXPECT_EQ(tryLockElsewhere(mutex), QN_STS_UTIL_MUTEX_LOCK_ERROR);
    EXPECT_EQ(mutex.unlock(), QN_STS_SUCCESS);
    EXPECT_EQ(tryLockElsewhere(mutex), QN_STS_SUCCESS);  // free again
}

TEST(QNUtilMutex, UnlockWithoutOwnershipFails) {
    QNUtilMutex mutex;
    // A refused unlock is reported as a status.
    EXPECT_EQ(mutex.unlock(), QN_STS_UTIL_MUTEX_UNLOCK_ERROR);
}

TEST(QNUtilMutexMonitor, HoldsTheMutexForItsScope) {
    QNUtilMutex mutex;
    bool heldInside = false;
    {
        QNUtilMutexMonitor monitor(&mutex);
        std::thread([&] { heldInside = mutex.tryLock() != QN_STS_SUCCESS; }).join();
    }
    bool freeAfter = false;
    std::thread([&] {
        freeAfter = mutex.tryLock() == QN_STS_SUCCESS;
        if (freeAfter) mutex.unlock();
    }).join();
    EXPECT_TRUE(heldInside);
    EXPECT_TRUE(freeAfter);
    QNUtilMutexMonitor none(nullptr);  // holds nothing
}

}  // namespace qnutilmutextest
