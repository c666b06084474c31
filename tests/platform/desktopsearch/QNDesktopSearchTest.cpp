/*
 * Checks that the UUID constants of the importer contract equal the ids parsed from their textual
 * form, and that the type and interface ids differ.
 */
#include <gtest/gtest.h>

#include "QNDesktopSearch.h"
#include "QNMDItemKeys.h"

namespace {

// The contract's ids, built from their bytes, are the ones their texts name.
TEST(QNDesktopSearch, IdsMatchTheirTexts) {
    struct Case {
        CFUUIDRef id;
        const char* text;
    } cases[] = {
        {kMDImporterTypeID, "8B08C4BF-415B-11D8-B3F9-0003936726FC"},
        {kMDImporterInterfaceID, "6EBC27C4-899C-11D8-84AE-0003936726FC"},
        {IUnknownUUID, "00000000-0000-0000-C000-000000000046"},
    };
    for (const Case& c : cases) {
        CFUUIDRef parsed = CFUUIDCreateFromString(nullptr, QNCFConstantString(c.text));
        EXPECT_TRUE(CFEqual(c.id, parsed)) << c.text;
        // The Create call hands over a reference, so each pass gives it back.
        CFRelease(parsed);
    }
    EXPECT_FALSE(CFEqual(kMDImporterTypeID, kMDImporterInterfaceID));
}

}  // namespace
