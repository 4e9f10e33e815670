// Presets, the user context menu and copying one user's settings onto another, through the main
// window over its small data folder (users Ann and Bob, the two default presets).

#include "mainwindow/winmain_fixture.h"

#include "mainwindow/actionbar.h"
#include "mainwindow/pageuserpermissions.h"
#include "mainwindow/sweetbutton.h"
#include "platform/timer.h"
#include "security/permissions.h"
#include "security/presetrecord.h"
#include "security/presets.h"
#include "security/presetsheets.h"
#include "security/textcipher.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace qmk::test {
namespace {

// Builds a permission tick list of `rows` entries, all false except each index in `on`. For
// example, ticks({2, 3}) ticks rows 2 and 3 of kPermissionCount rows. The firm tests pass
// kFirmPermissionCount to match that longer list.
QList<bool> ticks(std::initializer_list<int> on, qsizetype rows = kPermissionCount)
{
    QList<bool> t(rows, false);
    for (int r : on)
        t[r] = true;
    return t;
}

// A menu as one line per item: "-" a separator, "~" before a caption that cannot be chosen, " *"
// after a ticked one.
QStringList menuLines(const FakeDialogs::Menu& menu)
{
    QStringList lines;
    // A disabled, ticked item reads "~Caption *". The caption is printed as stored, so an
    // ampersand shows doubled, as in "Smith && Jones".
    for (const MenuItem& item : menu.items)
        lines << (item.separator ? QStringLiteral("-")
                                 : (item.enabled ? QString() : QStringLiteral("~")) + item.caption +
                                       (item.checked ? QStringLiteral(" *") : QString()));
    return lines;
}

// Returns the first item whose caption equals `caption`. First matters where a preset shares a
// command's caption. With no match it records a non-fatal failure and returns -1.
int itemIndex(const FakeDialogs::Menu& menu, const QString& caption)
{
    for (int i = 0; i < menu.items.size(); ++i)
        if (menu.items[i].caption == caption)
            return i;
    ADD_FAILURE() << "no item " << caption.toStdString();
    return -1;
}

// Fixture for the user menu tests. It builds on the main window fixture, empties the clipboard so
// Paste is not offered from an earlier test's data, and selects the first user (Ann), since every
// menu opener needs a selected user.
class UserMenuTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The user menu lists Paste User Settings only when the clipboard holds a user-settings
        // payload, so each test starts without one.
        QApplication::clipboard()->clear();
        w = frontWindow();
        // Row 0 is Ann. Save Preset, the user menu and copy all act on the selected user.
        w->boxUsers->setListIndex(0);
    }

    // Writes `t` into column 1, the tick column, of the permission list. The size must equal the
    // row count; a failed ASSERT here returns only from this helper.
    void showTicks(const QList<bool>& t)
    {
        ASSERT_EQ(t.size(), w->boxPermissions->rowCount());
        for (int r = 0; r < t.size(); ++r)
            w->boxPermissions->setCellCheck(r, 1, t[r]);
    }
    // Reads column 1 back, one entry per row of whichever permission list is open.
    QList<bool> shownTicks() const
    {
        QList<bool> t;
        for (int r = 0; r < w->boxPermissions->rowCount(); ++r)
            t.append(w->boxPermissions->cellCheck(r, 1));
        return t;
    }
    // Decodes the settings file on disk rather than Libraries::presets, so it shows what was
    // actually written.
    static QStringList storedPresets() { return decodeSettingsFile(fileBytes(settingsPath())).presets; }

    // Runs `act` on the sheet once its modal wait has begun; `act` must end the sheet.
    template <typename Sheet>
    static void onSheet(std::function<void(Sheet*)> act)
    {
        // A zero-delay timer runs only once the event loop turns, which here is inside the sheet's
        // modal wait. So onSheet must be called before the action that opens the sheet. `act` is
        // captured by value because it runs after this call returns.
        QTimer::singleShot(0, qApp, [act] {
            auto* sheet = qobject_cast<Sheet*>(QApplication::activeModalWidget());
            if (!sheet) {
                ADD_FAILURE() << "no sheet is waiting";
                return;
            }
            act(sheet);
        });
    }

    // The Save Preset sheet's name as proposed, the sheet then cancelled.
    QString proposedBy(const std::function<void()>& open)
    {
        // The placeholder stays if no sheet opened, so the comparison fails with a visible reason
        // instead of matching an empty proposal.
        QString proposed = QStringLiteral("(no sheet)");
        onSheet<winSavePreset>([&](winSavePreset* s) {
            proposed = s->fldName->text();
            s->PushButton2->click();
        });
        open();
        return proposed;
    }

    // Chooses the menu item of this caption from the next user menu.
    void choose(const QString& caption)
    {
        // The first showing only records the menu so the caption's index can be found. The second
        // showing, with that index queued in menuAnswers, picks the item.
        fakeDialogs().menus.clear();
        w->showPopup(0, 0);
        ASSERT_EQ(fakeDialogs().menus.size(), 1u);
        fakeDialogs().menuAnswers.push_back(itemIndex(fakeDialogs().menus[0], caption));
        w->showPopup(0, 0);
    }

    // Puts the payload under the user-settings MIME type. Plain text is added only when given, so
    // one clipboard can feed both a text field and a user paste. The clipboard takes ownership of
    // the QMimeData.
    static void putOnClipboard(const QByteArray& payload, const QString& text = QString())
    {
        auto* data = new QMimeData;
        data->setData(kUserSettingsMimeType, payload);
        if (!text.isEmpty())
            data->setText(text);
        QApplication::clipboard()->setMimeData(data);
    }

    // The window under test; reset to a new front window after a test deletes the old one.
    winMain* w = nullptr;
};

