#include "mainwindow/winmain.h"

#include "app/menus.h"
#include "auditview/auditbrowsing.h"
#include "auditview/changelists.h"
#include "auditview/openchange.h"
#include "audit/task.h"
#include "mainwindow/maintoolbar.h"
#include "mainwindow/sweetbutton.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/popupmenu.h"
#include "platform/services.h"
#include "platform/sheet.h"
#include "platform/timer.h"
#include "security/copylistbox.h"
#include "security/lockoutpage.h"
#include "security/switches.h"
#include "signin/folderchoice.h"
#include "signin/idlelock.h"
#include "signin/pathbar.h"
#include "signin/winchangepassword.h"
#include "signin/winlogin.h"
#include "store/libraries.h"
#include "support/feedbackwindow.h"
#include "support/help.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QPointer>
#include <QStackedWidget>
#include <QTextEdit>

#include <cmath>

namespace qmk {

int centredButtonLeft(int groupLeft, int groupWidth, int buttonWidth)
{
    const double d = (static_cast<double>(groupWidth) - static_cast<double>(buttonWidth)) * 0.5;
    return static_cast<int>(std::trunc(static_cast<double>(groupLeft) + d));
}

QString debugReportText(const QStringList& users)
{
    return users.join(QStringLiteral("\n\n"));
}

QString compressingMessage()
{
    return QStringLiteral("Compressing Audit Database\n\nPlease wait for this operation to finish before quitting.");
}

}  // namespace qmk

winMain* winMain::instance()
{
    if (!instance_) {
        instance_ = new winMain;
        instance_->show();
    }
    return instance_;
}

winMain* winMain::existing()
{
    return instance_;
}

void winMain::signInHandOver(bool rebuildMainWindow)
{
    // A window kept for the folder that was in use before is closed without building one first.
    if (rebuildMainWindow)
        if (winMain* old = existing())
            old->close();
    winMain* w = instance();
    w->show();
    w->raise();
    w->activateWindow();
    w->idleLock->start();
}

