// The preset rules and the clipboard payload of one user's settings, without a window.

#include "security/presetrecord.h"
#include "security/presets.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"
#include "store/settingsfile.h"

#include <gtest/gtest.h>

namespace {

using namespace qmk;

QList<bool> ticks(std::initializer_list<int> on, int rows = 48)
{
    QList<bool> t(rows, false);
    for (int r : on)
        t[r] = true;
    return t;
}

TEST(PresetMatch, APresetMatchesOnlyWithOneEqualFlagPerRow)
{
    const QString shown = currentFlags(ticks({0, 5}));
    struct Case {
        QString record;
        bool matches;
    };
    const Case cases[] = {
        {presetRecord("Clerk", ticks({0, 5})), true},
        {QString(presetRecord("Clerk", ticks({0, 5}))).replace(u't', u'T'), true},  // letter case ignored
        {presetRecord("Clerk", ticks({0})), false},
        {presetRecord("Clerk", ticks({0, 5}, 47)), false},             // one flag short
        {presetRecord("Clerk", ticks({0, 5}, 49)), false},             // one flag too many
        {presetRecord(QString(), ticks({0, 5})), false},               // a nameless preset never matches
        {QStringLiteral("Clerk"), false},                              // no flags at all
        {presetRecord("t|-|f", ticks({0, 5})), false},                 // a name holding the separator
    };
    for (const Case& c : cases)
        EXPECT_EQ(presetMatches(c.record, shown), c.matches) << c.record.left(40).toStdString();

    // A 48-flag preset never equals a 50-row list, whatever its flags.
    EXPECT_FALSE(presetMatches(presetRecord("Clerk", ticks({0, 5})), currentFlags(ticks({0, 5}, 50))));

    // Every match is found, in list order; lookups by name take the first, letter case ignored.
    const QStringList presets{presetRecord("A", ticks({1})), presetRecord("B", ticks({0, 5})),
                              presetRecord("b", ticks({0, 5}))};
    EXPECT_EQ(matchingPresets(presets, shown), (QList<qsizetype>{1, 2}));
    EXPECT_EQ(findPreset(presets, QStringLiteral("B")), 1);
    EXPECT_EQ(findPreset(presets, QStringLiteral("a")), 0);
    EXPECT_EQ(findPreset(presets, QStringLiteral("C")), -1);
}

TEST(PresetMatch, ApplyingTicksRowsByTheirFlagAndClearsRowsWithout)
{
    const QString record = QString(presetRecord("Clerk", ticks({0, 47}))).replace(QStringLiteral("|-|t"), QStringLiteral("|-|T"));
    EXPECT_EQ(presetTicks(record, 50), ticks({0, 47}, 50));  // rows 48 and 49 cleared
    EXPECT_EQ(presetTicks(record, 2), ticks({0}, 2));
    EXPECT_EQ(presetTicks(QStringLiteral("Bare"), 3), ticks({}, 3));
}

TEST(PresetNames, SeparatorsAndTheEmptyNameAreRefused)
{
    EXPECT_FALSE(presetNameRefusal(QStringLiteral("Partner|-|Senior")).isEmpty());
    EXPECT_FALSE(presetNameRefusal(QStringLiteral("Partner//\\\\Senior")).isEmpty());
    for (const char* fine : {"Partner", "Smith & Jones", "a|b", "   ", "//", "\\\\"})
        EXPECT_TRUE(presetNameRefusal(QString::fromUtf8(fine)).isEmpty()) << fine;

    // A rename may take another preset's name; only a name that cannot be stored or chosen is refused,
    // with a message that says why.
    EXPECT_TRUE(presetRenameRefusal(QStringLiteral("Full Admin")).isEmpty());
    EXPECT_TRUE(presetRenameRefusal(QStringLiteral("   ")).isEmpty());
    EXPECT_TRUE(presetRenameRefusal(QString()).contains(QStringLiteral("needs a name")));
    EXPECT_TRUE(presetRenameRefusal(QStringLiteral("a|-|b")).contains(QStringLiteral("\"|-|\"")));
    EXPECT_TRUE(presetRenameRefusal(QStringLiteral("a//\\\\b")).contains(QStringLiteral("\"//\\\\\"")));
}

TEST(PresetNames, ARenamedPresetKeepsEveryFlag)
{
    const QString record = presetRecord("Basic Associate", ticks({0, 2}, 50));
    EXPECT_EQ(renamedPreset(record, QStringLiteral("Associate")), presetRecord("Associate", ticks({0, 2}, 50)));
    EXPECT_EQ(renamedPreset(QStringLiteral("Bare"), QStringLiteral("Bare")), QStringLiteral("Bare|-|"));
}

TEST(UserSettingsPayload, TheCopyCarriesNoPassword)
{
    const QString record = QStringLiteral("Ann{==}t|-|f{==}c2VjcmV0{==}Smith{==}{==}Aged Receivables");
    EXPECT_EQ(userSettingsPayload(record), QByteArray("Ann{==}t|-|f{==}-none-{==}Smith{==}{==}Aged Receivables"));
    // Records too short to hold a password go as they are.
    EXPECT_EQ(userSettingsPayload(QStringLiteral("Ann{==}t")), QByteArray("Ann{==}t"));
}

TEST(UserSettingsPayload, APasteKeepsTheTargetsNameAndPassword)
{
    const QString bob = QStringLiteral("Bob{==}f{==}Ym9i{==}{==}Jones{==}");
    struct Case {
        QByteArray payload;
        std::optional<QString> result;
    };
    const Case cases[] = {
        {"Ann{==}t|-|t{==}-none-{==}Smith{==}Jones\\\\//Smith{==}Aged Receivables",
         QStringLiteral("Bob{==}t|-|t{==}Ym9i{==}Smith{==}Jones\\\\//Smith{==}Aged Receivables")},
        {"Ann{==}t", QStringLiteral("Bob{==}t{==}Ym9i{==}{==}{==}")},  // missing fields are empty
        {"Ann{==}t{==}x{==}a{==}b{==}c{==}extra", QStringLiteral("Bob{==}t{==}Ym9i{==}a{==}b{==}c")},
        {"{==}", QStringLiteral("Bob{==}{==}Ym9i{==}{==}{==}")},
        {"", std::nullopt},
        {"just some text", std::nullopt},
        {"\xff\xfe{=", std::nullopt},
        // The settings file's record separator would cut the stored record in two, the second part
        // planting a record for whoever it names.
        {"Ann{==}t//\\\\Eve{==}t|-|t{==}-none-{==}{==}{==}", std::nullopt},
        // A name longer than the settings file holds would keep the record from being stored.
        {"Ann{==}t{==}-none-{==}{==}{==}Tax Report\\\\//" + QByteArray(kSettingsMaxNameLength, 'n'),
         "Bob{==}t{==}Ym9i{==}{==}{==}Tax Report\\\\//" + QString(kSettingsMaxNameLength, u'n')},
        {"Ann{==}t{==}-none-{==}Smith\\\\//" + QByteArray(kSettingsMaxNameLength + 1, 'n'), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pastedUserRecord(c.payload, QStringLiteral("Bob"), bob), c.result) << c.payload.constData();
    // A target without a password stays without one.
    EXPECT_EQ(pastedUserRecord("Ann{==}t{==}c2VjcmV0", QStringLiteral("Cy"), QStringLiteral("Cy{==}f{==}-none-{==}{==}{==}")),
              QStringLiteral("Cy{==}t{==}-none-{==}{==}{==}"));
}

}  // namespace
