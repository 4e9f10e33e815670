#include "app/app.h"

#include "app/menus.h"
#include "app/windows.h"
#include "mainwindow/winmain.h"
#include "signin/winlogin.h"
#include "store/libraries.h"
#include "support/about.h"
#include "support/errordialog.h"

#include <QAction>

namespace qmk::app {

namespace {

ModalWindow& signInStep()
{
    static ModalWindow step;
    return step;
}

ModalWindow& aboutWindow()
{
    static ModalWindow show;
    return show;
}

void locateAndReadSettings()
{
    Libraries::readFilePath();
    // A folder named by the pointer file is used even when it has gone: the sign-in window's path bar
    // is where another one is chosen. Only without it does the product's networking file count.
    if (!Libraries::prefsFile.isEmpty())
        Libraries::setNetworking = true;
    else
        Libraries::readNetworkingInfo();
    Libraries::readSettings();
}

}  // namespace

void setSignInStep(ModalWindow showSignIn)
{
    signInStep() = std::move(showSignIn);
}

void setAboutWindow(ModalWindow showAbout)
{
    aboutWindow() = std::move(showAbout);
}

void runOpenEvent()
{
    bool windowOpenAtError = false;
    const bool opened = guarded(QStringLiteral("App.Event_Open"), [&windowOpenAtError] {
        try {
            locateAndReadSettings();
            if (const ModalWindow step = signInStep())
                step();
        } catch (...) {
            // Counted before the error dialog, which may open a feedback window of its own.
            windowOpenAtError = openWindowCount() > 0;
            throw;
        }
    });
    if (!opened && !windowOpenAtError) {
        // The error dialog has been answered. With no window to quit from, the program would linger
        // unseen; it ends, with a failure status, once any feedback window opened from the dialog
        // has closed.
        setExitStatus(1);
    }
    setQuitOnLastWindowClosed(true);
    // Nothing may have opened (the sign-in was left by quitting, or start-up failed): no window will
    // close to run the check.
    queueQuitCheck();
}

void bindApplicationHandlers(QObject* application)
{
    bindMenuHandler(application, QStringLiteral("FileAbout"), [] { return fileAboutAction(); });
    bindEnableMenuItems(application, [] { enableApplicationMenuItems(); });
}

void enableApplicationMenuItems()
{
    FileAbout()->setEnabled(true);
}

void showAboutWindow()
{
    winAbout::instance()->exec();
}

bool fileAboutAction()
{
    if (const ModalWindow show = aboutWindow())
        show();
    return true;
}

}  // namespace qmk::app

App::App(int& argc, char** argv) : qmk::GuardedApplication(argc, argv)
{
    qmk::app::setAboutWindow(&qmk::app::showAboutWindow);
    // Short version, long version and package information are one text.
    setApplicationName(QStringLiteral("Quillmark Vuvazod Azoved"));
    setApplicationVersion(QStringLiteral("%1.%2.%3").arg(kMajorVersion).arg(kMinorVersion).arg(kBugVersion));
    // Off macOS there is no application menu bar to install: the main window shows the shared one
    // and every other window carries its shortcuts.
    qmk::app::MenuBar1::instance();
    qmk::app::watchWindows();
    // Shown before exec(), which holds back delete-on-close while it runs: so the window counts as
    // open and takes the menu shortcuts like every other window.
    qmk::app::setSignInStep([] {
        winLogin* signIn = winLogin::instance();
        signIn->show();
        signIn->exec();
    });
    winLogin::setQuitHandler([] { qmk::app::quitApplication(); });
    winLogin::setHandOver(&winMain::signInHandOver);
    winLogin::setFolderChangeGuard(&winMain::refuseFolderChange);
}

App* App::instance()
{
    return qobject_cast<App*>(QCoreApplication::instance());
}

void App::Event_Open()
{
    qmk::app::runOpenEvent();
}

void App::Event_EnableMenuItems()
{
    qmk::app::enableApplicationMenuItems();
}

bool App::Event_UnhandledException(const qmk::ErrorReport& error)
{
    return qmk::support::unhandledException(error);
}

bool App::_FileAbout_Action()
{
    return qmk::app::fileAboutAction();
}

void App::HandleTheError(const QString& module, const qmk::ErrorReport& error, const QString& stack)
{
    qmk::support::handleTheError(module, error.typeName, stack, error.message);
}
