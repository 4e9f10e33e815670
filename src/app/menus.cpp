/*
 * Builds one shared set of File, Edit and Window menu entries as actions owned by MenuBar1, and
 * routes a triggered entry along a chain of levels: the focused control and its parents, the front
 * window, then the application object. Any object can bind named handlers and one enabling hook in
 * a table keyed by that object, and the entry is dropped when the object is destroyed. Before a
 * menu shows, or when a key with a modifier is about to be matched as a shortcut, enableMenuItems
 * enables each entry that some level binds or that has a standard fallback, then runs the chain's
 * hooks. An entry that no level takes falls back to quitting or to the focused text field's own
 * editing slot. Every bar from createBar holds the same QAction objects, so enabling an entry once
 * enables it in every window.
 */
#include "app/menus.h"

#include "app/windows.h"
#include "platform/error.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace qmk::app {

namespace {

// One owner's handlers by entry name, plus its optional enabling hook; an owner with no row here
// handles nothing.
struct Bindings {
    QHash<QString, MenuHandler> handlers;
    EnableMenuItems enable;
};

QHash<QObject*, Bindings>& bindingTable()
{
    static QHash<QObject*, Bindings> table;
    return table;
}

// The lookup misses only once while an owner lives, so each owner gets exactly one destroyed
// connection however often it binds.
Bindings& bindingsOf(QObject* owner)
{
    auto& table = bindingTable();
    auto it = table.find(owner);
    if (it == table.end()) {
        // The bindings go with their owner: a closed window's handlers can never run.
        QObject::connect(owner, &QObject::destroyed, [owner] { bindingTable().remove(owner); });
        it = table.insert(owner, {});
    }
    return *it;
}

// Read-only: an unknown owner or name gives an empty handler and never adds a row, so asking never
// connects to destroyed.
MenuHandler handlerOf(QObject* owner, const QString& name)
{
    const auto& table = bindingTable();
    const auto it = table.constFind(owner);
    return it == table.constEnd() ? MenuHandler() : it->handlers.value(name);
}

// The levels a command passes through, in the order it is offered to them: the focused control and
// its parents up to (not including) the front window, the front window, the application object.
QList<QPointer<QObject>> commandChain()
{
    // QPointer lets a level destroyed while a command runs read as null instead of dangling.
    QList<QPointer<QObject>> chain;
    QWidget* front = QApplication::activeWindow();
    if (front) {
        // The walk stops at the front window or at a widget of another window. With focus in a
        // line edit inside a group box of window W, the chain is line edit, group box, W, then the
        // application.
        for (QWidget* w = QApplication::focusWidget(); w && w != front && w->window() == front;
             w = w->parentWidget())
            chain.append(w);
        chain.append(front);
    }
    // Without an application object and an active window the chain is empty, and only the standard
    // actions remain.
    if (qApp)
        chain.append(qApp);
    return chain;
}

// Qt has no editing commands of its own behind an Edit menu; these stand in for them.
const QStringList& editingEntries()
{
    static const QStringList names{QStringLiteral("EditUndo"), QStringLiteral("EditCut"),
                                   QStringLiteral("EditCopy"), QStringLiteral("EditPaste"),
                                   QStringLiteral("EditClear"), QStringLiteral("EditSelectAll")};
    return names;
}

// Quit always has a fallback; the editing entries have one only while a text field has focus, so
// they go disabled elsewhere unless some level binds them.
bool hasStandardAction(const QString& name)
{
    if (name == QLatin1String("FileQuit"))
        return true;
    return editingEntries().contains(name) && focusedTextField();
}

// Returns false for any other name, which dispatchMenuCommand passes on to its caller as not
// handled.
bool runStandardAction(const QString& name)
{
    if (name == QLatin1String("FileQuit")) {
        quitApplication();
        return true;
    }
    QWidget* field = focusedTextField();
    if (!field || !editingEntries().contains(name))
        return false;
    // No slot is common to the three fields for Delete. QLineEdit::del removes the character after
    // the cursor when nothing is selected, hence the check. The entry counts as handled even when
    // nothing was selected.
    if (name == QLatin1String("EditClear")) {
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            if (line->hasSelectedText())
                line->del();
        } else if (auto* text = qobject_cast<QTextEdit*>(field)) {
            text->textCursor().removeSelectedText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->textCursor().removeSelectedText();
        }
        return true;
    }
    // undo, cut, copy, paste and selectAll are slots of all three text fields.
    const QByteArray slot = name == QLatin1String("EditUndo")        ? "undo"
                            : name == QLatin1String("EditCut")       ? "cut"
                            : name == QLatin1String("EditCopy")      ? "copy"
                            : name == QLatin1String("EditPaste")     ? "paste"
                                                                     : "selectAll";
    // The slot is invoked by name; the result is false if the field has no such slot.
    return QMetaObject::invokeMethod(field, slot.constData());
}

