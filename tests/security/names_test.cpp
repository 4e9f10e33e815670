// Names that reach the settings file unescaped: a user's, a client's, a report's and a preset's. Every
// name the console accepts must come back from the file as the same fields, and only the names that
// would not are refused.

#include "security/clientlist.h"
#include "security/permissions.h"
#include "security/presetrecord.h"
#include "security/presets.h"
#include "security/userrecord.h"
#include "store/settingsfile.h"

#include <gtest/gtest.h>

namespace {

using namespace qmk;

const char* fieldName(NameField field)
{
    switch (field) {
    case NameField::User:
        return "user";
    case NameField::Client:
        return "client";
    case NameField::Report:
        return "report";
    case NameField::Preset:
        return "preset";
    }
    return "?";
}

std::string shown(const QString& name)
{
    QString text;
    for (const QChar c : name) {
        if (c.unicode() < 0x80 && c.isPrint())
            text += c;
        else
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    }
    return '"' + text.toStdString() + '"';
}

// Every separator the file puts around or between names, each of their beginnings and ends (which a
// name may complete with the separator beside it), at the start, middle and end of a name and doubled,
// each pair of them, and ordinary names.
QStringList nameTable()
{
    const QStringList separators{kRecordSeparator, kUserFieldSeparator, kFlagSeparator, kNameListSeparator,
                                 kVersionSeparator};
    QStringList pieces;
    for (const QString& separator : separators)
        for (qsizetype n = 1; n <= separator.size(); ++n)
            pieces << separator.left(n) << separator.right(n);
    pieces.removeDuplicates();
    QStringList names{QString(), QStringLiteral(" "), QStringLiteral("Smith & Jones"), QStringLiteral("Zo\u00eb"),
                      QStringLiteral("\uFEFFBom"), QStringLiteral("Ann-Lee"), QStringLiteral("A/B Holdings"),
                      QStringLiteral("C:\\Clients"), QStringLiteral("x") + QChar(0xD800),
                      QString(QChar(0xDC00)) + QStringLiteral("y"), QStringLiteral("\U0001F600")};
    for (const QString& p : pieces) {
        names << p << QStringLiteral("Tail") + p << p + QStringLiteral("Tail")
              << QStringLiteral("Ta") + p + QStringLiteral("il") << p + p << QStringLiteral("A") + p + p + QStringLiteral("B");
        for (const QString& q : pieces)
            names << p + q;
    }
    names.removeDuplicates();
    return names;
}

// Independently of the console's rule: the name stored in every place its field offers (alone, first,
// last and between others in its list and in the file, beside neighbours with and without lists),
// through the whole settings file, and split back by the records' own readers.
bool usersComeBackWhole(const QList<UserRecord>& users)
{
    SettingsRecords stored;
    for (const UserRecord& user : users)
        stored.users << user.toText();
    const QStringList back = decodeSettingsFile(encodeSettingsFile(stored)).users;
    if (back.size() != users.size())
        return false;
    for (qsizetype i = 0; i < users.size(); ++i)
        if (UserRecord::parse(back[i]) != users[i])
            return false;
    return true;
}

// Each preset with these flags, and an old record without flags after them.
bool presetsComeBackWhole(const QStringList& names, const QList<bool>& flags)
{
    SettingsRecords stored;
    for (const QString& name : names)
        stored.presets << presetRecord(name, flags);
    stored.presets << QStringLiteral("Bare");
    const QStringList back = decodeSettingsFile(encodeSettingsFile(stored)).presets;
    if (back.size() != names.size() + 1 || back.last() != QStringLiteral("Bare"))
        return false;
    QStringList flagTexts;
    for (const bool allowed : flags)
        flagTexts << (allowed ? QStringLiteral("t") : QStringLiteral("f"));
    for (qsizetype i = 0; i < names.size(); ++i)
        if (presetName(back[i]) != names[i] || presetFlags(back[i]) != flagTexts)
            return false;
    return true;
}

bool storedWhole(NameField field, const QString& name)
{
    const UserRecord plain{QStringLiteral("Ann"), writeFlags({true, false}), kNoPassword, {}, {}, {}};
    const UserRecord full{QStringLiteral("Bob"), writeFlags(basicAssociateFlags()), QStringLiteral("c2VjcmV0"),
                          {QStringLiteral("Smith")}, {QStringLiteral("Jones")}, {QStringLiteral("Tax Report")}};
    const QList<QStringList> lists{{name},
                                   {name, QStringLiteral("Smith")},
                                   {QStringLiteral("Smith"), name},
                                   {QStringLiteral("Smith"), name, QStringLiteral("Jones")},
                                   {name, name}};
    auto inFile = [&](const UserRecord& r) {
        return usersComeBackWhole({r}) && usersComeBackWhole({r, plain}) && usersComeBackWhole({full, r}) &&
               usersComeBackWhole({plain, r, full});
    };
    for (const QStringList& list : lists) {
        switch (field) {
        case NameField::User: {
            QList<UserRecord> users;
            for (const QString& n : list) {
                users << full;
                users.last().name = n;
            }
            if (!usersComeBackWhole(users) || !usersComeBackWhole(QList<UserRecord>{plain} + users + QList<UserRecord>{plain}))
                return false;
            break;
        }
        case NameField::Client:
            for (UserRecord r : {plain, full}) {
                UserRecord both = r;
                r.readOnlyClients = list;
                both.readOnlyClients = both.disabledClients = list;
                UserRecord disabled = plain;
                disabled.disabledClients = list;
                if (!inFile(r) || !inFile(both) || !inFile(disabled))
                    return false;
            }
            break;
        case NameField::Report:
            for (UserRecord r : {plain, full}) {
                r.disabledReports = list;
                if (!inFile(r))
                    return false;
            }
            break;
        case NameField::Preset:
            for (const QList<bool>& flags : {basicAssociateFlags(), QList<bool>{true}}) {
                QStringList names{QStringLiteral("Basic Associate"), QStringLiteral("Full Admin")};
                names << list;
                if (!presetsComeBackWhole(names, flags))
                    return false;
            }
            break;
        }
    }
    return true;
}

constexpr NameField kFields[] = {NameField::User, NameField::Client, NameField::Report, NameField::Preset};

TEST(NameProperty, ExactlyTheNamesThatSplitBackAreAccepted)
{
    const QStringList names = nameTable();
    for (const NameField field : kFields) {
        QStringList accepted;
        int refused = 0;
        for (const QString& name : names) {
            const bool accepts = nameSplitsBack(field, name);
            EXPECT_EQ(accepts, storedWhole(field, name)) << fieldName(field) << ' ' << shown(name);
            if (accepts)
                accepted << name;
            else
                ++refused;
        }
        // The table reaches both sides of the rule.
        EXPECT_GT(refused, 0) << fieldName(field);
        EXPECT_FALSE(accepted.isEmpty()) << fieldName(field);

        // Whatever their neighbours: every accepted name at once, in table order and backwards.
        SCOPED_TRACE(fieldName(field));
        QStringList backwards = accepted;
        std::reverse(backwards.begin(), backwards.end());
        for (const QStringList& all : {accepted, backwards}) {
            if (field == NameField::Preset) {
                EXPECT_TRUE(presetsComeBackWhole(all, {true, false, true}));
            } else if (field == NameField::User) {
                QList<UserRecord> users;
                for (const QString& name : all)
                    users << UserRecord{name, QStringLiteral("t"), kNoPassword, {}, {}, {}};
                EXPECT_TRUE(usersComeBackWhole(users));
            } else {
                UserRecord r{QStringLiteral("Ann"), QStringLiteral("t"), kNoPassword, {}, {}, {}};
                (field == NameField::Client ? r.readOnlyClients : r.disabledReports) = all;
                EXPECT_TRUE(usersComeBackWhole({r, r}));
            }
        }
    }
}

TEST(NameProperty, NamesThatCompleteASeparatorAreRefusedWhereTheyWouldShiftAField)
{
    struct Case {
        const char* name;
        bool user, client, report, preset;
    };
    const Case cases[] = {
        {"Tail|-", true, true, true, false},       // "|-" before "|-|" cuts the preset's name short
        {"Night|-", true, true, true, false},
        {"|-", true, true, true, false},
        {"Tail|", true, true, true, true},
        {"Smith//", true, false, false, true},     // "//" before the list's "\\//" makes the file's "//\\"
        {"\\\\Jones", true, false, false, true},   // and so does "\\" after it
        {"\\", true, false, false, true},          // between two names: "\\//" "\\" "\\//"
        {"", true, false, false, true},            // alone it leaves an empty list, between two a "//\\"
        {"A{==}B", false, false, false, true},     // presets are not split at the user record's fields
        {"X//\\\\Y", false, false, false, false},
        {"P\\\\//Q", true, false, false, true},        // only the lists are split at "\\//"
        {"t|-|f", true, true, true, false},
        {"Smith & Jones", true, true, true, true},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(shown(name));
        EXPECT_EQ(nameSplitsBack(NameField::User, name), c.user);
        EXPECT_EQ(nameSplitsBack(NameField::Client, name), c.client);
        EXPECT_EQ(nameSplitsBack(NameField::Report, name), c.report);
        EXPECT_EQ(nameSplitsBack(NameField::Preset, name), c.preset);
        // The client list and the preset sheets say so in their own words.
        EXPECT_EQ(unrestrictableClientReason(name).isEmpty(), c.client);
        EXPECT_EQ(presetNameRefusal(name).isEmpty(), c.preset);
    }
    // The reports are the console's own: every one, and every old name a record may still hold, can be
    // stored.
    for (const QString& report : reportNames() + QStringList{"Credit Report", "Slip Analysis Report",
                                                             "Parties and Conflicts Report",
                                                             "Billed Fees and Disbursements Report",
                                                             "Unbilled Fees and Disbursements Report"})
        EXPECT_TRUE(nameSplitsBack(NameField::Report, report)) << report.toStdString();
}

// A name longer than the settings file is read with can never be stored, wherever it would stand, and
// the client list and the preset sheets say so in their own words.
TEST(NameProperty, ANameLongerThanTheSettingsFileHoldsIsRefusedWhereverItWouldStand)
{
    const QString most(kSettingsMaxNameLength, u'n');
    const QString longer = most + u'n';
    for (const NameField field : kFields) {
        EXPECT_TRUE(nameSplitsBack(field, most)) << fieldName(field);
        EXPECT_FALSE(nameSplitsBack(field, longer)) << fieldName(field);
    }
    EXPECT_TRUE(unrestrictableClientReason(longer).contains(QStringLiteral("longer than the 4,096 characters")))
        << unrestrictableClientReason(longer).toStdString();
    EXPECT_TRUE(presetNameRefusal(longer).contains(QStringLiteral("at most 4,096 characters, and this one holds 4,097")))
        << presetNameRefusal(longer).toStdString();
}

}  // namespace