winMain::winMain() : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("winMain"));
    setWindowTitle(QStringLiteral("Quillmark Vuvazod Azoved"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // The menu bar comes before the controls.
    setMenuBar(qmk::app::MenuBar1::instance().createBar(this));
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    setCentralWidget(content_);

    createControls();
    bindEvents();
    bindUserAccess();
    bindUserPasswords();
    bindAuditReader();
    bindConsolidation();
    AddMenuHandlers();
    bindUserMenu();

    // The window's size follows from its content area's.
    content_->setFixedSize(kDesignWidth, kDesignHeight);
    adjustSize();
    content_->setMinimumSize(kMinimumWidth, kMinimumHeight);
    content_->setMaximumSize(32000, 32000);
    layout_->relayout();
    qmk::fitSwitchCaptions(lblSecurity, lblAuditing, lockoutPage->lblLockout);

    // The open events: the lists fill themselves, then the window's own.
    boxUsers_Open();
    boxClients_Open();
    boxPermissions_Open();
    boxReports_Open();
    qmk::auditview::bindChangeLists(*this);
    qmk::auditview::bindOpenChange(*this);
    qmk::auditview::bindAuditBrowsing(*this);
    lockoutPage->windowOpened();
    mainToolbar1_Open();
    Event_Open();
    // The newest window is the one that shows the settings, and its pages were just filled from them.
    Libraries::pagesBehindSettings = false;
    Libraries::settingsReadAgain = [self = QPointer<winMain>(this)](bool changeUndone) {
        if (self)
            self->settingsReadAgain(changeUndone);
    };
    Libraries::dataFolderMissing = [self = QPointer<winMain>(this)](const QString& text) {
        if (self)
            self->dataFolderMissing(text);
    };
}

winMain::~winMain()
{
    if (instance_ == this || !instance_) {
        Libraries::settingsReadAgain = nullptr;
        Libraries::dataFolderMissing = nullptr;
    }
    // The tasks' work may read this window's lists: stop and join every run before they go.
    delete thrAuditDB;
    delete thrLoadMat;
    delete thrConsolidate;
    thrAuditDB = thrLoadMat = thrConsolidate = nullptr;
}

bool winMain::mouseInPath() const
{
    return cnvPath->mouseInPath();
}

void winMain::bindEvents()
{
    connect(mainToolbar1, &mainToolbar::Action, this,
            qmk::guard(QStringLiteral("winMain.mainToolbar1_Action"), [this](QAction* item) { mainToolbar1_Action(item); }));
    connect(PagePanel1, &QStackedWidget::currentChanged, this,
            qmk::guard(QStringLiteral("winMain.PagePanel1_Change"), [this](int) { PagePanel1_Change(); }));
    connect(tmrRefresh, &qmk::Timer::action, this,
            qmk::guard(QStringLiteral("winMain.tmrRefresh_Action"), [this] { tmrRefresh_Action(); }));
    connect(cnvPath, &qmk::PathBar::pressed, this,
            qmk::guard(QStringLiteral("winMain.cnvPath_MouseDown"), [this] { cnvPath_MouseDown(); }));
    connect(boxUsers, &qmk::ListBox::change, this,
            qmk::guard(QStringLiteral("winMain.boxUsers_Change"), [this] { boxUsers_Change(); }));
    boxUsers->onMouseDown([this](int x, int y, Qt::MouseButton button) { return boxUsers_MouseDown(x, y, button); });
    boxUsers->onCellBackgroundPaint([this](QPainter& g, const QRect& area, int row, int column) {
        return boxUsers_CellBackgroundPaint(g, area, row, column);
    });
    boxUsers->onCellTextPaint([this](QPainter& g, const QRect& area, int row, int column, int x, int y) {
        return boxUsers_CellTextPaint(g, area, row, column, x, y);
    });
    qmk::app::bindEnableMenuItems(this, [this] { Event_EnableMenuItems(); });
}

void winMain::AddMenuHandlers()
{
    using qmk::app::bindMenuHandler;
    bindMenuHandler(this, QStringLiteral("FileShowPasswords"), [this] { return _FileShowPasswords_Action(); });
    bindMenuHandler(this, QStringLiteral("FileCloseWindow"), [this] { return _FileCloseWindow_Action(); });
    bindMenuHandler(this, QStringLiteral("WindowAuditing"), [this] { return _WindowAuditing_Action(); });
    bindMenuHandler(this, QStringLiteral("WindowMinimize"), [this] { return _WindowMinimize_Action(); });
    bindMenuHandler(this, QStringLiteral("WindowUserPermissions"), [this] { return _WindowUserPermissions_Action(); });
    bindMenuHandler(this, QStringLiteral("WindowZoom"), [this] { return _WindowZoom_Action(); });
    bindMenuHandler(this, QStringLiteral("FileSetQuillmarkDataFolder"),
                    [this] { return _FileSetQuillmarkDataFolder_Action(); });
    bindMenuHandler(this, QStringLiteral("FileChangePassword\u2026"), [this] { return _FileChangePassword_Action(); });
    bindMenuHandler(this, QStringLiteral("FileLockdown"), [this] { return _FileLockdown_Action(); });
    bindMenuHandler(this, QStringLiteral("WindowLockout"), [this] { return _WindowLockout_Action(); });
}

QRect winMain::contentRect(const QWidget* control) const
{
    return layout_->contentRect(control);
}

// ---- Window events

void winMain::Event_Open()
{
    // While the window shows the stored states nothing may be written back.
    userChanged = false;
    setSecurity();
    setAuditing();
    userChanged = true;
}

void winMain::Event_Activate()
{
    dontSave = false;
}

void winMain::Event_Resizing()
{
    positionButton();
}

void winMain::positionButton()
{
    const QRect group = layout_->contentRect(GroupBox1);
    const int left = qmk::centredButtonLeft(group.left(), group.width(), btnPassword->width());
    QWidget* parent = btnPassword->parentWidget();
    const QPoint inParent = parent->mapFrom(content_, QPoint(left, contentRect(btnPassword).top()));
    btnPassword->move(inParent.x(), btnPassword->y());
}

bool winMain::refuseFolderChange(QWidget* parent)
{
    const winMain* w = existing();
    if (!w || !w->stillConsolidating)
        return false;
    qmk::dialogs().messageBox(qmk::compressingMessage(), parent);
    return true;
}

void winMain::refuseWhileCompressing()
{
    qmk::dialogs().messageBox(qmk::compressingMessage(), this);
    // The Auditing page shows the compression's progress; its toolbar item is not pushed.
    PagePanel1->setCurrentIndex(kAuditingPage);
}

bool winMain::Event_CancelClose(bool)
{
    if (!stillConsolidating)
        return false;
    // Closing stops the compression: a run that has not published yet ends at its next stop point and
    // gives its files back, one that has goes to its end, which takes moments. The window closes once
    // it has ended, so a run that makes no progress never keeps it open.
    thrConsolidate->stop();
    refuseWhileCompressing();
    if (!stillConsolidating)
        return false;  // it ended while the message was read
    closeWhenCompressed_ = true;
    return true;
}

void winMain::Event_Close()
{
    if (!dontQuit && !dontSave) {
        rebuildUsers();
        // Every change was stored when it was made: a file another console changed since holds all of
        // this window's, and writing over it would undo the other's.
        Libraries::writeSettingsOrReadAgain();
    }
}

void winMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        qmk::guarded(QStringLiteral("winMain.Event_Activate"), [this] { Event_Activate(); });
}

void winMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The content area follows the window within this event; place it before centring the button.
    if (layout_) {
        layout_->relayout();
        qmk::guarded(QStringLiteral("winMain.Event_Resizing"), [this] { Event_Resizing(); });
    }
}

void winMain::closeEvent(QCloseEvent* event)
{
    bool refused = false;
    qmk::guarded(QStringLiteral("winMain.Event_CancelClose"), [&] { refused = Event_CancelClose(false); });
    if (refused) {
        event->ignore();
        return;
    }
    event->accept();
    // First: what the close tells waits in message boxes, where no reload or idle lockdown of a window
    // that is going may start.
    tmrRefresh->setMode(qmk::Timer::Mode::Off);
    tmrReloadADB->setMode(qmk::Timer::Mode::Off);
    tmrIdleLockdown->setMode(qmk::Timer::Mode::Off);
    qmk::guarded(QStringLiteral("winMain.Event_Close"), [this] { Event_Close(); });
    // Also after a failed settings write: the lock file is what keeps users out.
    lockoutPage->windowClosed();
    // A change undone for another console's is told now, not at a later pass of the event loop, which
    // a quit never reaches.
    qmk::guarded(QStringLiteral("winMain.Event_Close"), [this] { tellSettingsReadAgain(); });
    // Closed is gone, even before Qt deletes the object: the next use builds a new window.
    if (instance_ == this)
        instance_ = nullptr;
}

// ---- Toolbar and pages

void winMain::showPage(int page)
{
    PagePanel1->setCurrentIndex(page);
    mainToolbar1->push(page);
}

void winMain::mainToolbar1_Open()
{
    mainToolbar1->push(kUserPermissionsPage);
}

void winMain::mainToolbar1_Action(QAction* item)
{
    const QString name = item ? item->objectName() : QString();
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    if (is("toolSecurity")) {
        showPage(kUserPermissionsPage);
        // Control, Option and Command on the Mac are Meta, Alt and Control here.
        const Qt::KeyboardModifiers chord = Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier;
        if ((qmk::inputProbe().modifiers() & chord) == chord)
            sendDebugReport();
    } else if (is("toolAuditing")) {
        showPage(kAuditingPage);
    } else if (is("toolLockout")) {
        showPage(kLockoutPage);
    } else if (is("toolHelp")) {
        winHelp* help = winHelp::instance();
        help->show();
        help->raise();
        help->activateWindow();
    } else if (is("toolRefresh")) {
        if (PagePanel1->currentIndex() == kLockoutPage) {
            refreshLockout();
            return;
        }
        if (PagePanel1->currentIndex() != kUserPermissionsPage || !canRefresh)
            return;
        // A change still waiting for the lock file waits on: the folder it goes to is not there.
        if (tellIfDataFolderGone())
            return;
        writePendingLockoutChange();
        refreshUsersClients();
        lockoutPage->showLockFile();
        canRefresh = false;
        tmrRefresh->setMode(qmk::Timer::Mode::Single);
    }
}

void winMain::writePendingLockoutChange()
{
    // Before anything is read again, or it would show the file as it was before the change. A lock
    // file that cannot be written is told and must not cost the Refresh.
    qmk::guarded(QStringLiteral("winMain.mainToolbar1_Action"), [this] { lockoutPage->writePendingChange(); });
}

void winMain::refreshLockout()
{
    // The lock file is small and written by others at any time: it is read at every Refresh. The
    // settings only when another console changed them, so nothing is written here.
    if (tellIfDataFolderGone())
        return;
    writePendingLockoutChange();
    Libraries::readAgainIfChanged();
    lockoutPage->showLockFile();
    lockoutPage->popRequiredVersion_Open();
}

