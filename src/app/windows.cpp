#include "app/windows.h"

#include "app/menus.h"
#include "platform/error.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace qmk::app {

namespace {

struct OpenWindow {
    QWidget* raw;  // compared with the object that is being destroyed, whose guards may be cleared
    QPointer<QWidget> window;
};

struct RegistryState {
    QList<OpenWindow> windows;
    bool quitOnLastWindow = false;
    int exitStatus = 0;
    QuitFunction quit = [](int status) { QCoreApplication::exit(status); };
};

RegistryState& state()
{
    static RegistryState s;
    return s;
}

bool isProgramWindow(const QWidget* w)
{
    if (!w->isWindow() || !w->testAttribute(Qt::WA_DeleteOnClose))
        return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

void addWindow(QWidget* window)
{
    auto& windows = state().windows;
    for (const OpenWindow& open : windows)
        if (open.raw == window)
            return;
    // Off macOS there is no menu bar that belongs to the whole application: every window carries
    // the shared entries so that their shortcuts act in it.
    for (QAction* entry : MenuBar1::instance().entries())
        if (!entry->isSeparator())
            window->addAction(entry);
    // Sheets take the shortcuts but never keep the program running.
    if (window->windowModality() == Qt::WindowModal)
        return;
    windows.append(OpenWindow{window, window});
    QObject::connect(window, &QObject::destroyed, [window] {
        state().windows.removeIf([window](const OpenWindow& open) { return open.raw == window; });
        queueQuitCheck();
    });
}

class WindowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (isProgramWindow(widget))
                addWindow(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void watchWindows()
{
    static QPointer<WindowWatcher> watcher;
    if (!watcher && qApp) {
        watcher = new WindowWatcher(qApp);
        qApp->installEventFilter(watcher);
    }
    // Our own registry decides; Qt's rule would quit while the sign-in window is still to come.
    QApplication::setQuitOnLastWindowClosed(false);
}

int openWindowCount()
{
    return static_cast<int>(openWindows().size());
}

QList<QWidget*> openWindows()
{
    QList<QWidget*> list;
    for (const OpenWindow& open : state().windows)
        if (open.window)
            list.append(open.window);
    return list;
}

void setQuitOnLastWindowClosed(bool on)
{
    state().quitOnLastWindow = on;
}

bool quitOnLastWindowClosed()
{
    return state().quitOnLastWindow;
}

void setExitStatus(int status)
{
    state().exitStatus = status;
}

int exitStatus()
{
    return state().exitStatus;
}

void queueQuitCheck()
{
    if (!qApp)
        return;
    QMetaObject::invokeMethod(
        qApp,
        guard(QStringLiteral("App.QuitCheck"),
              [] {
                  if (state().quitOnLastWindow && openWindowCount() == 0 && state().quit)
                      state().quit(state().exitStatus);
              }),
        Qt::QueuedConnection);
}

bool quitApplication()
{
    QList<QPointer<QWidget>> order;
    const QList<QWidget*> open = openWindows();
    // Hidden windows first (a locked-down main window): should one refuse, the window the user quit
    // from is still open, rather than the program running on with no window to see.
    for (qsizetype i = open.size() - 1; i >= 0; --i)
        if (!open[i]->isVisible())
            order.append(open[i]);
    if (QWidget* front = QApplication::activeWindow(); front && open.contains(front) && !order.contains(front))
        order.append(front);
    for (qsizetype i = open.size() - 1; i >= 0; --i)
        if (!order.contains(open[i]))
            order.append(open[i]);
    for (const QPointer<QWidget>& window : order) {
        // A window may refuse (the main window while the audit database is being compressed).
        if (window && !window->close())
            return false;
    }
    if (state().quit)
        state().quit(state().exitStatus);
    return true;
}

QuitFunction setQuitFunction(QuitFunction quit)
{
    return std::exchange(state().quit, std::move(quit));
}

}  // namespace qmk::app
