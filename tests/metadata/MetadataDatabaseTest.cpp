/*
 * Checks the record database by itself, without any stream: unique names, record order, copying,
 * lookup by name or tag, and sorting. Records keep the order in which they were added until `sort`
 * is called, and most tests observe this through `names`. Expected failures are checked together
 * with the state they leave behind, so a call that fails after changing something is noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNIMetadataDatabase.h"
#include "QNIMetadataStatus.h"

namespace metadatadatabasetest {

using namespace Quenlo;

namespace {

// Passes the address of the parameter `v`, which is gone once the function returns. The tests that
// read the value later therefore depend on the record holding its own copy.
QNIMetadataRecord u16(const char* name, uint16_t v) {
    return QNIMetadataRecord(name, QNI_METADATA_UINT16, &v);
}

// Lists names in index order, so comparing the result checks content and order at once.
std::vector<std::string> names(const QNIMetadataDatabase& db) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < db.getIndexCount(); ++i) {
        const QNIMetadataRecord* r = nullptr;
        EXPECT_EQ(db.getDataByIndex(i, r), QN_STS_SUCCESS);
        out.push_back(r->getTagName());
    }
    return out;
}

uint16_t valueOf(const QNIMetadataDatabase& db, const char* name) {
    const QNIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.get(name, r), QN_STS_SUCCESS);
    // The expectation above does not stop the test, so a missing record yields 0 instead of a null
    // dereference.
    return r ? *static_cast<const uint16_t*>(r->getScalarData()) : 0;
}

}  // namespace

TEST(MetadataDatabase, DuplicateAddKeepsTheFirst) {
    QNIMetadataDatabase db;
    EXPECT_EQ(db.add(u16("A", 1)), QN_STS_SUCCESS);
    EXPECT_EQ(db.add(u16("A", 2)), QN_STS_METADATA_DUPLICATE_TAG);
    EXPECT_EQ(db.getIndexCount(), 1u);
    EXPECT_EQ(valueOf(db, "A"), 1);
}

TEST(MetadataDatabase, AddDatabaseIsAllOrNothing) {
    QNIMetadataDatabase db, other;
    db.add(u16("Z", 1));
    other.add(u16("B", 2));
    other.add(u16("A", 3));
    // "B" and "A" come first and would fit, so adding record by record without checking beforehand
    // would leave them in `db`.
    other.add(u16("Z", 4));  // the clash is the last record
    EXPECT_EQ(db.add(other), QN_STS_METADATA_DUPLICATE_TAG);
    EXPECT_EQ(names(db), std::vector<std::string>{"Z"});

    QNIMetadataDatabase empty;
    EXPECT_EQ(other.remove("Z"), QN_STS_SUCCESS);
    EXPECT_EQ(empty.add(other), QN_STS_SUCCESS);
    // The order of the source is kept, not sorted.
    EXPECT_EQ(names(empty), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(db.add(QNIMetadataDatabase()), QN_STS_SUCCESS);
    // Adding a database to itself clashes on its own names, since `db` still holds "Z".
    EXPECT_EQ(db.add(db), QN_STS_METADATA_DUPLICATE_TAG);
}

TEST(MetadataDatabase, CopiesAreDeepAndIndependent) {
    QNIMetadataDatabase db;
    db.add(u16("B", 2));
    db.add(u16("A", 1));
    QNIMetadataDatabase copy(db);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"B", "A"}));
    // Emptying the source shows that the copy does not share records with it.
    db.removeAll();
    EXPECT_EQ(valueOf(copy, "A"), 1);
    EXPECT_EQ(QNIMetadataDatabase(QNIMetadataDatabase()).getIndexCount(), 0u);

    QNIMetadataDatabase assigned;
    // Must vanish: assignment replaces the content and does not merge.
    assigned.add(u16("Q", 9));
    assigned = copy;
    EXPECT_EQ(names(assigned), (std::vector<std::string>{"B", "A"}));
    QNIMetadataDatabase moved(std::move(assigned));
    EXPECT_EQ(moved.getIndexCount(), 2u);
}

TEST(MetadataDatabase, MissingNamesAndIndexes) {
    QNIMetadataDatabase db;
    db.add(u16("A", 1));
    // Starts from a non-null pointer that is never dereferenced, so the null check below proves
    // that a failed lookup clears the output instead of leaving it alone.
    const QNIMetadataRecord* r = reinterpret_cast<const QNIMetadataRecord*>(&db);
    EXPECT_EQ(db.get("B", r), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(r, nullptr);
    r = reinterpret_cast<const QNIMetadataRecord*>(&db);
    // One past the end, since the only record has index 0.
    EXPECT_EQ(db.getDataByIndex(1, r), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(db.get(static_cast<QNIMetadataTag>(136), r), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(db.remove("B"), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_EQ(db.remove(static_cast<QNIMetadataTag>(136)), QN_STS_METADATA_TAG_NOT_FOUND);
    EXPECT_FALSE(db.has(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(db.has(static_cast<QNIMetadataTag>(136)));
    EXPECT_TRUE(db.has("A"));
    QNIMetadataDatabase empty;
    EXPECT_EQ(empty.removeAll(), QN_STS_SUCCESS);
}

// A record added by tag is stored under the tag's text name, so both forms reach the same record
// and removing it by tag works too.
TEST(MetadataDatabase, TagFormsUseTheTableName) {
    QNIMetadataDatabase db;
    uint32_t w = 7;
    db.add(QNIMetadataRecord(QNI_TAG_IMAGE_WIDTH, QNI_METADATA_UINT32, &w));
    EXPECT_TRUE(db.has(QNI_TAG_IMAGE_WIDTH));
    EXPECT_TRUE(db.has("IMAGE::WIDTH"));
    const QNIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.get(QNI_TAG_IMAGE_WIDTH, r), QN_STS_SUCCESS);
    EXPECT_EQ(db.remove(QNI_TAG_IMAGE_WIDTH), QN_STS_SUCCESS);
    EXPECT_FALSE(db.has(QNI_TAG_IMAGE_WIDTH));
}

TEST(MetadataDatabase, RemoveKeepsOrderAndSortIsByteWise) {
    QNIMetadataDatabase db;
    for (const char* n : {"b", "IMAGE::AOI::2::NAME", "C", "IMAGE::AOI::10::NAME", "a"}) {
        db.add(u16(n, 0));
    }
    db.remove("C");
    EXPECT_EQ(names(db),
              (std::vector<std::string>{"b", "IMAGE::AOI::2::NAME", "IMAGE::AOI::10::NAME", "a"}));
    // Added again at the end, so sorting has to move it to the front.
    db.add(u16("C", 0));
    db.sort();
    // Comparison is by byte value: capitals come before small letters, and "10" before "2" because
    // '1' is less than '2'. Numbers inside names are not compared as numbers.
    EXPECT_EQ(names(db), (std::vector<std::string>{"C", "IMAGE::AOI::10::NAME",
                                                   "IMAGE::AOI::2::NAME", "a", "b"}));
}

// Replacing acts like removing and adding again, so positions obtained earlier are no longer
// valid. A name not yet present is simply added.
TEST(MetadataDatabase, ReplaceMovesTheRecordToTheEnd) {
    QNIMetadataDatabase db;
    db.add(u16("A", 1));
    db.add(u16("B", 2));
    EXPECT_EQ(db.replace(u16("A", 3)), QN_STS_SUCCESS);
    EXPECT_EQ(names(db), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(valueOf(db, "A"), 3);
    EXPECT_EQ(db.replace(u16("C", 4)), QN_STS_SUCCESS);
    EXPECT_EQ(db.getIndexCount(), 3u);
}

TEST(MetadataDatabase, ApproximateSizeSumsRecords) {
    QNIMetadataDatabase db;
    uint32_t w = 640;
    db.add(QNIMetadataRecord(QNI_TAG_IMAGE_WIDTH, QNI_METADATA_UINT32, &w));
    db.add(QNIMetadataRecord(QNI_TAG_IMAGE_HEIGHT, QNI_METADATA_UINT32, &w));
    // Both records hold one 4-byte value, so the difference of 1 comes from the names, 12
    // characters against 13.
    EXPECT_EQ(db.getApproximateSize(), 29u + 30u);
}

}  // namespace metadatadatabasetest
