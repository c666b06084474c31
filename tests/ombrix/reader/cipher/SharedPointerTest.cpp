#include <gtest/gtest.h>

#include "EncryptSupportSizeAwareBuffer.h"
#include "QNUtilSmartPointer.h"

using namespace Quenlo;

namespace {

struct Base {
    virtual ~Base() = default;
};
struct Counted : Base {
    explicit Counted(int& alive) : alive(alive) { ++alive; }
    ~Counted() override { --alive; }
    int& alive;
};

}  // namespace

TEST(SharedPointer, CountsCopiesAndFreesWithTheLast) {
    int alive = 0;
    {
        QNUtilSmartPointer<Counted, false> a(new Counted(alive));
        EXPECT_EQ(a.getCount(), 1);
        QNUtilSmartPointer<Base, false> b(a);  // derived to base shares the count
        EXPECT_EQ(a.getCount(), 2);
        QNUtilSmartPointer<Counted, false> c;
        c = a;
        c = a;  // the same object again: no change
        EXPECT_EQ(a.getCount(), 3);
        c = c.get();  // assigning the held pointer changes nothing
        EXPECT_EQ(a.getCount(), 3);
        a.reset();
        c.reset();
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(b.getCount(), 1);
        b = static_cast<Base*>(new Counted(alive));  // releases the old object, count 1
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(b.getCount(), 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(SharedPointer, KeyBuffersShareAndKnowTheirSize) {
    EncryptSupportSizeAwareBuffer<unsigned char> a;
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.allocate(0), nullptr);
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_NE(a.assign(bytes, 3), nullptr);
    EXPECT_EQ(a.getSize(), 3u);
    EncryptSupportSizeAwareBuffer<unsigned char> b = a;
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(b[2], 3);
    a.allocate(5);  // a new zeroed array; b keeps the old one
    EXPECT_EQ(a.getSize(), 5u);
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(b[0], 1);
    b.release();
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(b.getSize(), 0u);
}
