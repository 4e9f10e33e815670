// The main window's controls and where they stand. Coordinates are those of the content area (below
// the toolbar) at its design size of 671 x 563, also for controls inside groups, pages and tabs.

#include "platform/labeltext.h"
#include "mainwindow/actionbar.h"
#include "mainwindow/maintoolbar.h"
#include "mainwindow/pagekit.h"
#include "mainwindow/sweetbutton.h"
#include "mainwindow/winmain.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/timer.h"
#include "security/copylistbox.h"
#include "security/lockoutpage.h"
#include "signin/idlelock.h"
#include "signin/pathbar.h"
#include "store/libraries.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>

#include "audit/task.h"

namespace {

template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QStackedWidget* pagePanel(const char* name, int pages)
{
    auto* panel = named(new QStackedWidget, name);
    for (int i = 0; i < pages; ++i)
        panel->addWidget(new QWidget);
    panel->setCurrentIndex(0);
    return panel;
}

using qmk::setTextColour;

qmk::Task* makeTask(QObject* owner, const char* name)
{
    auto* task = new qmk::Task(QString::fromLatin1(name), owner);
    task->setObjectName(QString::fromLatin1(name));
    task->setPriority(QThread::NormalPriority);
    return task;
}

}  // namespace

void winMain::createControls()
{
    using enum qmk::Anchor;
    using Mode = qmk::Timer::Mode;

    // 1: the toolbar sits above the content area.
    mainToolbar1 = new mainToolbar(this);
    addToolBar(Qt::TopToolBarArea, mainToolbar1);

    // 2: the page panel.
    PagePanel1 = pagePanel("PagePanel1", 3);

    // 12, 36, 37: the users list with its bar and count.
    boxUsers = named(new copyListBox, "boxUsers");
    boxUsers->setColumnCount(1);
    boxUsers->setHeadings({QStringLiteral("Users")});
    boxUsers->setDefaultRowHeight(28);
    boxUsers->setAttribute(Qt::WA_MacShowFocusRect, false);

    Bar = named(new ActionBar, "Bar");
    Bar->hasAddButton = false;
    Bar->hasRemoveButton = false;
    Bar->hasActionMenu = false;
    Bar->showClickGuide = false;
    Bar->buttonSize = 30;
    Bar->separatorColor = QColor(0xBD, 0xBD, 0xBE);
    Bar->bgColor = QColor(0x00, 0x00, 0x00);

    fldUserCount = named(new QLabel(QStringLiteral("0 Users")), "fldUserCount");
    fldUserCount->setTextFormat(Qt::PlainText);
    fldUserCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(fldUserCount, QColor(0xFE, 0xFC, 0xFF));

    // 38, 39, 47: the Password group, its page panel and the password button it keeps centred.
    GroupBox1 = named(new QGroupBox(QStringLiteral("Password")), "GroupBox1");
    GroupBox1->setEnabled(false);
    PagePanel3 = pagePanel("PagePanel3", 2);
    btnPassword = qmk::pagekit::greyButton("btnPassword");
    btnPassword->setVisible(false);

    // 51, 52, 55: the Permissions group, its tabs and the client list.
    GroupBox2 = named(new QGroupBox(QStringLiteral("Permissions")), "GroupBox2");
    GroupBox2->setEnabled(false);
    TabPanel1 = named(new QTabWidget, "TabPanel1");
    // The 14-pixel font is the tabs' captions'; the controls on the tabs keep their own.
    QFont tabFont = TabPanel1->tabBar()->font();
    tabFont.setPixelSize(14);
    TabPanel1->tabBar()->setFont(tabFont);
    for (const char* tab : {"General", "Clients", "Reports"})
        TabPanel1->addTab(new QWidget, QString::fromLatin1(tab));
    TabPanel1->setCurrentIndex(0);
    boxClients = named(new qmk::ListBox, "boxClients");
    boxClients->setColumnCount(3);
    boxClients->setHeadings({QStringLiteral("Client"), QStringLiteral("Disable"), QStringLiteral("Read Only")});
    boxClients->setColumnWidths(QStringLiteral("*,65,65"));
    boxClients->setDefaultRowHeight(25);

    // 64 to 73: the Lockout page's controls, which the page creates itself.
    lockoutPage = named(new LockoutPage, "lockoutPage");
    lockoutPage->userChanged = [this] { return userChanged; };

    // 74 to 86: timers, tasks and the path bar, in their creation order.
    tmrPasswordFocus = new qmk::Timer(this, QStringLiteral("tmrPasswordFocus"), 20, Mode::Off);
    tmrUserPopup = new qmk::Timer(this, QStringLiteral("tmrUserPopup"), 30, Mode::Off);
    thrAuditDB = makeTask(this, "thrAuditDB");
    thrLoadMat = makeTask(this, "thrLoadMat");
    tmrRefresh = new qmk::Timer(this, QStringLiteral("tmrRefresh"), 3500, Mode::Single);
    tmrSearch = new qmk::Timer(this, QStringLiteral("tmrSearch"), 600, Mode::Off);
    thrConsolidate = makeTask(this, "thrConsolidate");
    // What the lockdown saves before it shows the sign-in window. A folder chosen there closes this
    // window, so a pending lock-file change is written now, to the folder it was made for. A lock
    // file that cannot be written must not cost the users their settings write, which follows.
    auto saveForLockdown = [this] {
        rebuildUsers();
        qmk::guarded(QStringLiteral("winMain.lockDown"), [this] { lockoutPage->writePendingChange(); });
    };
    idleLock = new qmk::IdleLock(this, {saveForLockdown, [this](bool on) { dontSave = on; }});
    tmrIdleLockdown = idleLock->tmrIdleLockdown;
    cnvPath = new qmk::PathBar(nullptr, QRect(-1, -1, 673, 34), QRect(0, 6, 671, 20));
    fldPath = cnvPath->fldPath();
    tmrListboxSelection = new qmk::Timer(this, QStringLiteral("tmrListboxSelection"), 10, Mode::Off);
    tmrReloadADB = new qmk::Timer(this, QStringLiteral("tmrReloadADB"), 8100, Mode::Multiple);
    // The Lockout page owns the lock-file timer with the rest of its lock-file work.
    tmrSetLockoutFile = lockoutPage->tmrSetLockoutFile;

    layout_ = new qmk::AnchoredLayout(content_, QSize(kDesignWidth, kDesignHeight));
    layout_->add({
        // control      container    page  left  top  width height  locked edges
        {PagePanel1,    nullptr,     -1,   {-1,  31,  671,  532},   Left | Top | Right | Bottom},
        {boxUsers,      PagePanel1,   0,   {-1,  100, 267,  431},   Left | Top | Bottom},
        {Bar,           PagePanel1,   0,   {-2,  530, 267,  35},    Left | Bottom},
        {fldUserCount,  Bar,         -1,   {177, 537, 76,   20},    Right | Bottom},
        {GroupBox1,     PagePanel1,   0,   {272, 105, 391,  105},   Left | Top | Right},
        {PagePanel3,    GroupBox1,   -1,   {274, 123, 389,  85},    Left | Top | Right},
        {btnPassword,   PagePanel3,   0,   {370, 168, 195,  25},    Left | Top},
        {GroupBox2,     PagePanel1,   0,   {272, 211, 391,  347},   Left | Top | Right | Bottom},
        {TabPanel1,     GroupBox2,   -1,   {280, 228, 375,  321},   Left | Top | Right | Bottom},
        {boxClients,    TabPanel1,    1,   {287, 261, 361,  259},   Left | Top | Right | Bottom},
        {lockoutPage,   PagePanel1,   2,   {-1,  31,  671,  532},   Left | Top | Right | Bottom},
        {cnvPath,       nullptr,     -1,   {-1,  -1,  673,  34},    Left | Top | Right},
    });
    // Wherever the anchors would put it, the password button stays in the middle of its group.
    layout_->adjust(btnPassword, [this](const QRect& anchored) {
        QRect r = anchored;
        const QRect group = layout_->contentRect(GroupBox1);
        r.moveLeft(qmk::centredButtonLeft(group.left(), group.width(), r.width()));
        return r;
    });

    // The pages' own controls.
    createUserPermissionsPage();
    createAuditingPage();
}