// ---- Save Preset

TEST_F(UserMenuTest, TheSaveSheetEnablesSaveWhileNamedAndStoresThePresetAtOnce)
{
    // Rows 2 and 3 together match neither default preset, so no name should be proposed.
    showTicks(ticks({2, 3}));
    onSheet<winSavePreset>([&](winSavePreset* s) {
        EXPECT_EQ(s->windowTitle(), QStringLiteral("Save Preset"));
        // The size and geometry checks pin the sheet's layout to exact pixels.
        EXPECT_EQ(s->size(), QSize(362, 92));
        EXPECT_EQ(s->StaticText1->geometry(), QRect(12, 19, 88, 20));
        EXPECT_EQ(s->StaticText1->text(), QStringLiteral("Preset Name:"));
        EXPECT_EQ(s->fldName->geometry(), QRect(102, 18, 240, 22));
        EXPECT_EQ(s->btnSave->geometry(), QRect(228, 52, 114, 20));
        EXPECT_EQ(s->PushButton2->geometry(), QRect(136, 52, 80, 20));
        EXPECT_TRUE(s->btnSave->isDefault());
        EXPECT_EQ(s->windowModality(), Qt::WindowModal);
        // Nothing matches the ticks shown: no name is proposed, and Save waits for one.
        EXPECT_EQ(s->fldName->text(), QString());
        EXPECT_FALSE(s->btnSave->isEnabled());
        // Save follows whether the name field is empty: one letter enables it, and deleting it
        // disables it again.
        QTest::keyClicks(s->fldName, QStringLiteral("P"));
        EXPECT_TRUE(s->btnSave->isEnabled());
        QTest::keyClick(s->fldName, Qt::Key_Backspace);
        EXPECT_FALSE(s->btnSave->isEnabled());
        QTest::keyClicks(s->fldName, QStringLiteral("Partner"));
        // Return triggers Save because Save is the default button.
        QTest::keyClick(s->fldName, Qt::Key_Return);
    });
    // Opening the sheet through the File menu command; the timer set above acts on it inside its
    // modal wait.
    app::dispatchMenuCommand(QStringLiteral("FileSavePreset"));

    // A new name is appended after the existing presets.
    const QStringList expected = defaultPresets() << presetRecord(QStringLiteral("Partner"), ticks({2, 3}));
    EXPECT_EQ(Libraries::presets, expected);
    // Stored at once, so a change of data folder cannot lose it.
    EXPECT_EQ(storedPresets(), expected);
}

TEST_F(UserMenuTest, ATakenNameAsksToUpdateAndUpdatesTheFirstOfThatName)
{
    // A second preset whose name differs from the default "Full Admin" only in case, appended last
    // with other ticks. The typed "full admin" must update the first of these (index 1) and leave
    // this twin untouched.
    const QString twin = presetRecord(QStringLiteral("FULL ADMIN"), ticks({7}));
    Libraries::presets.append(twin);
    showTicks(ticks({0}));
    // Answers are taken in order: the first alert gets button 1 (Cancel), the second gets button 0
    // (Update Preset).
    fakeDialogs().alertAnswers = {1, 0};
    onSheet<winSavePreset>([&](winSavePreset* s) {
        s->fldName->setText(QStringLiteral("full admin"));
        s->btnSave->click();
        ASSERT_EQ(fakeDialogs().alerts.size(), 1u);
        const AlertSpec& spec = fakeDialogs().alerts[0].spec;
        EXPECT_EQ(spec.message, QStringLiteral("This Preset Already Exists"));
        EXPECT_EQ(spec.explanation,
                  QStringLiteral("Would you like to update the existing preset with these new settings?"));
        EXPECT_EQ(spec.buttons, (QStringList{"&Update Preset", "Cancel"}));
        EXPECT_EQ(fakeDialogs().alerts[0].parent, s);
        // Cancel keeps the sheet and its name, and gives it the keys back; Update ends it.
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(s->fldName->text(), QStringLiteral("full admin"));
        EXPECT_TRUE(waitFor([&] { return s->fldName->hasFocus(); }, 2000));
        // The second Save raises the alert again; this time it is answered Update, which ends the
        // sheet.
        s->btnSave->click();
    });
    w->savePreset(QString());

    // Two beeps, one for each time the alert was raised.
    EXPECT_EQ(fakeDialogs().beeps, 2);
    // The updated record takes the typed casing and the shown ticks, staying at index 1.
    const QStringList expected{defaultPresets()[0], presetRecord(QStringLiteral("full admin"), ticks({0})), twin};
    EXPECT_EQ(Libraries::presets, expected);
    EXPECT_EQ(storedPresets(), expected);
}

