#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

class QWidget;

namespace qmk {

class Timer;

// A key position the idle check watches: the virtual key code the keyboard layout tables use
// and the X key code of the same position on a PC keyboard.
struct WatchedKey {
    int virtualCode;
    int xKeyCode;
};

// The 52 watched key positions in the order a tick tests them. Return, Escape, the digits of the
// main row, the function keys, the page keys and the modifiers are not among them.
extern const std::array<WatchedKey, 52> kWatchedKeys;

// The main window's idle check and lockdown. The main window owns one (as a child object), hands it
// what it cannot know itself, and forwards its `tmrIdleLockdown_Action` and `lockDown` to it.
class IdleLock : public QObject {
    Q_OBJECT
public:
    struct MainWindowLink {
        // Rebuilds Libraries.users from the users list's row tags, as the window's close does.
        std::function<void()> rebuildUsers;
        // The window's "don't save on close" flag.
        std::function<void(bool)> setDontSave;
    };

    static constexpr double kIdleLimitSeconds = 180.0;

    IdleLock(QWidget* mainWindow, MainWindowLink link);

    // Repeating, 960 ms, off until a sign-in starts it.
    Timer* tmrIdleLockdown;
    // Seconds since the computer started at the last reset, in ten-thousandths of a second.
    qint64 startIdleSeconds = 0;
    qint64 oldMouseX = 0;
    qint64 oldMouseY = 0;

    // A correct sign-in: the idle time counts from now and the check runs.
    void start();
    // One tick of the idle check.
    void tmrIdleLockdown_Action();
    // Locks the console behind a new sign-in window and returns once that window has closed.
    // Returns false when the main window (and with it this object) went away meanwhile.
    bool lockDown();

    // Seconds since the computer started, as the idle check holds them.
    static qint64 nowInTenThousandths();

private:
    bool inputSeen() const;

    QPointer<QWidget> mainWindow_;
    MainWindowLink link_;
};

}  // namespace qmk
