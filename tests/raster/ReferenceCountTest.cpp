/*
 * Pins down the ownership rules of counted objects: a new object starts with one reference, a
 * handle adds its own, and the last release destroys the object.
 */
#include <gtest/gtest.h>

#include "QNIReferenceCountedObject.h"
#include "RC.h"

namespace referencecounttest {

using namespace Quenlo;

namespace {

struct Counted : QNIReferenceCountedObject {
    explicit Counted(int& destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++m_destroyed; }
    int& m_destroyed;
};

}  // namespace

TEST(ReferenceCount, OneReleaseDestroysANewObject) {
    int destroyed = 0;
    Counted* object = new Counted(destroyed);
    // The count runs 1, 2, 1, 0, and the destructor runs at 0.
    object->retain();
    object->release();
    EXPECT_EQ(destroyed, 0);
    object->release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ReferenceCount, HandleIdiom) {
    int destroyed = 0;
    {
        RC<Counted> handle;
        Counted* created = new Counted(destroyed);
        handle = created;
        created->release();
        handle = handle.get();  // self-assignment retains before releasing
        EXPECT_EQ(destroyed, 0);
        RC<Counted> copy = handle;
        handle.reset();
        EXPECT_EQ(destroyed, 0);
        // A handle to the base type shares the same count, so it alone keeps the object alive
        // until the block ends.
        RC<QNIReferenceCountedObject> base = copy;
        copy.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    RC<Counted> empty;  // destroying an empty handle does nothing
}

}  // namespace referencecounttest
