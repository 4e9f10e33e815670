/*
 * Tests the security and auditing power switches. It covers what each on and off state shows, what
 * opening the window shows and writes, and which presses flip the stored value. It also checks
 * when a flip saves the users' rows, how a failed save is undone, and that the three switch
 * captions share one font size. shown reads a switch's picture, caption, caption colour and status
 * text from the window into one string. expected builds the same string from securityLook or
 * auditingLook, so a mismatch prints both in full.
 */
#include "pages_fixture.h"

#include "resources/pictures.h"
#include "security/lockoutpage.h"
#include "security/switches.h"

#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QWindow>

#include <functional>

namespace qmk::test {
namespace {

using SwitchesTest = PagesTest;

QColor textColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// What both switches show, as one comparable text per switch.
QString shown(const winMain* w, bool security)
{
    // Picks the security or auditing trio; the picture is named by comparing its backdrop with
    // poweron and poweroff, and anything else shows as ?.
    const PictureCanvas* picture = security ? w->cnvSecurityPower : w->cnvAuditingPower;
    const QLabel* caption = security ? w->lblSecurity : w->lblAuditing;
    const QLabel* status = security ? w->lblStatus : w->lblAStatus;
    return QStringLiteral("%1 | %2 | %3 | %4")
        .arg(picture->backdrop() == &poweron ? "poweron" : picture->backdrop() == &poweroff ? "poweroff" : "?",
             caption->text(), textColour(caption).name(), status->text());
}

QString expected(bool security, bool on)
{
    // The expected text comes from securityLook or auditingLook; the first test pins those tables
    // to literal words and colours.
    const SwitchLook look = security ? securityLook(on) : auditingLook(on);
    return QStringLiteral("%1 | %2 | %3 | %4")
        .arg(on ? "poweron" : "poweroff", look.caption, look.captionColour.name(), look.status);
}

TEST_F(SwitchesTest, EachStateShowsItsPictureCaptionColourAndStatus)
{
    struct Case {
        bool security, on;
        const char* picture;
        const char* caption;
        QColor colour;
        const char* status;
    };
    const QColor blue(0x00, 0x8A, 0xFF), grey(0x6D, 0x6C, 0x6D);
    const Case cases[] = {
        {true, true, "poweron", "Security Enabled", blue,
         "Security is enabled. Quillmark will require a password and limit user permissions."},
        {true, false, "poweroff", "Security Disabled", grey,
         "Security is disabled. Quillmark will not require a password and all users will have full access."},
        {false, true, "poweron", "Auditing Enabled", blue,
         "Auditing is enabled. Quillmark will log all changes made in the system to the Auditing Database."},
        {false, false, "poweroff", "Auditing Disabled", grey,
         "Auditing is disabled. Quillmark will not log changes made in the system to the Auditing Database."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const SwitchLook look = c.security ? securityLook(c.on) : auditingLook(c.on);
        // The picture is compared by identity with the poweron or poweroff resource, chosen by the
        // case's picture name.
        EXPECT_EQ(look.picture, std::string(c.picture) == "poweron" ? &poweron : &poweroff);
        EXPECT_EQ(look.caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(look.captionColour, c.colour);
        EXPECT_EQ(look.status, QString::fromLatin1(c.status));
    }
    // Both pictures are the console's own, 99 x 47 like their canvases.
    for (const QPixmap* pm : {&poweron(), &poweroff()}) {
        ASSERT_FALSE(pm->isNull());
        EXPECT_EQ(pm->deviceIndependentSize().toSize(), QSize(99, 47));
    }
}

TEST_F(SwitchesTest, OpeningShowsTheStoredStatesAndWritesNothing)
{
    struct Case {
        bool requireLogin, auditing;
    };
    // All four combinations of the two stored switches.
    for (const Case& c : {Case{true, false}, {false, true}, {true, true}, {false, false}}) {
        SCOPED_TRACE(testing::Message() << "security " << c.requireLogin << ", auditing " << c.auditing);
        storeSwitches(c.requireLogin, c.auditing);
        // The backup is removed first, so its absence afterwards shows that this opening wrote
        // none.
        QFile::remove(backupPath());
        const QByteArray before = fileBytes(settingsPath());

        winMain* w = winMain::instance();
        EXPECT_EQ(shown(w, true), expected(true, c.requireLogin));
        EXPECT_EQ(shown(w, false), expected(false, c.auditing));
        // Opening leaves userChanged set, and the flip-and-save test shows a flip saves only while
        // it is set.
        EXPECT_TRUE(w->userChanged);
        EXPECT_EQ(fileBytes(settingsPath()), before);
        EXPECT_FALSE(QFile::exists(backupPath()));

        delete w;  // gone without its close, which saves
        settle();
    }
}

TEST_F(SwitchesTest, APressOnThePictureOrTheCaptionFlipsTheStoredValueAndTheDisplay)
{
    enum Target { Picture, Caption, Status };
    struct Case {
        const char* what;
        bool security;
        Target target;
    };
    const Case cases[] = {
        {"security picture", true, Picture},  {"security caption", true, Caption},
        {"auditing picture", false, Picture}, {"auditing caption", false, Caption},
        {"security status text", true, Status}, {"auditing status text", false, Status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with both switches stored off and a fresh front window.
        storeSwitches(false, false);
        QFile::remove(backupPath());
        const QByteArray before = fileBytes(settingsPath());
        winMain* w = frontWindow();
        // The target's page is made current, so the press through the window lands on a shown
        // control.
        w->PagePanel1->setCurrentIndex(c.security ? winMain::kUserPermissionsPage : winMain::kAuditingPage);
        QCoreApplication::processEvents();

        QWidget* target = c.target == Picture  ? static_cast<QWidget*>(c.security ? w->cnvSecurityPower
                                                                                    : w->cnvAuditingPower)
                          : c.target == Caption ? static_cast<QWidget*>(c.security ? w->lblSecurity : w->lblAuditing)
                                                : static_cast<QWidget*>(c.security ? w->lblStatus : w->lblAStatus);
        // Pressed through the window, so that whatever lies on top at that point takes the press.
        auto press = [&] {
            const QPoint at = target->mapTo(w, QPoint(target->width() / 2, target->height() / 2));
            QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
        };
        // value reads the switch in memory while storedValue decodes the settings file, so the
        // tests check both the live state and the save.
        auto value = [&] { return c.security ? Libraries::requireLogin : Libraries::auditing; };
        auto storedValue = [&] { return c.security ? stored().requireLogin : stored().auditing; };

        press();
        // The status text is not a press target: the switch stays off on screen, and the file
        // keeps its bytes.
        if (c.target == Status) {
            EXPECT_FALSE(value());
            EXPECT_EQ(shown(w, c.security), expected(c.security, false));
            EXPECT_EQ(fileBytes(settingsPath()), before);
        } else {
            EXPECT_TRUE(value());
            EXPECT_EQ(shown(w, c.security), expected(c.security, true));
            EXPECT_TRUE(storedValue());
            // The other switch is neither changed nor shown changed.
            EXPECT_EQ(shown(w, !c.security), expected(!c.security, false));
            // The other switch also stays off in the file.
            EXPECT_FALSE(c.security ? stored().auditing : stored().requireLogin);
            // A second press flips the switch back to off, in memory, on screen and in the file.
            press();
            EXPECT_FALSE(value());
            EXPECT_EQ(shown(w, c.security), expected(c.security, false));
            EXPECT_FALSE(storedValue());
        }
        delete w;
        settle();
    }
}

TEST_F(SwitchesTest, AFlipSavesTheUsersAsTheirRowsHoldThemButOnlyWhileChangesAreTheUsers)
{
    winMain* w = winMain::instance();
    // Row 0's tag holds the first user's record text; the replace below puts a different value
    // where its -none- field stands.
    const QString ann = w->boxUsers->rowTag(0).toString();
    ASSERT_TRUE(ann.contains(QStringLiteral("{==}-none-{==}")));
    // A password set on the page waits in its row until the next save.
    QString annWithPassword = ann;
    annWithPassword.replace(QStringLiteral("{==}-none-{==}"), QStringLiteral("{==}c2VjcmV0Cg=={==}"));
    w->boxUsers->setRowTag(0, annWithPassword);

    // While the window fills itself a flip shows but saves nothing. A status text hidden for the
    // consolidation's progress takes the new words and stays hidden.
    const QByteArray before = fileBytes(settingsPath());
    // With userChanged false, the flip below must leave both the file and Libraries::users
    // untouched.
    w->userChanged = false;
    w->lblAStatus->hide();
    w->cnvAuditingPower_MouseDown(5, 5);
    EXPECT_TRUE(Libraries::auditing);
    EXPECT_EQ(shown(w, false), expected(false, true));
    EXPECT_TRUE(w->lblAStatus->isHidden());
    EXPECT_EQ(fileBytes(settingsPath()), before);
    // Libraries::users keeps an empty entry at index 0, so row 0 corresponds to index 1, which
    // still holds the record without the row's new value.
    EXPECT_EQ(Libraries::users.value(1), ann);

    w->userChanged = true;
    // Canvas2_MouseDown flips security; with userChanged true it saves, and the save takes both
    // switches and each row tag as it stands.
    w->Canvas2_MouseDown(5, 5);
    const SettingsRecords after = stored();
    EXPECT_TRUE(after.requireLogin);
    EXPECT_TRUE(after.auditing);  // the earlier flip goes with this save
    // The stored users are the row tags in order, so the value waiting in row 0 is saved with this
    // flip.
    EXPECT_EQ(after.users, (QStringList{annWithPassword, w->boxUsers->rowTag(1).toString()}));
    // Libraries::users mirrors the saved rows behind its empty first entry.
    EXPECT_EQ(Libraries::users, (QStringList{QString(), annWithPassword, w->boxUsers->rowTag(1).toString()}));
}

// A switch that shows a state no file holds would mislead: a flip whose save fails is undone, and the
// error says it was not saved.
TEST_F(SwitchesTest, AFlipWhoseSaveFailsIsUndoneAndTheErrorSaysSo)
{
    winMain* w = winMain::instance();
    const QByteArray before = fileBytes(settingsPath());
    // Kept so the test can show that a failed flip leaves the user records as they were.
    const QStringList users = Libraries::users;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* why;
        bool toldInWindow;  // an expected condition, told in the window's words rather than as an error
    };
    const Case cases[] = {
        {"the settings file was not read", [] { Libraries::settingsNotRead = true; }, "could not be read", true},
        {"the data folder has gone",
         [] {
             // Points prefsFile at a Gone folder under the preferences folder, which is not
             // created.
             Libraries::prefsFile = Libraries::preferencesFolder() + QStringLiteral("/Gone/Quillmark Data");
             Libraries::setNetworking = true;
         },
         "/Gone/Quillmark Data\" does not exist", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // Canvas3 takes the auditing switch's press, so each spoil is tried on both switches.
        for (PictureCanvas* target : {w->cnvSecurityPower, w->Canvas3}) {
            const bool security = target == w->cnvSecurityPower;
            // Cleared before each press, so exactly one message can be counted for it.
            fakeDialogs().messages.clear();
            emit target->mouseDown(3, 3);
            const QList<ErrorReport> errors = takeUnhandledErrors();
            if (c.toldInWindow) {
                EXPECT_TRUE(errors.isEmpty());
                ASSERT_EQ(fakeDialogs().messages.size(), 1);
                EXPECT_TRUE(fakeDialogs().messages[0].contains(QStringLiteral("not saved")) &&
                            fakeDialogs().messages[0].contains(QString::fromUtf8(c.why)))
                    << fakeDialogs().messages[0].toStdString();
            } else {
                ASSERT_EQ(errors.size(), 1);
                EXPECT_EQ(errors[0].typeName, QStringLiteral("SettingsNotSavedError"));
                EXPECT_TRUE(errors[0].message.contains(QStringLiteral("not saved")) &&
                            errors[0].message.contains(QString::fromUtf8(c.why)))
                    << errors[0].message.toStdString();
            }
            // The flip is undone: the switch is off again in memory and on screen, and the user
            // records are unchanged.
            EXPECT_FALSE(security ? Libraries::requireLogin : Libraries::auditing);
            EXPECT_EQ(shown(w, security), expected(security, false));
            EXPECT_EQ(Libraries::users, users);
        }
        // Clears the flags the spoil set before the next case.
        Libraries::settingsNotRead = false;
        Libraries::setNetworking = false;
    }
    // No failed flip changed a byte of the settings file.
    EXPECT_EQ(fileBytes(settingsPath()), before);
}

}  // namespace
}  // namespace qmk::test

namespace qmk::test {
namespace {

// Each caption stepping down alone gave three sizes on one window: they share the largest size at
// which all six captions fit.
TEST_F(SwitchesTest, TheThreeSwitchCaptionsShareOneSizeAtWhichEveryCaptionFits)
{
    // lblLockout on the lockout page is the third caption that must share the size.
    winMain* w = winMain::instance();
    QLabel* lockout = w->lockoutPage->lblLockout;
    // The security caption's size is the reference; the auditing and lockout captions must equal
    // it, and all six captions must fit their labels at it.
    const int size = w->lblSecurity->font().pixelSize();
    EXPECT_LE(size, 20);
    EXPECT_EQ(w->lblAuditing->font().pixelSize(), size);
    EXPECT_EQ(lockout->font().pixelSize(), size);
    for (bool on : {true, false}) {
        EXPECT_LE(w->lblSecurity->fontMetrics().horizontalAdvance(securityLook(on).caption), w->lblSecurity->width());
        EXPECT_LE(w->lblAuditing->fontMetrics().horizontalAdvance(auditingLook(on).caption), w->lblAuditing->width());
        EXPECT_LE(lockout->fontMetrics().horizontalAdvance(lockoutCaption(on)), lockout->width());
    }

    // The largest such size: the narrowest label decides it.
    const std::pair<QLabel*, QStringList> captions[] = {
        {w->lblSecurity, {securityLook(true).caption, securityLook(false).caption}},
        {w->lblAuditing, {auditingLook(true).caption, auditingLook(false).caption}},
        {lockout, {lockoutCaption(true), lockoutCaption(false)}},
    };
    // Either the size is already at the 20-pixel cap, or one pixel more must overflow some label.
    // For example, at 18 px, a 19 px font must make at least one of the six captions wider than
    // its label, or else 19 would have fitted.
    bool oneAtTheLimit = size == 20;
    for (const auto& [label, texts] : captions) {
        // Keeps each label's own font family and weight, enlarged by one pixel.
        QFont bigger = label->font();
        bigger.setPixelSize(size + 1);
        const QFontMetrics metrics(bigger);
        for (const QString& text : texts)
            oneAtTheLimit = oneAtTheLimit || metrics.horizontalAdvance(text) > label->width();
    }
    EXPECT_TRUE(oneAtTheLimit) << "a size of " << size + 1 << " px would fit every caption";
}

}  // namespace
}  // namespace qmk::test
