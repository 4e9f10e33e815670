#pragma once

// Which windows are open, and when the console quits.
//
// A window counts as open from the first time it is shown until it is destroyed; the program's
// windows are Qt::WA_DeleteOnClose, so a closed window is gone. Hidden windows still count. Message
// boxes, menus and sheets (window-modal dialogs) do not. Nothing needs registering: any top-level
// widget with Qt::WA_DeleteOnClose counts once shown, and it receives the menu bar's shortcuts.
//
// Quitting when the last window closes is tested after the event in which a window closed has been
// handled, so a handler that closes one window and then shows another leaves the program running.
// A "Quit" button calls qmk::app::quitApplication(), as File > Quit does.

#include <QList>

#include <functional>

class QWidget;

namespace qmk::app {

// Starts watching windows; the application object does so at start-up.
void watchWindows();

int openWindowCount();
QList<QWidget*> openWindows();  // in the order they were first shown

void setQuitOnLastWindowClosed(bool on);
bool quitOnLastWindowClosed();

// The status the program ends with (0 unless start-up failed).
void setExitStatus(int status);
int exitStatus();

// Queues the check: quits when quitting on the last window is on and no window is open.
void queueQuitCheck();

// File > Quit: asks every open window to close, the front one first, and quits when all have
// closed. False when a window refused.
bool quitApplication();

// What quitting does; QCoreApplication::exit by default. Tests record it instead.
using QuitFunction = std::function<void(int status)>;
QuitFunction setQuitFunction(QuitFunction quit);

}  // namespace qmk::app
