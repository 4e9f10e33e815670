/*
 * Drives the main window's password controls through a fixture that writes a data folder with two
 * user records and reads it back before each test. Ann starts with no password and Bob with the
 * cipher of abc. Tests select a user in boxUsers, open the entry page with btnPassword, type into
 * the two entry fields and press the set or cancel button. They then check the display line, the
 * button colours, the page index and what storedUsers or readSettings finds on disk.
 * Libraries::showPasswords is global, so TearDown sets it back to false after every test.
 */
#include "mainwindow/winmain_fixture.h"

#include "mainwindow/sweetbutton.h"
#include "platform/picturecanvas.h"
#include "platform/timer.h"
#include "security/textcipher.h"
#include "security/useraccessrules.h"
#include "security/userrecord.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace qmk::test {
namespace {

// Reads the palette's WindowText role, which these tests treat as the widget's text colour.
QColor textColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

class UserPasswordsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Ann holds -NONE- where Bob holds passwordField("abc"), so row 0 starts with no password
        // and row 1 with a three-letter one; every test relies on this order.
        plan.settings->users = {QStringLiteral("Ann{==}t{==}-NONE-{==}{==}{==}"),
                                "Bob{==}f{==}" + passwordField(QStringLiteral("abc")) + "{==}Smith{==}{==}"};
        // Writes the plan to the local data folder and rereads it, so Libraries::users holds these
        // records before any window is built.
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
    }
    void TearDown() override
    {
        // showPasswords outlives the test, so without this reset one test's toggle would change
        // the display text that the next test expects.
        Libraries::showPasswords = false;
        MainWindowTest::TearDown();
    }

    // Asserts that PagePanel3 turned to page 1, the entry page; a failed ASSERT here only leaves
    // the helper, and the calling test carries on.
    static void openEntryPage(winMain* w)
    {
        QTest::mouseClick(w->btnPassword, Qt::LeftButton);
        ASSERT_EQ(w->PagePanel3->currentIndex(), 1);
    }
    // Both fields are cleared first so each case starts empty, then first goes into fldPassword1
    // and second into fldPassword2.
    static void type(winMain* w, const char* first, const char* second)
    {
        w->fldPassword1->clear();
        w->fldPassword2->clear();
        QTest::keyClicks(w->fldPassword1, QString::fromUtf8(first));
        QTest::keyClicks(w->fldPassword2, QString::fromUtf8(second));
    }
    // Reads the record from the settings file on disk rather than from the list, then takes its
    // password field with userField(record, 3).
    static QString storedField3(int user)
    {
        return userField(storedUsers(Libraries::localDataFolder()).value(user), 3);
    }
};

