#include "support/errordialog.h"

#include "platform/popupmenu.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/errordialogreport.h"
#include "support/feedbackwindow.h"

#include <QApplication>
#include <QTextEdit>
#include <QThread>
#include <QWindow>

#include <cstdio>

namespace qmk::support {

namespace {

const QString kSendCaption = QStringLiteral("&Send Error Report");

void printToStderr(const QString& heading, const ErrorReport& r)
{
    const QByteArray text =
        QStringLiteral("%1 %2: %3: %4\n%5\n").arg(heading, r.module, r.typeName, r.message, r.stack).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

// Whether an error dialog is up; only the user-interface thread touches it.
bool dialogShowing = false;

void showErrorDialog(const ErrorReport& report)
{
    if (dialogShowing) {
        // The alert already asks about an error; a second one on top (or a stream of them from a
        // paint handler failing at every paint) would bury it, so the later ones are only printed.
        printToStderr(QStringLiteral("Further unhandled error in"), report);
        return;
    }
    dialogShowing = true;
    struct Reset {
        ~Reset() { dialogShowing = false; }
    } reset;
    unhandledException(report);
}

}  // namespace

void handleTheError(const QString& module, const QString& typeName, const QString& stackText,
                    const QString& message)
{
    AlertSpec alert;
    alert.message = QStringLiteral("An Error Has Occurred");
    alert.explanation = QStringLiteral("Quillmark Vuvazod Azoved has experienced an error. Please report this error "
                                       "to Harbright to ensure that a fix is made ASAP!");
    alert.buttons = {kSendCaption, QStringLiteral("Don't Send")};
    // The fixed texts say only that something failed; the message says what and where.
    alert.detail = message;
    alert.cancelButton = 1;
    alert.icon = AlertSpec::Icon::Stop;
    dialogs().beep();
    const int choice = dialogs().alert(alert, nullptr);
    if (choice < 0 || choice >= alert.buttons.size() || !textEquals(alert.buttons.at(choice), kSendCaption))
        return;

    auto* window = new winFeedback;
    window->fldMessage->setPlainText(
        QStringLiteral("Please describe brielfy what you were doing just before the error occurred..."));
    window->errorReport = errorReportText(module, typeName, stackText, message);
    window->popRegarding->setListIndex(2);
    window->show();
    // Under a modal window (the sign-in window, the about window) the form would take no typing or
    // clicks until that window closed, and the sign-in may be what fails. Tied to the modal window
    // only as its transient, it stays open with what was typed when that window goes.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowHandle() && window->windowHandle())
        window->windowHandle()->setTransientParent(modal->windowHandle());
}

bool unhandledException(const ErrorReport& report)
{
    // Also where nobody answers the dialog: a run from a terminal or a service log keeps the cause.
    printToStderr(QStringLiteral("Unhandled error in"), report);
    try {
        handleTheError(QString::fromLatin1(kUnhandledModule), report.typeName, callStackText(report.stack),
                       report.message);
        return true;
    } catch (...) {
        printToStderr(QStringLiteral("Error while reporting it, in"),
                      describeCurrentException(QString::fromLatin1(kUnhandledModule)));
        return false;
    }
}

void installErrorDialogHook()
{
    setLastChanceHook([](const ErrorReport& report) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            printToStderr(QStringLiteral("Unhandled error in"), report);
            return;
        }
        if (QThread::currentThread() != app->thread()) {
            // Windows belong to the user-interface thread.
            QMetaObject::invokeMethod(app, [report] { showErrorDialog(report); }, Qt::QueuedConnection);
            return;
        }
        showErrorDialog(report);
    });
}

}  // namespace qmk::support
