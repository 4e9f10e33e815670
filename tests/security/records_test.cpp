/*
 * Tests the plain-text forms of the security records: the fixed permission and report row lists,
 * presets whose name and flags are joined by "|-|", flag lists read against a row count, and user
 * records whose fields are joined by "{==}". flagsText builds the expected flag strings. Each test
 * compares a library function's output with literal text, and the table-driven cases run under
 * SCOPED_TRACE so that a failure names its input.
 */
#include "security/permissions.h"
#include "security/presetrecord.h"
#include "security/userrecord.h"

#include <gtest/gtest.h>

namespace {

// Builds a flag string of `count` entries, "t" at each 1-based position in `allowed` and "f"
// elsewhere; for example ({1, 3}, 4) gives "t|-|f|-|t|-|f". Positions must lie in 1..count.
QString flagsText(std::initializer_list<int> allowed, int count = 48)
{
    QStringList f(count, QStringLiteral("f"));
    for (int a : allowed)
        f[a - 1] = QStringLiteral("t");
    return f.join(QStringLiteral("|-|"));
}

TEST(PermissionList, RowsAndFirmSpecificRows)
{
    const QStringList& rows = qmk::permissionNames();
    ASSERT_EQ(rows.size(), 48);
    EXPECT_EQ(rows.first(), "Create Slips As This Timekeeper");
    EXPECT_EQ(rows[28], "Cancel invoices");
    EXPECT_EQ(rows[43], "See Other Timekeeper's Slips");
    EXPECT_EQ(rows.last(), "See Matter Notes");

    // An empty firm name gives only the 48 common rows; the firm match ignores letter case (next
    // lines) but not wording, so "and" in place of "&" gets no extra rows.
    EXPECT_EQ(qmk::permissionListFor(QString()).size(), 48);
    EXPECT_EQ(qmk::permissionListFor(QStringLiteral("Alder, Quince & Rowe")).size(), 48 + 2);
    const QStringList firm = qmk::permissionListFor(QStringLiteral("ALDER, quince & ROWE"));
    EXPECT_EQ(firm.mid(48), (QStringList{"Can Assign Inventors", "Can Add/Remove Inventors"}));
    EXPECT_EQ(qmk::permissionListFor(QStringLiteral("Alder, Quince and Rowe")).size(), 48);

    // Report names are a separate, fixed list of 23 rows.
    ASSERT_EQ(qmk::reportNames().size(), 23);
    EXPECT_EQ(qmk::reportNames().first(), "Billing Center");
    EXPECT_EQ(qmk::reportNames().last(), "Conflict Report");
}

TEST(Presets, DefaultsAreBasicAssociateThenFullAdmin)
{
    const QStringList presets = qmk::defaultPresets();
    ASSERT_EQ(presets.size(), 2);
    // Basic Associate allows rows 1, 3, 5, 18 and 45 to 48; Full Admin allows all 48.
    EXPECT_EQ(presets[0], "Basic Associate|-|" + flagsText({1, 3, 5, 18, 45, 46, 47, 48}));
    EXPECT_EQ(presets[1], "Full Admin|-|" + QStringList(48, QStringLiteral("t")).join("|-|"));
    EXPECT_EQ(qmk::presetName(presets[1]), "Full Admin");
    EXPECT_EQ(qmk::presetFlags(presets[0]).size(), 48);
    // The name passes through unchanged, non-ASCII letters included.
    EXPECT_EQ(qmk::presetRecord(QStringLiteral("Zo\u00eb"), {true, false}), QStringLiteral("Zo\u00eb|-|t|-|f"));
    // Text without a separator is all name and has no flags.
    EXPECT_EQ(qmk::presetName(QStringLiteral("No flags")), "No flags");
    EXPECT_TRUE(qmk::presetFlags(QStringLiteral("No flags")).isEmpty());
}

TEST(UserRecords, DefaultRecordHasSixFields)
{
    EXPECT_EQ(qmk::defaultUserRecord(QStringLiteral("Ann Lee")),
              "Ann Lee{==}" + flagsText({1, 3, 5, 18, 45, 46, 47, 48}) + "{==}-none-{==}{==}{==}");
}

TEST(UserRecords, FlagsReadPerRow)
{
    struct Case {
        const char* flags;
        qsizetype rows;
        QList<bool> allowed;
    };
    // Only "t" or "T" reads as allowed; "x", "true" and an empty flag read as denied, flags past
    // `rows` are ignored and missing ones deny.
    const Case cases[] = {
        {"t|-|f|-|T", 3, {true, false, true}},
        {"t|-|f", 4, {true, false, false, false}},  // missing flags deny
        {"f|-|t|-|t|-|t", 2, {false, true}},        // extra flags ignored
        {"|-|x|-|true|-|t", 4, {false, false, false, true}},
        {"", 2, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(qmk::readFlags(QString::fromUtf8(c.flags), c.rows), c.allowed);
    }
    EXPECT_EQ(qmk::writeFlags({true, false, true}), "t|-|f|-|t");
    EXPECT_EQ(qmk::writeFlags({}), "");
}

TEST(UserRecords, ParseAndWriteFields)
{
    struct Case {
        const char* text;
        qmk::UserRecord record;
        const char* writtenBack;  // null: the same text
    };
    // Client lists are split on the two-backslash, two-slash separator; the password field is kept
    // as it stands; a record shorter than six fields is padded when written, and fields after the
    // sixth are dropped.
    const Case cases[] = {
        {"Ann{==}t|-|f{==}-none-{==}Acme\\\\//Beta{==}Beta{==}Tax Report",
         {"Ann", "t|-|f", "-none-", {"Acme", "Beta"}, {"Beta"}, {"Tax Report"}},
         nullptr},
        {"Bob{==}f{==}c2VjcmV0{==}{==}{==}", {"Bob", "f", "c2VjcmV0", {}, {}, {}}, nullptr},
        {"Cy", {"Cy", "", "", {}, {}, {}}, "Cy{==}{==}{==}{==}{==}"},
        {"Dee{==}t{==}-none-{==}{==}{==}{==}extra", {"Dee", "t", "-none-", {}, {}, {}}, "Dee{==}t{==}-none-{==}{==}{==}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const qmk::UserRecord r = qmk::UserRecord::parse(text);
        EXPECT_EQ(r, c.record);
        // A null writtenBack means the text must round-trip byte for byte.
        EXPECT_EQ(r.toText(), c.writtenBack ? QString::fromUtf8(c.writtenBack) : text);
    }
    // userName gives the text before the first "{==}", or the whole text when there is none.
    EXPECT_EQ(qmk::userName(QStringLiteral("No fields at all")), "No fields at all");
    EXPECT_EQ(qmk::userName(QStringLiteral("Ann{==}t")), "Ann");
}

}  // namespace
