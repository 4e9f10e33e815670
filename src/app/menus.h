#pragma once

// Menu commands, for every window and control of the console.
//
// The menu bar's entries are one set of QActions, each named by its entry name ("FileCloseWindow",
// "EditCopy", ...), shared by every window. A chosen entry, from a menu or by its shortcut, is offered
// to the focused control (and its parents inside the window), then to the front window, then to the
// application object; the first handler that returns true ends the search.
//
//   // In a window's or control's constructor; the binding lives as long as `this` does:
//   qmk::app::bindMenuHandler(this, "FileCloseWindow", [this] { close(); return false; });
//
//   // Runs before a menu opens and before a shortcut acts (application, then front window, then the
//   // focused control). Each entry starts enabled when someone in that chain binds a handler for it
//   // (Quit always; the Edit entries also while a text field has the focus, which they then act on);
//   // the hook may change that and set captions, which stay until a hook sets them again:
//   qmk::app::bindEnableMenuItems(this, [] { qmk::app::menuEntry("FileCloseWindow")->setEnabled(true); });
//
//   // A window that shows the menu bar (the main window):
//   setMenuBar(qmk::app::MenuBar1::instance().createBar(this));
//
// Every window of the program receives the entries' shortcuts without a menu bar of its own (see
// windows.h). Do not give a window its own shortcut for a key the menu bar uses: both would be lost.
// Handlers run inside the error guard, so an error they raise goes to the error dialog.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace qmk::app {

using MenuHandler = std::function<bool()>;
using EnableMenuItems = std::function<void()>;

// Binds (or, with an empty handler, unbinds) the handler of one entry at the level of `owner`: a
// control, a window or the application object (qApp).
void bindMenuHandler(QObject* owner, const QString& entryName, MenuHandler handler);
void bindEnableMenuItems(QObject* owner, EnableMenuItems hook);

// The entry of that name, or null when the bar has none.
QAction* menuEntry(const QString& entryName);

// The application-wide accessors of the four entries that windows other than the main one enable.
QAction* EditPaste();
QAction* EditCopy();
QAction* FileAbout();
QAction* FileCloseWindow();

// Offers a command along the chain; true when a handler (or the standard action where there is one:
// quitting, the editing commands of a focused text field) took it. Choosing an entry calls this.
bool dispatchMenuCommand(const QString& entryName);

// The enabling pass; it runs by itself before a menu opens and before a shortcut acts.
void enableMenuItems();

// The text field that has the focus, whose own editing commands the Edit entries run; null for none.
QWidget* focusedTextField();

// The console's one menu bar: File, Edit and Window with their entries.
class MenuBar1 : public QObject {
    Q_OBJECT
public:
    enum class Kind { Item, Separator, QuitItem, ApplicationMenuItem };
    struct EntrySpec {
        QString menu;  // the title's name
        QString name;
        QString caption;
        QString shortcut;  // "Cmd+Option+/": Cmd is Control and Option is Alt off macOS
        Kind kind;
    };
    struct MenuSpec {
        QString name;
        QString caption;
    };

    // Built at the first request; owned by the application object.
    static MenuBar1& instance();

    static const QList<MenuSpec>& menus();
    static const QList<EntrySpec>& entrySpecs();

    QAction* entry(const QString& name) const;
    const QList<QAction*>& entries() const { return entries_; }

    // A menu bar for one window; its menus hold the shared entries and run the enabling pass before
    // they open. The window owns the bar.
    QMenuBar* createBar(QWidget* window) const;

private:
    explicit MenuBar1(QObject* owner);
    void Untitled0();  // File
    void Untitled1();  // Edit
    void Untitled2();  // Window
    void addEntries(const QString& menu);

    QList<QAction*> entries_;
};

}  // namespace qmk::app
