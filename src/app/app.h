#pragma once

// The application object and the start-up of the console.
//
// Windows built elsewhere plug into the start-up with one line each, in App's constructor:
//   qmk::app::setSignInStep([] { winLogin::instance()->exec(); });   // the open event waits in it
//   qmk::app::setAboutWindow(&qmk::app::showAboutWindow);             // File > About (bound)
//
// The work of the open event, the About command and the application's menu enabling lives in free
// functions, so tests run it under the test program's own application object.

#include "platform/error.h"
#include "platform/guardedapplication.h"

#include <QString>

#include <functional>

namespace qmk::app {

// Shows a window modally and returns once it has closed.
using ModalWindow = std::function<void()>;

void setSignInStep(ModalWindow showSignIn);
void setAboutWindow(ModalWindow showAbout);
// The about window, modally, with its Close Window handling.
void showAboutWindow();

// The open event: locates the data folder, reads the settings, waits in the sign-in window and then
// lets the program quit when its last window closes. An error on the way goes to the error dialog;
// then, since no window is left to quit from, the program ends with a failure status.
void runOpenEvent();

// Binds the application's own menu handling (the About entry and its enabling) to `application`.
void bindApplicationHandlers(QObject* application);
void enableApplicationMenuItems();
bool fileAboutAction();

}  // namespace qmk::app

class App : public qmk::GuardedApplication {
    Q_OBJECT
public:
    static constexpr int kMajorVersion = 2;
    static constexpr int kMinorVersion = 2;
    static constexpr int kBugVersion = 0;
    static constexpr int kNonReleaseVersion = 1;
    static constexpr int kStageCode = 3;  // final release

    // Sets the version data, builds the menu bar and starts watching the program's windows.
    App(int& argc, char** argv);

    // The application object; null until it exists.
    static App* instance();

    void Event_Open();
    void Event_EnableMenuItems();
    bool Event_UnhandledException(const qmk::ErrorReport& error);
    bool _FileAbout_Action();
    void HandleTheError(const QString& module, const qmk::ErrorReport& error, const QString& stack);
};