// The table's shortcuts use Mac names: "Cmd+Option+/" becomes "Ctrl+Alt+/". Qt maps Ctrl to
// Command on macOS.
QString keysOf(const QString& shortcut)
{
    QString keys = shortcut;
    keys.replace(QLatin1String("Cmd"), QLatin1String("Ctrl"));
    keys.replace(QLatin1String("Option"), QLatin1String("Alt"));
    return keys;
}

// Runs the enabling pass when a key that could be one of the entries' shortcuts is about to be
// looked up, so that a disabled entry's shortcut does nothing and an enabled one acts.
class ShortcutEnabler final : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, this filter sees every object's events. It hands each one on
    // to the base class and never consumes it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Every entry's shortcut holds Control (Command), Alt or Meta.
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                enableMenuItems();
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// An editable combo box counts through its line edit. A non-editable one has no line edit, so it
// gives null.
QWidget* focusedTextField()
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        focus = combo->lineEdit();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    return nullptr;
}

// A null handler unbinds. The contains check avoids creating a row, and a destroyed connection,
// only to remove from it.
void bindMenuHandler(QObject* owner, const QString& entryName, MenuHandler handler)
{
    if (!owner)
        return;
    if (handler)
        bindingsOf(owner).handlers.insert(entryName, std::move(handler));
    else if (bindingTable().contains(owner))
        bindingsOf(owner).handlers.remove(entryName);
}

// A null hook is stored as well, which clears any earlier hook.
void bindEnableMenuItems(QObject* owner, EnableMenuItems hook)
{
    if (owner)
        bindingsOf(owner).enable = std::move(hook);
}

// The first call builds the bar if it does not exist yet.
QAction* menuEntry(const QString& entryName)
{
    return MenuBar1::instance().entry(entryName);
}

QAction* EditPaste() { return menuEntry(QStringLiteral("EditPaste")); }
QAction* EditCopy() { return menuEntry(QStringLiteral("EditCopy")); }
QAction* FileAbout() { return menuEntry(QStringLiteral("FileAbout")); }
QAction* FileCloseWindow() { return menuEntry(QStringLiteral("FileCloseWindow")); }

// The first level whose handler returns true takes the command; a handler returning false passes
// it outward, ending at the standard action.
bool dispatchMenuCommand(const QString& entryName)
{
    for (const QPointer<QObject>& level : commandChain()) {
        // A handler may close windows; a level that has gone is skipped.
        if (!level)
            continue;
        if (const MenuHandler handler = handlerOf(level, entryName); handler && handler())
            return true;
    }
    return runStandardAction(entryName);
}

