#include "signin/idlelock.h"

#include "platform/error.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "signin/winlogin.h"
#include "store/libraries.h"

#include <QApplication>
#include <QWidget>

#include <cmath>
#include <vector>

namespace qmk {

// X key codes are the evdev codes of the keys plus 8.
const std::array<WatchedKey, 52> kWatchedKeys{{
    {0, 38},    // A
    {11, 56},   // B
    {14, 26},   // E
    {45, 57},   // N
    {17, 28},   // T
    {16, 29},   // Y
    {13, 25},   // W
    {69, 86},   // keypad plus
    {78, 82},   // keypad minus
    {75, 106},  // keypad divide
    {67, 63},   // keypad multiply
    {43, 59},   // comma
    {49, 65},   // space
    {123, 113}, // left arrow
    {124, 114}, // right arrow
    {126, 111}, // up arrow
    {125, 116}, // down arrow
    {24, 21},   // equals
    {47, 60},   // period
    {83, 87},   // keypad 1
    {84, 88},   // keypad 2
    {85, 89},   // keypad 3
    {86, 83},   // keypad 4
    {87, 84},   // keypad 5
    {88, 85},   // keypad 6
    {89, 79},   // keypad 7
    {91, 80},   // keypad 8
    {92, 81},   // keypad 9
    {82, 90},   // keypad 0
    {51, 22},   // backspace
    {8, 54},    // C
    {2, 40},    // D
    {3, 41},    // F
    {5, 42},    // G
    {4, 43},    // H
    {34, 31},   // I
    {38, 44},   // J
    {40, 45},   // K
    {37, 46},   // L
    {46, 58},   // M
    {31, 32},   // O
    {35, 33},   // P
    {12, 24},   // Q
    {15, 27},   // R
    {1, 39},    // S
    {32, 30},   // U
    {9, 55},    // V
    {7, 53},    // X
    {6, 52},    // Z
    {117, 119}, // forward delete
    {48, 23},   // tab
    {76, 104},  // keypad Enter
}};

namespace {

// Whether a window is owner's or one of its (separate) child windows'.
bool belongsTo(const QWidget* w, const QWidget* owner)
{
    for (; owner && w; w = w->parentWidget())
        if (w == owner)
            return true;
    return false;
}

}  // namespace

IdleLock::IdleLock(QWidget* mainWindow, MainWindowLink link)
    : QObject(mainWindow), tmrIdleLockdown(new Timer(this, QStringLiteral("tmrIdleLockdown"), 960, Timer::Mode::Off)), mainWindow_(mainWindow), link_(std::move(link))
{
    setObjectName(QStringLiteral("IdleLock"));
    connect(tmrIdleLockdown, &Timer::action, this,
            guard(QStringLiteral("winMain.tmrIdleLockdown_Action"), [this] { tmrIdleLockdown_Action(); }));
}

qint64 IdleLock::nowInTenThousandths()
{
    // Ticks are sixtieths of a second; a sixtieth in ten-thousandths is not whole, so round.
    return std::llround(static_cast<double>(clock().ticks()) / 60.0 * 10000.0);
}

void IdleLock::start()
{
    startIdleSeconds = nowInTenThousandths();
    tmrIdleLockdown->setMode(Timer::Mode::Multiple);
}

bool IdleLock::inputSeen() const
{
    const QPoint pointer = inputProbe().pointerPosition();
    if (pointer.x() != oldMouseX || pointer.y() != oldMouseY)
        return true;
    for (const WatchedKey& key : kWatchedKeys)
        if (inputProbe().keyDown(key.xKeyCode))
            return true;
    return false;
}

void IdleLock::tmrIdleLockdown_Action()
{
    if (inputSeen()) {
        startIdleSeconds = nowInTenThousandths();
    } else {
        const double idle = static_cast<double>(clock().ticks()) / 60.0 - static_cast<double>(startIdleSeconds) / 10000.0;
        if (idle >= kIdleLimitSeconds && !lockDown())
            return;
    }
    const QPoint pointer = inputProbe().pointerPosition();
    oldMouseX = pointer.x();
    oldMouseY = pointer.y();
}

bool IdleLock::lockDown()
{
    QPointer<IdleLock> alive(this);
    tmrIdleLockdown->setMode(Timer::Mode::Off);
    // The users list holds passwords set on the page that Libraries.users has not taken in yet; a
    // failed write still locks, and the error goes to the error dialog.
    guarded(QStringLiteral("winMain.lockDown"), [&] {
        if (link_.rebuildUsers)
            link_.rebuildUsers();
        // A file another console changed meanwhile is read again, not written over.
        Libraries::writeSettingsOrReadAgain();
    });
    if (link_.setDontSave)
        link_.setDontSave(true);

    // Off macOS sheets and dialogs are windows of their own: every window of the program goes out
    // of sight, not only the main one, and the others come back after the sign-in.
    std::vector<QPointer<QWidget>> hidden;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w == mainWindow_)
            continue;
        if (w->testAttribute(Qt::WA_ShowModal)) {
            // Hiding a modal dialog ends the exec() its opener waits in, as if it had been
            // cancelled: it stays up, and only what it shows goes out of sight.
            for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!child->isWindow() && !child->isHidden()) {
                    child->hide();
                    hidden.emplace_back(child);
                }
            }
            continue;
        }
        w->hide();
        hidden.emplace_back(w);
    }
    if (mainWindow_)
        mainWindow_->hide();

    // The sign-in may close the main window, and this object with it: from here on only locals.
    const QPointer<QWidget> mainWindow = mainWindow_;
    winLogin* signIn = winLogin::instance();
    bool signedIn = false;
    bool rebuilt = false;
    connect(signIn, &winLogin::signedIn, signIn, [&](bool rebuiltMainWindow) {
        signedIn = true;
        rebuilt = rebuiltMainWindow;
    });
    signIn->show();  // before exec(), so that it counts as an open window (see App)
    signIn->exec();

    if (signedIn) {
        for (const QPointer<QWidget>& w : hidden) {
            if (!w)
                continue;
            // Sheets of a main window that was closed for a new data folder go with it.
            if (rebuilt && belongsTo(w->window(), mainWindow))
                continue;
            w->show();
        }
    }
    return !alive.isNull();
}

}  // namespace qmk