void winMain::tmrRefresh_Action()
{
    canRefresh = true;
}

void winMain::PagePanel1_Change()
{
    if (PagePanel1->currentIndex() != kAuditingPage)
        return;
    // The reader keeps the records it holds when there is no folder; the administrator learns why
    // nothing new comes.
    tellIfDataFolderGone();
    if (loadedDB)
        return;
    // Every entry before the first complete read starts the reader again.
    startAuditReader();
}

// ---- Data folder and debug report

void winMain::cnvPath_MouseDown()
{
    setDB();
}

void winMain::setDB()
{
    // The consolidation goes on writing the folder in use; this window would then save the previous
    // folder's users into the new one.
    if (stillConsolidating) {
        refuseWhileCompressing();
        return;
    }
    const qmk::FolderChoice choice = qmk::chooseDataFolder(this, [this] {
        thrAuditDB->stop();
        thrLoadMat->stop();
        // A pending lock-file change belongs to the folder it was made for.
        lockoutPage->writePendingChange();
    });
    if (choice != qmk::FolderChoice::Accepted)
        return;
    dontQuit = true;
    close();
    // Shown before the event loop runs again, so the program does not quit for want of a window.
    winLogin* signIn = winLogin::instance();
    signIn->show();
    signIn->raise();
    signIn->activateWindow();
}

void winMain::dataFolderMissing(const QString& text)
{
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(QStringLiteral("Data Folder Not Found\n\n") + text, this);
}

bool winMain::tellIfDataFolderGone()
{
    const QString problem = Libraries::dataFolderProblem(Libraries::dataFolder());
    if (problem.isEmpty())
        return false;
    dataFolderMissing(QStringLiteral("Nothing was read from it: the window still shows what was read before. ") +
                      problem);
    return true;
}

void winMain::sendDebugReport()
{
    auto* report = new winFeedback;
    report->fldMessage->setPlainText(QStringLiteral("Debug Report"));
    report->fldMessage->setEnabled(false);
    report->popRegarding->setEnabled(false);
    report->popRegarding->setListIndex(2);
    report->errorReport = qmk::debugReportText(Libraries::users);
    report->show();
}

void winMain::lockDown()
{
    // The sign-in may close this window for a new data folder; touch nothing of it afterwards.
    idleLock->lockDown();
}

// ---- Menu commands

void winMain::Event_EnableMenuItems()
{
    auto entry = [](const char* name) { return qmk::app::menuEntry(QString::fromUtf8(name)); };
    QAction* showPasswords = entry("FileShowPasswords");
    showPasswords->setEnabled(true);
    showPasswords->setText(Libraries::showPasswords ? QStringLiteral("Hide Passwords") : QStringLiteral("Show Passwords"));
    entry("FileCloseWindow")->setEnabled(true);
    entry("FileSetQuillmarkDataFolder")->setEnabled(true);
    // Only for a user the page shows: without one the ticks are someone else's.
    entry("FileSavePreset")->setEnabled(boxUsers->listIndex() >= 0 && userLoaded);
    for (const char* name : {"WindowUserPermissions", "WindowAuditing", "WindowZoom", "WindowMinimize",
                             "FileChangePassword\u2026", "FileLockdown"})
        entry(name)->setEnabled(true);
}

bool winMain::_FileCloseWindow_Action()
{
    close();
    return false;
}

bool winMain::_WindowUserPermissions_Action()
{
    showPage(kUserPermissionsPage);
    return false;
}

bool winMain::_WindowAuditing_Action()
{
    showPage(kAuditingPage);
    return false;
}

bool winMain::_WindowLockout_Action()
{
    showPage(kLockoutPage);
    return false;
}

bool winMain::_WindowMinimize_Action()
{
    showMinimized();
    return false;
}

bool winMain::_WindowZoom_Action()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    return false;
}

bool winMain::_FileSetQuillmarkDataFolder_Action()
{
    setDB();
    return false;
}

bool winMain::_FileChangePassword_Action()
{
    const QString before = Libraries::sysAccess;
    const QPointer<winMain> self(this);
    qmk::showSheet(winChangePassword::instance(), this);
    // The sheet has told the administrator the change is made: it is stored now, as a change of data
    // folder next would close this window without saving.
    if (self && Libraries::sysAccess != before)
        Libraries::saveChange([&before] { Libraries::sysAccess = before; });
    return false;
}

bool winMain::_FileLockdown_Action()
{
    lockDown();
    return true;
}