TEST_F(UserMenuTest, NamesWithSeparatorsAndAFiftyFirstPresetAreRefused)
{
    // Fills the list up to kMaxPresets with names from the current size. After the two defaults
    // the first added is P2 at index 2, so P7 lands at index 7.
    while (Libraries::presets.size() < kMaxPresets)
        Libraries::presets.append(presetRecord(QStringLiteral("P%1").arg(Libraries::presets.size()), ticks({1})));
    const QStringList before = Libraries::presets;
    showTicks(ticks({5}));
    // The only alert expected is the update question for P7, answered with Update Preset.
    fakeDialogs().alertAnswers = {0};
    onSheet<winSavePreset>([&](winSavePreset* s) {
        // Each name is refused with one message and the sheet stays open. The first two contain
        // separator sequences; the third is a new name beyond the preset limit.
        for (const char* name : {"Senior|-|Partner", "Senior//\\\\Partner", "Fifty-one"}) {
            fakeDialogs().messages.clear();
            s->fldName->setText(QString::fromUtf8(name));
            s->btnSave->click();
            EXPECT_EQ(fakeDialogs().messages.size(), 1) << name;
            EXPECT_TRUE(s->isVisible()) << name;
        }
        // Messages are cleared on each pass, so message 0 belongs to the last name, "Fifty-one".
        EXPECT_EQ(fakeDialogs().messages.value(0), tooManyPresetsMessage());
        // An existing one can still be updated.
        s->fldName->setText(QStringLiteral("P7"));
        s->btnSave->click();
    });
    w->savePreset(QString());

    QStringList expected = before;
    expected[7] = presetRecord(QStringLiteral("P7"), ticks({5}));
    EXPECT_EQ(Libraries::presets, expected);
    // Fifty presets come back whole from the file.
    Libraries::readSettings();
    EXPECT_EQ(Libraries::presets, expected);
}

// A name ending in "|-" would make "|-|-|" with the separator after it: the preset would read back
// as "Night" with its first permission denied. It is refused where it is typed, and nothing changes.
TEST_F(UserMenuTest, ANameThatWouldShiftThePresetsFlagsIsRefusedAndNothingIsWritten)
{
    // Ten alternating rows are ticked, so a shift of one flag would show as a different pattern.
    const QList<bool> shown = ticks({0, 2, 4, 6, 8, 10, 12, 14, 16, 18});
    showTicks(shown);
    // A byte copy of the file, so the refusal can be shown to write nothing at all.
    const QByteArray file = fileBytes(settingsPath());
    onSheet<winSavePreset>([&](winSavePreset* s) {
        s->fldName->setText(QStringLiteral("Night|-"));
        s->btnSave->click();
        EXPECT_EQ(fakeDialogs().messages, QStringList{presetNameRefusal(QStringLiteral("Night|-"))});
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(s->fldName->text(), QStringLiteral("Night|-"));
        // Cancels only while the sheet is still open, so a failed expectation above does not act
        // on a sheet that already ended.
        if (s->isVisible())
            s->PushButton2->click();
    });
    w->savePreset(QString());
    EXPECT_EQ(Libraries::presets, defaultPresets());
    EXPECT_EQ(fileBytes(settingsPath()), file);

    // The name without the dash is stored with every one of its ten permissions.
    onSheet<winSavePreset>([&](winSavePreset* s) {
        s->fldName->setText(QStringLiteral("Night"));
        s->btnSave->click();
    });
    w->savePreset(QString());
    const QStringList stored = storedPresets();
    ASSERT_EQ(stored.size(), 3);
    // Index 2 follows the two default presets.
    EXPECT_EQ(presetName(stored[2]), QStringLiteral("Night"));
    EXPECT_EQ(presetTicks(stored[2], kPermissionCount), shown);
}

TEST_F(UserMenuTest, ASheetWhoseWindowWentStoresNothing)
{
    const QByteArray file = fileBytes(settingsPath());
    // QPointer becomes null when the window is deleted, which lets the test confirm the deletion
    // really happened.
    QPointer<winMain> window(w);
    onSheet<winSavePreset>([&](winSavePreset* s) {
        s->fldName->setText(QStringLiteral("Lost"));
        // What a sign-in to another data folder does to the window meanwhile.
        delete window.data();
    });
    // The window is deleted during this call's modal wait; the name typed must not reach the
    // presets.
    w->savePreset(QString());
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(Libraries::presets, defaultPresets());

    // The old pointer is dangling, so the second half uses a fresh front window with Ann selected
    // again.
    w = frontWindow();
    w->boxUsers->setListIndex(0);
    window = w;
    onSheet<winEditPresets>([&](winEditPresets* s) {
        // A row is removed and the window then goes; the removal must reach neither the presets
        // nor the file.
        s->boxPresets->removeRow(0);
        delete window.data();
    });
    w->editPreset();
    EXPECT_EQ(Libraries::presets, defaultPresets());
    EXPECT_EQ(fileBytes(settingsPath()), file);
}

// ---- The match and the menu

