/*
 * Checks that start-up registers two document file types, the settings type first and the audit
 * database second, with the names, extensions, codes and flags shown, and that the qmkcc and
 * qmkadb accessors return those entries.
 */
#include "store/filetypes.h"

#include <gtest/gtest.h>

TEST(FileTypes, BothTypesListedAtStartInOrder)
{
    // The test main registers the types as the program's start-up does.
    ASSERT_EQ(FileTypes::pAllFileTypes.size(), 2);
    const DocumentFileType& settings = FileTypes::pAllFileTypes[0];
    const DocumentFileType& audit = FileTypes::pAllFileTypes[1];
    // Comparing addresses shows that the accessor returns the object pqmkcc points to.
    EXPECT_EQ(&FileTypes::qmkcc(), &*FileTypes::pqmkcc);
    EXPECT_EQ(FileTypes::qmkcc().name, settings.name);

    EXPECT_EQ(settings.name, "QMKCC");
    EXPECT_EQ(settings.extensions, QStringList({".dat"}));
    EXPECT_EQ(settings.typeCode, "QMCC");
    EXPECT_EQ(settings.creatorCode, "QMKW");
    EXPECT_TRUE(settings.imported);
    EXPECT_TRUE(settings.mimeType.isEmpty());
    EXPECT_TRUE(settings.conformsTo.isEmpty());

    EXPECT_EQ(audit.name, "Audit Database");
    EXPECT_EQ(audit.extensions, QStringList({".qmkadb"}));
    EXPECT_EQ(audit.typeCode, "qmad");
    EXPECT_EQ(audit.creatorCode, "QMKW");
    EXPECT_TRUE(audit.imported);
    EXPECT_EQ(FileTypes::qmkadb().name, "Audit Database");
}