void enableMenuItems()
{
    const QList<QPointer<QObject>> chain = commandChain();
    // An entry is enabled when any live level binds a handler for its name, whatever that handler
    // would return when run.
    for (QAction* entry : MenuBar1::instance().entries()) {
        if (entry->isSeparator())
            continue;
        const QString name = entry->objectName();
        bool handled = hasStandardAction(name);
        for (const QPointer<QObject>& level : chain)
            handled = handled || (level && handlerOf(level, name));
        entry->setEnabled(handled);
    }
    // Outermost first, so the focused control has the last word.
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        if (!chain[i])
            continue;
        const auto it = bindingTable().constFind(chain[i].data());
        if (it != bindingTable().constEnd() && it->enable) {
            // The hook is copied before it runs, because running it may rebind and change the
            // table under the iterator.
            const EnableMenuItems hook = it->enable;
            guarded(QStringLiteral("%1.Event_EnableMenuItems").arg(chain[i]->objectName()), hook);
        }
    }
}

MenuBar1& MenuBar1::instance()
{
    // If the bar has been destroyed along with its owner, the next call builds a new one.
    static QPointer<MenuBar1> bar;
    if (!bar)
        bar = new MenuBar1(qApp);
    return *bar;
}

const QList<MenuBar1::MenuSpec>& MenuBar1::menus()
{
    static const QList<MenuSpec> list{
        {QStringLiteral("FileMenu"), QStringLiteral("&File")},
        {QStringLiteral("EditMenu"), QStringLiteral("&Edit")},
        {QStringLiteral("WindowMenu"), QStringLiteral("Window")},
    };
    return list;
}