TEST_F(UserMenuTest, MatchingPresetsAreProposedTickedAndApplied)
{
    const QList<bool> shown = ticks({4, 9});
    // Two presets with identical ticks, so both match what is shown.
    Libraries::presets = {defaultPresets()[0], presetRecord(QStringLiteral("Twin A"), shown),
                          presetRecord(QStringLiteral("Twin B"), shown)};
    showTicks(shown);
    // The File menu proposes the first match, the user menu the last one it ticked.
    EXPECT_EQ(proposedBy([&] { w->_FileSavePreset_Action(); }), QStringLiteral("Twin A"));
    w->showPopup(0, 0);
    ASSERT_EQ(fakeDialogs().menus.size(), 1u);
    // Clerks nothing: with the clipboard empty the head is four lines plus a separator, so mid(5)
    // starts at the disabled presets heading. Both matching presets are ticked.
    EXPECT_EQ(menuLines(fakeDialogs().menus[0]).mid(5),
              (QStringList{"~Set This User to a Preset", "Basic Associate", "Twin A *", "Twin B *"}));
    // Queues Save Preset... so the showing inside proposedBy chooses it, opening the sheet from
    // the user menu.
    fakeDialogs().menuAnswers.push_back(itemIndex(fakeDialogs().menus[0], QStringLiteral("Save Preset...")));
    EXPECT_EQ(proposedBy([&] { w->showPopup(0, 0); }), QStringLiteral("Twin B"));

    // Where the list shows the two rows of the one firm that has them, a 48-flag preset never
    // matches, and applying it clears those rows.
    openPermissionList(*w->boxPermissions, QString::fromLatin1(kInventorsFirmName));
    // The firm's list adds rows 48 and 49 beyond the permissions that a preset's flags cover.
    ASSERT_EQ(w->boxPermissions->rowCount(), kFirmPermissionCount);
    showTicks(ticks({4, 9, 48, 49}, kFirmPermissionCount));
    EXPECT_EQ(proposedBy([&] { w->_FileSavePreset_Action(); }), QString());
    // Names are matched regardless of case. Applying the preset sets rows 4 and 9 and clears the
    // firm's extra rows.
    w->loadToPreset(QStringLiteral("twin a"));
    EXPECT_EQ(shownTicks(), ticks({4, 9}, kFirmPermissionCount));
    const QString basic = writeFlags(basicAssociateFlags());
    w->loadToPreset(QStringLiteral("BASIC associate"));
    // Basic Associate's flags are compared as a prefix of the written flags, and the two extra
    // rows must both be clear.
    EXPECT_EQ(writeFlags(shownTicks()).left(basic.size()), basic);
    EXPECT_EQ(shownTicks().mid(48), ticks({}, 2));
}

TEST_F(UserMenuTest, TheMenuFollowsTheClipboardThePresetsAndTheTicks)
{
    const QString full = defaultPresets()[1];
    struct Case {
        bool clipboardHolds;
        QStringList presets;
        QStringList lines;
    };
    const QStringList head{"Copy User Settings", "-", "Save Preset...", "Edit Presets..."};
    const QStringList headPaste{"Copy User Settings", "Paste User Settings", "-", "Save Preset...", "Edit Presets..."};
    // Each case lists the clipboard state, the presets, and the expected menu lines. With every
    // permission ticked, only Full Admin is marked; an empty preset is not.
    const Case cases[] = {
        {false, {}, head},
        {true, {}, headPaste},
        {false, {full}, head + QStringList{"-", "~Set This User to a Preset", "Full Admin *"}},
        {true, {defaultPresets()[0], full},
         headPaste + QStringList{"-", "~Set This User to a Preset", "Basic Associate", "Full Admin *"}},
        {false, {presetRecord(QStringLiteral("Smith & Jones"), ticks({}))},
         head + QStringList{"-", "~Set This User to a Preset", "Smith && Jones"}},
    };
    // Everything ticked, so only a preset granting every permission can match.
    showTicks(QList<bool>(kPermissionCount, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(u'|').toStdString());
        QApplication::clipboard()->clear();
        if (c.clipboardHolds)
            putOnClipboard("Ann{==}t");
        Libraries::presets = c.presets;
        fakeDialogs().menus.clear();
        w->showPopup(0, 0);
        ASSERT_EQ(fakeDialogs().menus.size(), 1u);
        EXPECT_EQ(menuLines(fakeDialogs().menus[0]), c.lines);
        EXPECT_TRUE(fakeDialogs().menus[0].at.isNull());  // at the pointer
    }
}