// Ann gets the red no-password styling and Bob the blue change styling; the bullet count equals
// the password length, three for abc.
TEST_F(UserPasswordsTest, ThePasswordLineAndButtonShowWhetherAPasswordIsSet)
{
    winMain* w = winMain::instance();
    w->boxUsers->setListIndex(0);
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No Password Set"));
    EXPECT_EQ(textColour(w->fldPassword), QColor(0x9B, 0x1A, 0x1C));
    EXPECT_EQ(w->lblSetPassword->text(), QStringLiteral("Set Password"));
    EXPECT_EQ(textColour(w->lblSetPassword), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(w->btnPassword->outlineColor, QColor(0xB8, 0x00, 0x18));
    EXPECT_EQ(w->btnPassword->bgColor, QColor(0x4A, 0x10, 0x11));
    EXPECT_EQ(w->btnPassword->clickColor, QColor(0x27, 0x0B, 0x0B));
    EXPECT_TRUE(w->btnPassword->alwaysDrawBG);

    w->boxUsers->setListIndex(1);
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022"));
    EXPECT_EQ(textColour(w->fldPassword), QColor(0, 0, 0));
    EXPECT_EQ(w->lblSetPassword->text(), QStringLiteral("Change Password"));
    EXPECT_EQ(textColour(w->lblSetPassword), QColor(0, 0, 0));
    EXPECT_EQ(w->btnPassword->outlineColor, QColor(0x6F, 0xBA, 0xE0));
    EXPECT_EQ(w->btnPassword->bgColor, QColor(0x00, 0x77, 0xFF));
    EXPECT_EQ(w->btnPassword->clickColor, QColor(0x00, 0x20, 0xFF));
    EXPECT_TRUE(w->btnPassword->alwaysDrawBG);

    // The pointer over the button and away again leaves the caption white.
    emit w->btnPassword->MouseIn();
    emit w->btnPassword->MouseOut();
    EXPECT_EQ(textColour(w->lblSetPassword), QColor(0xFF, 0xFF, 0xFF));
}

TEST_F(UserPasswordsTest, ShowPasswordsSwitchesBetweenBulletsAndClearText)
{
    winMain* w = winMain::instance();
    // With no user selected only the flag changes.
    w->_FileShowPasswords_Action();
    EXPECT_TRUE(Libraries::showPasswords);
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No User Selected"));

    w->boxUsers->setListIndex(1);
    // With showPasswords already on, selecting Bob shows the deciphered text at once.
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: abc"));
    // Each call flips the flag, so two calls bring back the clear text.
    w->_FileShowPasswords_Action();
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022"));
    w->_FileShowPasswords_Action();
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: abc"));
    w->boxUsers->setListIndex(0);
    // A user without a password shows the same text whichever way the flag is set.
    w->_FileShowPasswords_Action();
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No Password Set"));
}

TEST_F(UserPasswordsTest, TheEntriesMatchWhenEqualIgnoringCase)
{
    winMain* w = winMain::instance();
    w->boxUsers->setListIndex(0);
    openEntryPage(w);
    // match expects the check mark and an enabled set button, and mismatch expects the label. A
    // pair with an empty side sets neither.
    struct Case {
        const char* first;
        const char* second;
        bool match;
        bool mismatch;
    };
    // abc against ABC matches, so case is ignored; abc against ab is a mismatch, not a prefix
    // match.
    const Case cases[] = {
        {"", "", false, false},      {"abc", "", false, false},   {"", "abc", false, false},
        {"abc", "abc", true, false}, {"abc", "ABC", true, false}, {"abc", "abd", false, true},
        {"abc", "ab", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " / " << c.second);
        type(w, c.first, c.second);
        EXPECT_EQ(!w->cnvCheck->isHidden(), c.match);
        EXPECT_EQ(w->btnSetPassword->isEnabled(), c.match);
        EXPECT_EQ(!w->lblDontMatch->isHidden(), c.mismatch);
    }
    // Emptying either field of a mismatch hides the message.
    type(w, "abc", "abd");
    w->fldPassword1->clear();
    EXPECT_TRUE(w->lblDontMatch->isHidden());
}

TEST_F(UserPasswordsTest, SetStoresTheFirstEntryInTheFileAtOnce)
{
    winMain* w = frontWindow();
    w->boxUsers->setListIndex(0);
    openEntryPage(w);
    // The users list stays disabled while the entry page is open, so the selection cannot change
    // under the entry.
    EXPECT_FALSE(w->boxUsers->isEnabled());
    // The first field takes the keyboard focus 20 ms later.
    EXPECT_EQ(w->tmrPasswordFocus->mode(), Timer::Mode::Single);
    EXPECT_EQ(w->tmrPasswordFocus->period(), 20);
    // qWaitFor runs the event loop for up to 2000 ms so that the single-shot timer can fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->fldPassword1->hasFocus(); }, 2000));

    // The entries differ only in case, so they match, and the first field's spelling, Secret, is
    // what gets stored.
    type(w, "Secret", "secret");
    QTest::mouseClick(w->btnSetPassword, Qt::LeftButton);
    EXPECT_EQ(storedPassword(storedField3(0)), QStringLiteral("Secret"));
    // The row tag carries the same password field as the file, so the list and the disk agree
    // without a reload.
    EXPECT_EQ(userField(w->boxUsers->rowTag(0).toString(), 3), storedField3(0));
    // Bob's record stays exactly as the fixture wrote it.
    EXPECT_EQ(storedField3(1), passwordField(QStringLiteral("abc")));
    EXPECT_EQ(w->PagePanel3->currentIndex(), 0);
    EXPECT_TRUE(w->boxUsers->isEnabled());
    EXPECT_EQ(w->boxUsers->listIndex(), 0);
    // Six bullets for the six letters of Secret.
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022\u2022\u2022\u2022"));
    EXPECT_EQ(w->lblSetPassword->text(), QStringLiteral("Change Password"));

    // Opened again: nothing left of the last entry.
    openEntryPage(w);
    EXPECT_TRUE(w->fldPassword1->text().isEmpty());
    EXPECT_TRUE(w->fldPassword2->text().isEmpty());
    EXPECT_TRUE(w->cnvCheck->isHidden());
    EXPECT_TRUE(w->lblDontMatch->isHidden());
    EXPECT_FALSE(w->btnSetPassword->isEnabled());

    // Cancel keeps the record.
    const QString tag = w->boxUsers->rowTag(0).toString();
    type(w, "other", "other");
    // The tag must equal the one taken before typing.
    QTest::mouseClick(w->PushButton2, Qt::LeftButton);
    EXPECT_EQ(w->boxUsers->rowTag(0).toString(), tag);
    EXPECT_EQ(w->PagePanel3->currentIndex(), 0);
    EXPECT_TRUE(w->fldPassword1->text().isEmpty());
    EXPECT_TRUE(w->boxUsers->isEnabled());
}

// A stored password that cannot be deciphered, or that deciphers to bytes that are not text, is
// mended by setting a new one: until then nothing is written, and the record reads cleanly afterwards
// and keeps the rest of what it held.
TEST_F(UserPasswordsTest, SetMendsADamagedPasswordAndTheRecordThenReadsCleanly)
{
    // Enciphering 40 bytes of 0xFF with the settings key gives a value that deciphers but not into
    // text, the second damaged form.
    const QString notText = QString::fromLatin1(Encrypt(kSettingsKey, QByteArray(40, '\xff')));
    for (const QString& damaged : {QStringLiteral("not a cipher text"), notText}) {
        SCOPED_TRACE(damaged.toStdString());
        // Clearing the messages each round makes the count of one apply to the current damaged
        // value alone.
        fakeDialogs().messages.clear();
        // A record that is current in every other field: showing it has nothing to bring up to date.
        UserRecord stored = UserRecord::parse(defaultUserRecord(QStringLiteral("Bob")));
        stored.password = damaged;
        // These extra fields are set so the test can check that they survive the rewrite.
        stored.readOnlyClients = {QStringLiteral("Smith")};
        stored.disabledReports = {QStringLiteral("Tax Report")};
        plan.settings->users[1] = stored.toText();
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        // A snapshot of the settings file, used to prove that only selecting the damaged user
        // writes nothing.
        const QByteArray before = fileBytes(settingsPath());
        Libraries::readSettings();
        winMain* w = frontWindow();
        w->boxUsers->setListIndex(1);
        // Lets work queued by the selection run before the display line is checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(w->fldPassword->text(), QStringLiteral("Password Damaged"));
        EXPECT_EQ(fakeDialogs().messages.size(), 1);
        // Reselecting adds no second message, as the final count of one shows, and must leave the
        // file byte for byte as before.
        w->boxUsers->setListIndex(-1);
        w->boxUsers->setListIndex(1);
        EXPECT_EQ(fileBytes(settingsPath()), before) << "written before any change";
        openEntryPage(w);
        type(w, "mended", "mended");
        QTest::mouseClick(w->btnSetPassword, Qt::LeftButton);
        // No error may escape the click that replaces the damaged value.
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022\u2022\u2022\u2022"));

        Libraries::readSettings();
        // Libraries::users keeps a placeholder at index 0, so Bob, the second record, sits at
        // index 2.
        const UserRecord bob = UserRecord::parse(Libraries::users.value(2));
        EXPECT_EQ(storedPassword(bob.password), QStringLiteral("mended"));
        EXPECT_EQ(bob.readOnlyClients, QStringList{QStringLiteral("Smith")});
        EXPECT_EQ(bob.disabledReports, QStringList{QStringLiteral("Tax Report")});
        // Rebuilding the list from the reread settings shows that the written record now displays
        // with bullets and raises no new message.
        w->loadUsers();
        w->boxUsers->setListIndex(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022\u2022\u2022\u2022"));
        EXPECT_EQ(fakeDialogs().messages.size(), 1);
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        // The window is closed with dontSave set and settle() is run, so the next round's
        // frontWindow() starts from that round's own file.
        w->dontSave = true;
        w->close();
        settle();
    }
}

// A password that could not be stored is not shown as set.
TEST_F(UserPasswordsTest, ASetWhoseWriteFailsIsUndone)
{
    winMain* w = winMain::instance();
    w->boxUsers->setListIndex(1);
    const QString tag = w->boxUsers->rowTag(1).toString();
    // A copy of the whole users list, compared after the failed set.
    const QStringList users = Libraries::users;
    openEntryPage(w);
    // Settings that could not be read are not written over.
    Libraries::settingsNotRead = true;
    type(w, "new", "new");
    fakeDialogs().messages.clear();
    // With settingsNotRead set, the click must raise one message containing "not saved". The tag,
    // Libraries::users, the page and the list state must stay as they were, and Bob still shows
    // three bullets.
    QTest::mouseClick(w->btnSetPassword, Qt::LeftButton);
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(fakeDialogs().messages[0].contains(QStringLiteral("not saved"))) << fakeDialogs().messages[0].toStdString();
    EXPECT_EQ(w->boxUsers->rowTag(1).toString(), tag);
    EXPECT_EQ(Libraries::users, users);
    EXPECT_EQ(w->PagePanel3->currentIndex(), 0);
    EXPECT_TRUE(w->boxUsers->isEnabled());
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password: \u2022\u2022\u2022"));
}

TEST_F(UserPasswordsTest, RefreshOnTheEntryPageGoesBackToTheDisplayWithTheUsersListUsable)
{
    winMain* w = winMain::instance();
    w->boxUsers->setListIndex(1);
    openEntryPage(w);
    // A mismatched pair leaves the label showing, and the refresh must hide it.
    type(w, "abc", "ab");
    // The refresh also drops the selection, hence No User Selected, and stops the focus timer.
    w->refreshUsersClients();
    EXPECT_EQ(w->PagePanel3->currentIndex(), 0);
    EXPECT_TRUE(w->fldPassword1->text().isEmpty());
    EXPECT_TRUE(w->fldPassword2->text().isEmpty());
    EXPECT_TRUE(w->lblDontMatch->isHidden());
    EXPECT_TRUE(w->boxUsers->isEnabled());
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No User Selected"));
    EXPECT_EQ(w->tmrPasswordFocus->mode(), Timer::Mode::Off);
}

}  // namespace
}  // namespace qmk::test
