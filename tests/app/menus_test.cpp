/*
 * Checks the application menus through the AppTest fixture. The tests cover the entries, captions,
 * shortcuts and roles of each menu. They check how a command is offered to the focused control,
 * then its window, then the application until one handler takes it. They check how bound handlers
 * and enable hooks decide which entries are enabled, and how shortcuts, Edit commands, the About
 * window and the feedback window's Close Window behave. Tests bind handlers to their own objects
 * and rely on the fixture to delete leftover windows and unbind the application object.
 */
#include "app_fixture.h"

#include "app/app.h"
#include "common/test_support.h"
#include "support/about.h"
#include "support/feedbackwindow.h"

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace qmk::test {
namespace {

using app::dispatchMenuCommand;
using app::menuEntry;

// One expected entry. kind selects the separator check and the expected menu role; an Item expects
// NoRole.
struct Row {
    const char* name;
    QString caption;  // as the program sets it, "&" included
    QKeySequence shortcut;
    enum { Item, Separator, Quit, AppMenu } kind = Item;
};

TEST_F(AppTest, MenuBarHoldsEveryEntryInOrder)
{
    // Change Password uses a true ellipsis character in both its name and its caption, unlike the
    // three-dot captions elsewhere.
    const QString ellipsis = QStringLiteral("\u2026");
    const std::vector<std::pair<const char*, std::vector<Row>>> expected{
        {"&File",
         {{"FileQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), Row::Quit},
          {"FileSavePreset", "Save Preset...", QKeySequence(Qt::CTRL | Qt::Key_S)},
          {"UntitledSeparator", "-", {}, Row::Separator},
          {"FileShowPasswords", "Show Passwords", QKeySequence(Qt::CTRL | Qt::Key_P)},
          {"FileSetQuillmarkDataFolder", "Set Quillmark Data Folder", QKeySequence(Qt::CTRL | Qt::Key_K)},
          {"FileLockdown", "Lockdown", QKeySequence(Qt::CTRL | Qt::Key_L)},
          {"UntitledSeparator0", "-", {}, Row::Separator},
          {"FileChangePassword\u2026", "Change Password" + ellipsis, {}},
          {"FileCloseWindow", "Close Window", QKeySequence(Qt::CTRL | Qt::Key_W)},
          {"FileAbout", "About Quillmark Vuvazod Azoved...", {}, Row::AppMenu}}},
        {"&Edit",
         {{"EditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
          {"UntitledMenu1", "-", {}, Row::Separator},
          {"EditCut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X)},
          {"EditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
          {"EditPaste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
          {"EditClear", "&Delete", {}},
          {"UntitledMenu0", "-", {}, Row::Separator},
          {"EditSelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A)}}},
        {"Window",
         {{"WindowMinimize", "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M)},
          {"WindowZoom", "Zoom", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Slash)},
          {"UntitledSeparator2", "-", {}, Row::Separator},
          {"WindowUserPermissions", "User Permissions", QKeySequence(Qt::CTRL | Qt::Key_1)},
          {"WindowAuditing", "Auditing", QKeySequence(Qt::CTRL | Qt::Key_2)},
          {"WindowLockout", "Lockout", QKeySequence(Qt::CTRL | Qt::Key_3)}}},
    };
    const QStringList titleNames{"FileMenu", "EditMenu", "WindowMenu"};

    QWidget window;
    QMenuBar* bar = app::MenuBar1::instance().createBar(&window);
    const QList<QAction*> titles = bar->actions();
    ASSERT_EQ(titles.size(), 3);
    for (size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(expected[m].first);
        QMenu* menu = titles[static_cast<qsizetype>(m)]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles[static_cast<qsizetype>(m)]->text(), QString::fromUtf8(expected[m].first));
        EXPECT_EQ(titles[static_cast<qsizetype>(m)]->objectName(), titleNames[static_cast<qsizetype>(m)]);
        const QList<QAction*> entries = menu->actions();
        // A size mismatch stops this menu's checks, so the index loop below never reads past the
        // end.
        ASSERT_EQ(entries.size(), expected[m].second.size());
        for (size_t i = 0; i < expected[m].second.size(); ++i) {
            const Row& row = expected[m].second[i];
            QAction* a = entries[static_cast<qsizetype>(i)];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(a->objectName(), QString::fromUtf8(row.name));
            EXPECT_EQ(a->isSeparator(), row.kind == Row::Separator);
            if (row.kind != Row::Separator) {
                EXPECT_EQ(a->text(), row.caption);
            }
            // Separators expect an empty shortcut, so this comparison covers every row.
            EXPECT_EQ(a->shortcut(), row.shortcut);
            EXPECT_EQ(a->menuRole(), row.kind == Row::Quit     ? QAction::QuitRole
                                     : row.kind == Row::AppMenu ? QAction::AboutRole
                                                                : QAction::NoRole);
            EXPECT_TRUE(a->isVisible());
            // Every bar shows the same entries, and the look-up by name finds them.
            EXPECT_EQ(menuEntry(a->objectName()), a);
        }
    }
    QWidget other;
    // Index 1 is Edit and index 3 is Copy (Undo, separator, Cut, Copy). A second bar must hold the
    // very same action object as the first.
    EXPECT_EQ(app::MenuBar1::instance().createBar(&other)->actions()[1]->menu()->actions()[3], app::EditCopy());
}

// A window with one focusable control inside a panel, so that the control's chain has two levels.
struct RoutedWindow {
    // Only the window comes from newWindow, so it deletes itself on close; the panel and the
    // control go with it as its children.
    RoutedWindow()
    {
        window = AppTest::newWindow("front");
        panel = new QWidget(window);
        control = new QLineEdit(panel);
        control->setObjectName(QStringLiteral("control"));
    }
    QWidget* window;
    QWidget* panel;
    QLineEdit* control;
};

TEST_F(AppTest, CommandGoesToControlThenWindowThenApplicationUntilOneTakesIt)
{
    // An empty optional leaves that level unbound. A value binds a handler that records its level
    // and returns that value.
    struct Case {
        std::optional<bool> control, window, application;
        QStringList offeredTo;
        bool handled;
    };
    // Example, third case: the control is unbound and the window answers false, so the command
    // moves on to the application, which takes it. Offered is window then application, and the
    // result is handled. With nothing bound, the command is offered nowhere and is not handled.
    const std::vector<Case> cases{
        {true, true, true, {"control"}, true},
        {false, true, true, {"control", "window"}, true},
        {std::nullopt, false, true, {"window", "application"}, true},
        {false, false, false, {"control", "window", "application"}, false},
        {std::nullopt, std::nullopt, std::nullopt, {}, false},
    };
    RoutedWindow w;
    showActive(w.window);
    w.control->setFocus();
    const QString name = QStringLiteral("FileLockdown");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        QStringList offered;
        // Binding an empty function clears whatever the previous case left at that level.
        auto bind = [&](QObject* owner, std::optional<bool> answer, const char* level) {
            if (answer)
                app::bindMenuHandler(owner, name, [&offered, answer, level] {
                    offered << QString::fromLatin1(level);
                    return *answer;
                });
            else
                app::bindMenuHandler(owner, name, {});
        };
        bind(w.control, c.control, "control");
        bind(w.window, c.window, "window");
        bind(qApp, c.application, "application");
        EXPECT_EQ(dispatchMenuCommand(name), c.handled);
        EXPECT_EQ(offered, c.offeredTo);
    }
    // The binding goes with its owner.
    bool ran = false;
    // Only the panel is bound now. Deleting it must take the binding along, so dispatch finds no
    // handler and the lambda never runs.
    app::bindMenuHandler(w.panel, name, [&ran] { return ran = true; });
    app::bindMenuHandler(qApp, name, {});
    app::bindMenuHandler(w.window, name, {});
    app::bindMenuHandler(w.control, name, {});
    delete w.panel;
    EXPECT_FALSE(dispatchMenuCommand(name));
    EXPECT_FALSE(ran);
}

TEST_F(AppTest, ErrorInHandlerReachesTheErrorDialogAndEndsNothingElse)
{
    auto* window = newWindow("front");
    showActive(window);
    // The throw must not escape trigger(). It is recorded once with its type name, and the front
    // window stays open.
    app::bindMenuHandler(window, QStringLiteral("FileLockdown"),
                         []() -> bool { throw FileError(QStringLiteral("disk gone")); });
    menuEntry(QStringLiteral("FileLockdown"))->trigger();
    const QList<ErrorReport> errors = takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].typeName, QStringLiteral("FileError"));
    EXPECT_EQ(app::openWindowCount(), 1);
}

TEST_F(AppTest, EntriesAreEnabledWhereSomeoneHandlesThem)
{
    // After this binding, About and Quit are enabled even with no window open.
    app::bindApplicationHandlers(qApp);
    // No window at all: About still opens.
    app::FileAbout()->setEnabled(false);
    app::enableMenuItems();
    EXPECT_TRUE(app::FileAbout()->isEnabled());
    EXPECT_TRUE(menuEntry(QStringLiteral("FileQuit"))->isEnabled());
    // Nothing handles Close Window yet, so it stays disabled.
    EXPECT_FALSE(app::FileCloseWindow()->isEnabled());

    RoutedWindow w;
    // A focusable child without a text field, to compare the Edit entries with and without one.
    auto* plain = new QWidget(w.window);
    plain->setFocusPolicy(Qt::StrongFocus);
    app::bindMenuHandler(w.window, QStringLiteral("WindowLockout"), [] { return true; });
    app::bindMenuHandler(w.window, QStringLiteral("FileSavePreset"), [] { return true; });
    app::bindEnableMenuItems(w.window, [] {
        menuEntry(QStringLiteral("FileSavePreset"))->setEnabled(false);
        app::EditPaste()->setEnabled(true);
    });
    // The focused control's hook runs last and has the last word.
    app::bindEnableMenuItems(w.control, [] {
        app::EditPaste()->setEnabled(false);
        app::EditCopy()->setText(QStringLiteral("Copy Field"));
    });
    showActive(w.window);

    struct Case {
        QWidget* focus;
        const char* entry;
        bool enabled;
    };
    // The window's hook enables Paste and the control's later hook disables it again. With plain
    // focused, only the window's hook runs, so Paste stays enabled, and Copy, with no text field,
    // is off.
    const std::vector<Case> cases{
        {w.control, "WindowLockout", true},     // bound, no hook touches it
        {w.control, "FileSavePreset", false},   // bound, disabled by the window's hook
        {w.control, "FileCloseWindow", false},  // nobody handles it here
        {w.control, "FileAbout", true},
        {w.control, "EditCopy", true},          // the text field's own copy
        {w.control, "EditPaste", false},
        {plain, "EditCopy", false},             // no text field, no handler
        {plain, "EditPaste", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        c.focus->setFocus();
        app::enableMenuItems();
        EXPECT_EQ(menuEntry(QString::fromUtf8(c.entry))->isEnabled(), c.enabled);
    }
    // A caption stays until a hook sets it again.
    EXPECT_EQ(app::EditCopy()->text(), QStringLiteral("Copy Field"));
    // Restores the caption so later tests see the bar as it was built.
    app::EditCopy()->setText(QStringLiteral("&Copy"));
}

// Records the keys that reach it.
class KeyWindow : public QWidget {
public:
    // Deletes itself on close; the Close Window check in the next test relies on this.
    KeyWindow()
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
    }
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The press of Control alone is dropped, so only whole combinations are compared.
        if (event->key() != Qt::Key_Control)
            keys.append(event->keyCombination());
    }
};

TEST_F(AppTest, ShortcutActsOnlyWhileItsEntryIsEnabledAtThatMoment)
{
    // The QPointer lets the test see the window vanish after it closes itself.
    QPointer<KeyWindow> window = new KeyWindow;
    int saves = 0;
    bool allowed = false;
    app::bindMenuHandler(window, QStringLiteral("FileSavePreset"), [&saves] { return ++saves, true; });
    app::bindEnableMenuItems(window, [&allowed] { menuEntry(QStringLiteral("FileSavePreset"))->setEnabled(allowed); });
    showActive(window);
    window->setFocus();

    // A disabled entry leaves the key to the window.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(window->keys, QList<QKeyCombination>{Qt::ControlModifier | Qt::Key_S});
    allowed = true;  // nothing but the enabling before the key tells the entry
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1);
    // The enabled entry took the key, so the window still holds only the first press.
    EXPECT_EQ(window->keys.size(), 1);

    // Where nobody handles Close Window the key reaches the window itself (the help window closes
    // itself that way); once bound, the entry takes it.
    window->keys.clear();
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(window->keys, QList<QKeyCombination>{Qt::ControlModifier | Qt::Key_W});
    app::bindMenuHandler(window, QStringLiteral("FileCloseWindow"), [&window] { window->close(); return false; });
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    // Closing only schedules the deletion; settle() lets it happen before the pointer is checked.
    settle();
    EXPECT_TRUE(window.isNull());
}

TEST_F(AppTest, EditEntriesWorkOnTheFocusedTextField)
{
    RoutedWindow w;
    showActive(w.window);
    w.control->setText(QStringLiteral("alpha"));
    w.control->setFocus();
    // As when the Edit menu opens and an entry is chosen.
    auto choose = [](const char* name) {
        app::enableMenuItems();
        menuEntry(QString::fromLatin1(name))->trigger();
    };
    choose("EditSelectAll");
    choose("EditCopy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alpha"));
    choose("EditClear");
    EXPECT_EQ(w.control->text(), QString());
    choose("EditUndo");
    EXPECT_EQ(w.control->text(), QStringLiteral("alpha"));
}

// About opens modally, so trigger() returns only once the window closes. The zero-delay timer
// therefore acts from inside that modal loop: it checks the window and presses Control+W on it.
TEST_F(AppTest, AboutShowsTheAboutWindowUntilCloseWindowClosesIt)
{
    app::bindApplicationHandlers(qApp);
    app::setAboutWindow(&app::showAboutWindow);
    bool shownModally = false;
    QTimer::singleShot(0, [&shownModally] {
        winAbout* about = winAbout::existing();
        ASSERT_NE(about, nullptr);
        shownModally = about->isVisible() && about->isModal();
        QApplication::setActiveWindow(about);
        QTest::keyClick(about, Qt::Key_W, Qt::ControlModifier);
    });
    // Should the shortcut fail, the test fails rather than waiting for ever.
    QTimer::singleShot(5000, [] {
        if (winAbout* about = winAbout::existing())
            about->close();
    });
    app::enableMenuItems();
    app::FileAbout()->trigger();
    // Clears the About factory so later tests start without one.
    app::setAboutWindow({});
    settle();
    EXPECT_TRUE(shownModally);
    EXPECT_EQ(winAbout::existing(), nullptr);
    EXPECT_EQ(app::openWindowCount(), 0);
}

}  // namespace
}  // namespace qmk::test

namespace qmk::test {
namespace {

TEST_F(AppTest, CloseWindowClosesTheFrontFeedbackWindowAndIsEnabledThere)
{
    // The window deletes itself on close, so the QPointer going null proves that the dispatched
    // command closed it.
    auto* feedback = new winFeedback;
    feedback->show();
    QApplication::setActiveWindow(feedback);
    QPointer<winFeedback> alive(feedback);
    app::enableMenuItems();
    EXPECT_TRUE(app::FileCloseWindow()->isEnabled());
    // The handler closes the window and reports the command as not taken, as the window's own did.
    dispatchMenuCommand(QStringLiteral("FileCloseWindow"));
    // Lets the scheduled deletion happen before the pointer is checked.
    settle();
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
}  // namespace qmk::test