TEST_F(UserMenuTest, APresetItemAppliesThatPresetWhateverItsName)
{
    const QList<bool> asCommand = ticks({1, 2});
    const QList<bool> firm = ticks({3});
    // One preset carries a command's caption, and two share a name with different ticks, to show
    // that items are chosen by position and not by caption.
    Libraries::presets = {presetRecord(QStringLiteral("Edit Presets..."), asCommand),
                          presetRecord(QStringLiteral("Smith & Jones"), firm),
                          presetRecord(QStringLiteral("Smith & Jones"), ticks({4}))};
    // A command opening its sheet instead would be seen here.
    bool sheetOpened = false;
    // Fires on every event-loop turn and rejects any modal dialog, recording that one opened, so a
    // command that opens a sheet cannot block the test.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            sheetOpened = true;
            sheet->reject();
        }
    });
    guard.start(0);

    choose(QStringLiteral("Edit Presets..."));  // the first item of that caption: the command
    EXPECT_TRUE(sheetOpened);
    sheetOpened = false;
    fakeDialogs().menus.clear();
    w->showPopup(0, 0);
    // The last three items are the three presets, so size - 3 is the preset named "Edit
    // Presets...". This uses the menu recorded just above.
    fakeDialogs().menuAnswers.push_back(static_cast<int>(fakeDialogs().menus[0].items.size()) - 3);
    w->showPopup(0, 0);
    EXPECT_FALSE(sheetOpened);
    EXPECT_EQ(shownTicks(), asCommand);
    // Applied is saved: the user's record and the file hold the preset's flags.
    EXPECT_EQ(UserRecord::parse(w->boxUsers->rowTag(0).toString()).flags, writeFlags(asCommand));
    EXPECT_EQ(UserRecord::parse(storedUsers(Libraries::dataFolder()).value(0)).flags, writeFlags(asCommand));
    // Of two presets of one name, the item chosen is the one applied.
    fakeDialogs().menuAnswers.push_back(static_cast<int>(fakeDialogs().menus[0].items.size()) - 1);
    w->showPopup(0, 0);
    EXPECT_EQ(shownTicks(), ticks({4}));
    // The stored caption is escaped. The first item with it is the first "Smith & Jones", with
    // tick 3.
    choose(QStringLiteral("Smith && Jones"));
    EXPECT_EQ(shownTicks(), firm);
    EXPECT_FALSE(sheetOpened);
}