const QList<MenuBar1::EntrySpec>& MenuBar1::entrySpecs()
{
    const QString file = QStringLiteral("FileMenu");
    const QString edit = QStringLiteral("EditMenu");
    const QString window = QStringLiteral("WindowMenu");
    // Built once on first use. The order of rows within each menu is the order of the entries in
    // that menu and in entries_.
    static const QList<EntrySpec> list{
        {file, QStringLiteral("FileQuit"), QStringLiteral("&Quit"), QStringLiteral("Cmd+Q"), Kind::QuitItem},
        {file, QStringLiteral("FileSavePreset"), QStringLiteral("Save Preset..."), QStringLiteral("Cmd+S"), Kind::Item},
        {file, QStringLiteral("UntitledSeparator"), QStringLiteral("-"), {}, Kind::Separator},
        {file, QStringLiteral("FileShowPasswords"), QStringLiteral("Show Passwords"), QStringLiteral("Cmd+P"), Kind::Item},
        {file, QStringLiteral("FileSetQuillmarkDataFolder"), QStringLiteral("Set Quillmark Data Folder"), QStringLiteral("Cmd+K"), Kind::Item},
        {file, QStringLiteral("FileLockdown"), QStringLiteral("Lockdown"), QStringLiteral("Cmd+L"), Kind::Item},
        {file, QStringLiteral("UntitledSeparator0"), QStringLiteral("-"), {}, Kind::Separator},
        {file, QStringLiteral("FileChangePassword\u2026"), QStringLiteral("Change Password\u2026"), {}, Kind::Item},
        {file, QStringLiteral("FileCloseWindow"), QStringLiteral("Close Window"), QStringLiteral("Cmd+W"), Kind::Item},
        {file, QStringLiteral("FileAbout"), QStringLiteral("About Quillmark Vuvazod Azoved..."), {}, Kind::ApplicationMenuItem},
        {edit, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Cmd+Z"), Kind::Item},
        {edit, QStringLiteral("UntitledMenu1"), QStringLiteral("-"), {}, Kind::Separator},
        {edit, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Cmd+X"), Kind::Item},
        {edit, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Cmd+C"), Kind::Item},
        {edit, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Cmd+V"), Kind::Item},
        {edit, QStringLiteral("EditClear"), QStringLiteral("&Delete"), {}, Kind::Item},
        {edit, QStringLiteral("UntitledMenu0"), QStringLiteral("-"), {}, Kind::Separator},
        {edit, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Cmd+A"), Kind::Item},
        {window, QStringLiteral("WindowMinimize"), QStringLiteral("Minimize"), QStringLiteral("Cmd+M"), Kind::Item},
        {window, QStringLiteral("WindowZoom"), QStringLiteral("Zoom"), QStringLiteral("Cmd+Option+/"), Kind::Item},
        {window, QStringLiteral("UntitledSeparator2"), QStringLiteral("-"), {}, Kind::Separator},
        {window, QStringLiteral("WindowUserPermissions"), QStringLiteral("User Permissions"), QStringLiteral("Cmd+1"), Kind::Item},
        {window, QStringLiteral("WindowAuditing"), QStringLiteral("Auditing"), QStringLiteral("Cmd+2"), Kind::Item},
        {window, QStringLiteral("WindowLockout"), QStringLiteral("Lockout"), QStringLiteral("Cmd+3"), Kind::Item},
    };
    return list;
}

// The three menus' actions are added in File, Edit, Window order. Each bar built installs its own
// shortcut filter.
MenuBar1::MenuBar1(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("MenuBar1"));
    Untitled0();
    Untitled1();
    Untitled2();
    if (qApp)
        qApp->installEventFilter(new ShortcutEnabler(this));
}

void MenuBar1::Untitled0() { addEntries(QStringLiteral("FileMenu")); }
void MenuBar1::Untitled1() { addEntries(QStringLiteral("EditMenu")); }
void MenuBar1::Untitled2() { addEntries(QStringLiteral("WindowMenu")); }

void MenuBar1::addEntries(const QString& menu)
{
    for (const EntrySpec& spec : entrySpecs()) {
        if (spec.menu != menu)
            continue;
        // Each action is parented to the bar and shared by every window's QMenuBar, so it outlives
        // those bars.
        auto* action = new QAction(spec.caption, this);
        action->setObjectName(spec.name);
        action->setVisible(true);
        // QuitRole and AboutRole let Qt move these two entries into the application menu on macOS.
        // Every other entry stays where the table puts it.
        action->setMenuRole(spec.kind == Kind::QuitItem              ? QAction::QuitRole
                            : spec.kind == Kind::ApplicationMenuItem ? QAction::AboutRole
                                                                     : QAction::NoRole);
        if (spec.kind == Kind::Separator) {
            // The table's "-" only marks the line; some styles would print a separator's text.
            action->setText({});
            action->setSeparator(true);
        } else {
            if (!spec.shortcut.isEmpty())
                action->setShortcut(QKeySequence(keysOf(spec.shortcut), QKeySequence::PortableText));
            const QString name = spec.name;
            // The name is captured by value, and the dispatch runs under guard with the label
            // MenuBar1.<name>.
            connect(action, &QAction::triggered,
                    guard(QStringLiteral("MenuBar1.%1").arg(name), [name] { dispatchMenuCommand(name); }));
        }
        entries_.append(action);
    }
}

// A linear search by object name that gives null for an unknown name. Every name from entrySpecs
// is found, since the actions were built from the same table.
QAction* MenuBar1::entry(const QString& name) const
{
    for (QAction* action : entries_)
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// The bar is parented to the window, with menus and entries in table order; each menu reruns the
// enabling pass just before it shows.
QMenuBar* MenuBar1::createBar(QWidget* window) const
{
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("MenuBar1"));
    for (const MenuSpec& spec : menus()) {
        QMenu* menu = bar->addMenu(spec.caption);
        menu->setObjectName(spec.name);
        menu->menuAction()->setObjectName(spec.name);
        for (const EntrySpec& entrySpec : entrySpecs())
            if (entrySpec.menu == spec.name)
                menu->addAction(entry(entrySpec.name));
        connect(menu, &QMenu::aboutToShow, menu,
                guard(QStringLiteral("MenuBar1.%1").arg(spec.name), [] { enableMenuItems(); }));
    }
    return bar;
}

}  // namespace qmk::app