TEST_F(UserMenuTest, EveryOpenerNeedsASelectedUser)
{
    // With a user: the Presets button opens the menu just under its lower left corner, the users
    // list's context click after its timer.
    ASSERT_TRUE(w->btnPresets->isEnabled());
    // The menu is placed at the button's global corner shifted 24 pixels down.
    QTest::mouseClick(w->btnPresets, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(fakeDialogs().menus.size(), 1u);
    EXPECT_EQ(fakeDialogs().menus[0].at, w->btnPresets->mapToGlobal(QPoint(0, 24)));
    // The action bar's action button opens the same menu.
    emit w->Bar->ActionButtonAction();
    EXPECT_EQ(fakeDialogs().menus.size(), 2u);
    const QRect first = w->boxUsers->visualRect(w->boxUsers->model()->index(0, 0));
    // The right-click starts a timer, so the menu appears only after events run.
    QTest::mouseClick(w->boxUsers->viewport(), Qt::RightButton, {}, first.center());
    EXPECT_TRUE(waitFor([&] { return fakeDialogs().menus.size() == 3u; }, 2000));
    const QRect permission = w->boxPermissions->visualRect(w->boxPermissions->model()->index(0, 0));
    // A right-click on the permission list opens the menu at once.
    QTest::mouseClick(w->boxPermissions->viewport(), Qt::RightButton, {}, permission.center());
    EXPECT_EQ(fakeDialogs().menus.size(), 4u);

    EXPECT_TRUE(w->Bar->hasActionMenu);
    // Colours and the drawing flag pin the look of the action bar and the Presets button.
    EXPECT_EQ(w->Bar->bgColor, QColor(0x76, 0x76, 0x76));
    EXPECT_EQ(w->btnPresets->bgColor, QColor(0x00, 0x77, 0xFF));
    EXPECT_TRUE(w->btnPresets->alwaysDrawBG);

    // Without one, nothing opens a menu.
    fakeDialogs().menus.clear();
    // Index -1 clears the selection.
    w->boxUsers->setListIndex(-1);
    EXPECT_FALSE(w->btnPresets->isEnabled());
    emit w->Bar->ActionButtonAction();
    // Calling the timer handler directly checks the delayed path without waiting for the timer.
    w->tmrUserPopup_Action();
    w->showPopup(100, 100);
    EXPECT_TRUE(fakeDialogs().menus.empty());
}

// A user whose record could not be shown leaves the previous user's ticks on the permission list:
// nothing may offer them as this user's.
TEST_F(UserMenuTest, WithNoUserLoadedSavePresetIsDisabledAndOpensNothing)
{
    w->Event_EnableMenuItems();
    // Enabling follows userLoaded: set, the item is enabled; cleared, it is disabled.
    EXPECT_TRUE(app::menuEntry(QStringLiteral("FileSavePreset"))->isEnabled());
    w->userLoaded = false;
    w->Event_EnableMenuItems();
    EXPECT_FALSE(app::menuEntry(QStringLiteral("FileSavePreset"))->isEnabled());

    const QStringList presets = Libraries::presets;
    bool opened = false;
    // Cancels any Save Preset sheet that does open, so the test records it instead of hanging.
    QTimer::singleShot(0, qApp, [&opened] {
        if (auto* sheet = qobject_cast<winSavePreset*>(QApplication::activeModalWidget())) {
            opened = true;
            sheet->PushButton2->click();
        }
    });
    w->_FileSavePreset_Action();
    // Runs the timer even though no modal wait began.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    fakeDialogs().menus.clear();
    w->showPopup(0, 0);
    EXPECT_TRUE(fakeDialogs().menus.empty());
    EXPECT_EQ(Libraries::presets, presets);
}

// ---- Edit Presets

class EditPresetsTest : public UserMenuTest {
protected:
    void SetUp() override
    {
        UserMenuTest::SetUp();
        // Four presets with distinct ticks, so renames, moves and deletions can be checked record
        // by record.
        Libraries::presets = {presetRecord(QStringLiteral("Basic Associate"), ticks({0, 2})),
                              presetRecord(QStringLiteral("Full Admin"), ticks({1})),
                              presetRecord(QStringLiteral("Clerk"), ticks({3})),
                              presetRecord(QStringLiteral("Partner"), ticks({4}))};
        before = Libraries::presets;
        // Snapshots of the list and the file bytes, for the checks that nothing changed.
        beforeFile = fileBytes(settingsPath());
    }
    // Column 0 of each row holds the preset's name.
    static QStringList names(const winEditPresets* s)
    {
        QStringList n;
        for (int r = 0; r < s->boxPresets->rowCount(); ++r)
            n << s->boxPresets->cell(r, 0);
        return n;
    }
    static void rename(winEditPresets* s, int row, const QString& name)
    {
        s->boxPresets->setListIndex(row);
        const QRect cell = s->boxPresets->visualRect(s->boxPresets->model()->index(row, 0));
        // What a user's double-click delivers: press, release, double-click, release.
        QTest::mouseClick(s->boxPresets->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(s->boxPresets->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(s->boxPresets->viewport(), Qt::LeftButton, {}, cell.center());
        // The inline editor opened by the double-click is a QLineEdit child of the viewport.
        auto* editor = s->boxPresets->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);  // the editor's, never a deletion of rows
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Deletes the closed editor now, so the next rename's findChild cannot pick up this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList before;
    QByteArray beforeFile;
};

TEST_F(EditPresetsTest, TheSheetListsThePresetsAndCancelChangesNothing)
{
    onSheet<winEditPresets>([&](winEditPresets* s) {
        // existing() returns the open sheet, and nullptr once it has gone.
        EXPECT_EQ(winEditPresets::existing(), s);
        EXPECT_EQ(s->size(), QSize(348, 285));
        EXPECT_EQ(s->minimumSize(), QSize(250, 64));
        EXPECT_EQ(s->boxPresets->geometry(), QRect(11, 14, 326, 201));
        EXPECT_EQ(s->Bar->geometry(), QRect(11, 214, 326, 22));
        EXPECT_EQ(s->PushButton1->geometry(), QRect(209, 248, 128, 20));
        EXPECT_EQ(s->PushButton2->geometry(), QRect(117, 248, 80, 20));
        EXPECT_TRUE(s->Bar->hasRemoveButton);
        EXPECT_FALSE(s->Bar->hasAddButton || s->Bar->hasActionMenu);
        EXPECT_EQ(names(s), (QStringList{"Basic Associate", "Full Admin", "Clerk", "Partner"}));
        EXPECT_EQ(s->boxPresets->cellTag(2, 0).toString(), before[2]);
        // The list follows every edge; the buttons keep to the lower right.
        s->resize(448, 385);
        // Both dimensions grew by 100: the list grows by 100 each way and the OK button moves by
        // 100.
        EXPECT_EQ(s->boxPresets->geometry(), QRect(11, 14, 426, 301));
        EXPECT_EQ(s->PushButton1->geometry(), QRect(309, 348, 128, 20));

        rename(s, 0, QStringLiteral("Associate"));
        // Moves Partner to the top; row 1 is then the renamed "Associate", which the removal
        // deletes after its alert is answered Delete.
        s->boxPresets->moveRows({3}, 0);
        s->boxPresets->setListIndex(1);
        fakeDialogs().alertAnswers = {0};
        s->Bar_RemoveButtonPressed();
        EXPECT_EQ(names(s), (QStringList{"Partner", "Full Admin", "Clerk"}));
        // Escape cancels, so none of the rename, move or removal is kept.
        QTest::keyClick(s, Qt::Key_Escape);
    });
    choose(QStringLiteral("Edit Presets..."));
    EXPECT_EQ(Libraries::presets, before);
    EXPECT_EQ(fileBytes(settingsPath()), beforeFile);
    // Lets the closed sheet be deleted before checking that none is registered.
    settle();
    EXPECT_EQ(winEditPresets::existing(), nullptr);
}

TEST_F(EditPresetsTest, DeletingSelectedRowsAsksFirst)
{
    onSheet<winEditPresets>([&](winEditPresets* s) {
        s->boxPresets->setFocus();
        for (int row : {0, 1, 3})
            s->boxPresets->setRowSelected(row, true);
        // The first Backspace gets Cancel and removes nothing; the second gets Delete.
        fakeDialogs().alertAnswers = {1, 0};
        QTest::keyClick(s->boxPresets, Qt::Key_Backspace);
        ASSERT_EQ(fakeDialogs().alerts.size(), 1u);
        const AlertSpec& spec = fakeDialogs().alerts[0].spec;
        EXPECT_EQ(spec.message, QStringLiteral("Are you sure you want to delete the selected Presets?"));
        EXPECT_EQ(spec.explanation, QStringLiteral("This cannot be undone."));
        EXPECT_EQ(spec.buttons, (QStringList{"&Delete", "Cancel"}));
        EXPECT_EQ(names(s).size(), 4);
        QTest::keyClick(s->boxPresets, Qt::Key_Backspace);
        // Rows 0, 1 and 3 are gone, leaving Clerk.
        EXPECT_EQ(names(s), QStringList{"Clerk"});
        // Forward delete and Backspace with nothing selected do nothing.
        s->boxPresets->setListIndex(-1);
        QTest::keyClick(s->boxPresets, Qt::Key_Backspace);
        s->boxPresets->setListIndex(0);
        QTest::keyClick(s->boxPresets, Qt::Key_Delete);
        // Neither key raised a new alert: the count stays at the two from above.
        EXPECT_EQ(fakeDialogs().alerts.size(), 2u);
        s->PushButton1->click();
    });
    w->editPreset();
    EXPECT_EQ(Libraries::presets, QStringList{before[2]});
    // Stored at once.
    EXPECT_EQ(storedPresets(), QStringList{before[2]});
}

TEST_F(EditPresetsTest, RenamesAndMovesReachThePresetsOnOkAndBadNamesAreRefused)
{
    onSheet<winEditPresets>([&](winEditPresets* s) {
        rename(s, 0, QStringLiteral("Associate"));
        // Another preset's name is taken as typed; a name that could not be stored or chosen is refused,
        // and a message says why.
        fakeDialogs().messages.clear();
        fakeDialogs().beeps = 0;
        // Each refused name beeps and shows one message, and the row keeps its name. Every call
        // reopens the editor on row 2.
        for (const char* bad : {"", "A|-|B", "A//\\\\B", "Tail|-"})
            rename(s, 2, QString::fromUtf8(bad));
        QCoreApplication::processEvents();
        EXPECT_EQ(fakeDialogs().beeps, 4);
        // Expected, not asserted: the sheet must still be closed below.
        EXPECT_EQ(fakeDialogs().messages.size(), 4);
        EXPECT_TRUE(fakeDialogs().messages.value(0).contains(QStringLiteral("needs a name")));
        EXPECT_TRUE(fakeDialogs().messages.value(1).contains(QStringLiteral("\"|-|\"")));
        EXPECT_EQ(names(s)[2], QStringLiteral("Clerk"));
        // A name equal to another preset's ignoring case is accepted with no alert.
        rename(s, 2, QStringLiteral("full ADMIN"));
        EXPECT_TRUE(fakeDialogs().alerts.empty());
        s->boxPresets->moveRows({3}, 0);
        EXPECT_EQ(names(s), (QStringList{"Partner", "Associate", "Full Admin", "full ADMIN"}));
        s->PushButton1->click();
    });
    w->editPreset();
    // Each record keeps its ticks; the renamed ones carry their new names, in the list's new
    // order.
    const QStringList expected{before[3], presetRecord(QStringLiteral("Associate"), ticks({0, 2})), before[1],
                               presetRecord(QStringLiteral("full ADMIN"), ticks({3}))};
    EXPECT_EQ(Libraries::presets, expected);
    EXPECT_EQ(storedPresets(), expected);

    // Every row gone leaves no preset, and the menu lists none.
    settle();
    onSheet<winEditPresets>([&](winEditPresets* s) {
        for (int r = 0; r < s->boxPresets->rowCount(); ++r)
            s->boxPresets->setRowSelected(r, true);
        fakeDialogs().alertAnswers = {0};
        s->Bar_RemoveButtonPressed();
        s->PushButton1->click();
    });
    w->editPreset();
    EXPECT_TRUE(Libraries::presets.isEmpty());
    fakeDialogs().menus.clear();
    w->showPopup(0, 0);
    // The menu ends at Edit Presets..., with no preset section after it.
    EXPECT_EQ(menuLines(fakeDialogs().menus.at(0)).last(), QStringLiteral("Edit Presets..."));
}

// ---- Copy and paste

class CopyPasteTest : public UserMenuTest {
protected:
    void SetUp() override
    {
        UserMenuTest::SetUp();
        // Ann gets ticks, an encrypted password and client and report lists, so the copy can be
        // checked field by field.
        ann = UserRecord::parse(w->boxUsers->rowTag(0).toString());
        ann.flags = writeFlags(ticks({0, 1, 2}));
        ann.password = QString::fromLatin1(Encrypt(kSettingsKey, "secret"));
        ann.readOnlyClients = {QStringLiteral("Smith")};
        ann.disabledReports = {reportNames().value(0)};
        // Bob gets his own password and a disabled client, which the paste must replace or keep.
        bob = UserRecord::parse(w->boxUsers->rowTag(1).toString());
        bob.password = QString::fromLatin1(Encrypt(kSettingsKey, "bob"));
        bob.disabledClients = {QStringLiteral("Jones")};
        w->boxUsers->setRowTag(0, ann.toText());
        w->boxUsers->setRowTag(1, bob.toText());
        // The page shows Ann as she is now.
        w->boxUsers->setListIndex(-1);
        w->boxUsers->setListIndex(0);
    }
    UserRecord tag(int row) const { return UserRecord::parse(w->boxUsers->rowTag(row).toString()); }
    UserRecord ann, bob;
};

TEST_F(CopyPasteTest, ThePasteGivesTheSourcesAccessAndKeepsTheTargetsNameAndPassword)
{
    w->boxUsers->setListIndex(0);
    choose(QStringLiteral("Copy User Settings"));
    const QByteArray payload = QApplication::clipboard()->mimeData()->data(kUserSettingsMimeType);
    // The payload carries kNoPassword in place of the password, and none of the encrypted text.
    EXPECT_EQ(UserRecord::parse(QString::fromUtf8(payload)).password, kNoPassword);  // no password leaves
    EXPECT_FALSE(payload.contains(ann.password.toLatin1()));

    w->boxUsers->setListIndex(1);
    choose(QStringLiteral("Paste User Settings"));
    // The paste takes every field from Ann except Bob's name and password, and is written to the
    // users file.
    UserRecord expected = ann;
    expected.name = QStringLiteral("Bob");
    expected.password = bob.password;
    EXPECT_EQ(tag(1), expected);
    EXPECT_EQ(storedUsers(Libraries::dataFolder()).value(1), tag(1).toText());

    // Bob, who has a password, onto Ann: she keeps hers; and onto herself nothing changes.
    w->boxUsers->setListIndex(1);
    // Bob's settings pasted onto Ann keep her password; pasting Ann onto herself leaves her record
    // unchanged.
    w->copyUserSettings();
    w->boxUsers->setListIndex(0);
    w->pasteUserSettings();
    EXPECT_EQ(tag(0).password, ann.password);
    const UserRecord annNow = tag(0);
    w->copyUserSettings();
    w->pasteUserSettings();
    EXPECT_EQ(tag(0), annNow);
}

TEST_F(CopyPasteTest, RefusedPayloadsAndPastesWithoutAUserWriteNothing)
{
    // With the file gone, any write would show as the file existing again.
    QFile::remove(settingsPath());
    // Three payloads that the paste refuses: Bob's record must stay as it was after each one.
    for (const QByteArray& payload : {QByteArray(), QByteArray("Mallory"), QByteArray("\xff\xfe")}) {
        putOnClipboard(payload);
        w->boxUsers->setListIndex(1);
        w->pasteUserSettings();
        EXPECT_EQ(tag(1), bob);
    }
    putOnClipboard(ann.toText().toUtf8());
    // With no user selected, neither the Edit menu nor a direct call writes anything.
    w->boxUsers->setListIndex(-1);
    app::dispatchMenuCommand(QStringLiteral("EditPaste"));
    w->pasteUserSettings();
    EXPECT_EQ(tag(0), ann);
    EXPECT_EQ(tag(1), bob);
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(CopyPasteTest, TheEditMenuKeepsTheUsersListsCaptionsWhileItIsOpen)
{
    putOnClipboard(ann.toText().toUtf8());
    w->boxUsers->setFocus();
    ASSERT_TRUE(waitFor([&] { return w->boxUsers->hasFocus(); }, 2000));
    app::enableMenuItems();
    // What opening a menu of the menu bar sends the focused control.
    QFocusEvent opening(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(w->boxUsers, &opening);
    EXPECT_EQ(app::EditCopy()->text(), QStringLiteral("Copy User Settings"));
    EXPECT_EQ(app::EditPaste()->text(), QStringLiteral("Paste User Settings"));
    QFocusEvent leaving(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w->boxUsers, &leaving);
    EXPECT_EQ(app::EditPaste()->text(), QStringLiteral("Paste"));
}

TEST_F(CopyPasteTest, EditPasteIsTheTextFieldsOwnWhileOneHasTheFocus)
{
    // The clipboard holds both the payload and the text "typed".
    putOnClipboard(ann.toText().toUtf8(), QStringLiteral("typed"));
    w->boxUsers->setListIndex(1);
    // Parented to the users list's parent, so the window owns and deletes the field.
    auto* field = new QLineEdit(w->boxUsers->parentWidget());
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }, 2000));
    // With the field focused, Paste inserts the text and leaves Bob unchanged.
    app::dispatchMenuCommand(QStringLiteral("EditPaste"));
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    EXPECT_EQ(tag(1), bob);

    // Elsewhere Edit > Paste pastes onto the selected user, also while the users list is not focused.
    w->boxPermissions->setFocus();
    ASSERT_TRUE(waitFor([&] { return w->boxPermissions->hasFocus(); }, 2000));
    // With the permission list focused, Paste copies Ann's flags onto Bob and keeps his password.
    app::dispatchMenuCommand(QStringLiteral("EditPaste"));
    EXPECT_EQ(tag(1).flags, ann.flags);
    EXPECT_EQ(tag(1).password, bob.password);
}

}  // namespace
}  // namespace qmk::test
