#include "security/lockoutpage.h"

#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/labeltext.h"
#include "platform/picturecanvas.h"
#include "platform/popupmenu.h"
#include "platform/services.h"
#include "platform/safefile.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "qmk_config.h"
#include "resources/pictures.h"
#include "security/lockfile.h"
#include "security/switches.h"
#include "security/versionlist.h"
#include "store/libraries.h"
#include "store/settingsfile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include <utility>

using qmk::guard;
using qmk::guarded;


namespace {

const QString kLockFileName = QStringLiteral(".lo.dat");
const QString kLatest = QStringLiteral("Latest");
const QString kLatestVersionIs = QStringLiteral("Latest version is");
const QString kChecking = QStringLiteral("Checking latest version\u2026");
const QString kCouldNotGet = QStringLiteral("Could not get latest version");

// The table of the page's controls is in window content coordinates; the page itself lies where the
// page panel does.
const QPoint kPageOrigin(-1, 31);
const QSize kPageSize(671, 532);

template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFont smallSystemFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(11);
    return f;
}

// Sets a flag for the span of one routine, also when the routine ends with an error.
class FlagSpan {
public:
    explicit FlagSpan(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~FlagSpan() { flag_ = before_; }
    FlagSpan(const FlagSpan&) = delete;
    FlagSpan& operator=(const FlagSpan&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

LockoutPage::LockoutPage(QWidget* parent)
    : QWidget(parent), siteUrl(QString::fromUtf8(qmk::config::kSiteUrl))
{
    setObjectName(QStringLiteral("LockoutPage"));

    cnvLocked = named(new qmk::PictureCanvas(this), "cnvLocked");
    cnvLocked->setBackdrop(&lockdisabledlg);
    Label1 = named(new QLabel(this), "Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setText(QStringLiteral("Use the Lockout feature to prevent users from opening Quillmark. This is useful "
                                   "when deploying an update to your firm, or when you otherwise do not want users "
                                   "to access the software.\n\nOnce you enable Lockout, users currently in the "
                                   "system will also be forced to quit immediately."));
    lblLockout = named(new QLabel(qmk::lockoutCaption(false), this), "lblLockout");
    {
        QFont f = QApplication::font();
        f.setPixelSize(20);
        f.setBold(true);
        lblLockout->setFont(f);
    }
    qmk::setTextColour(lblLockout, QColor(0x6D, 0x6C, 0x6D));
    cnvLockout = named(new qmk::PictureCanvas(this), "cnvLockout");
    cnvLockout->setBackdrop(&poweroff);
    btnLockAll = named(new QRadioButton(QStringLiteral("Lockout All Users"), this), "btnLockAll");
    btnLockAll->setEnabled(false);
    btnLockOld = named(new QRadioButton(QStringLiteral("Lockout Users Not On Specific Version"), this), "btnLockOld");
    btnLockOld->setChecked(true);
    btnLockOld->setEnabled(false);
    lblCurrentVersion = named(new QLabel(kChecking, this), "lblCurrentVersion");
    // It shows a version from the site, which is text, whatever it looks like.
    lblCurrentVersion->setTextFormat(Qt::PlainText);
    lblCurrentVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCurrentVersion->setFont(smallSystemFont());
    lblCurrentVersion->hide();
    Label2 = named(new QLabel(QStringLiteral("Required Version:"), this), "Label2");
    popRequiredVersion = named(new qmk::PopupMenu(this), "popRequiredVersion");
    popRequiredVersion->setEnabled(false);
    btnCheckVersion = named(new QPushButton(QStringLiteral("Check Again"), this), "btnCheckVersion");
    btnCheckVersion->setFont(smallSystemFont());
    btnCheckVersion->setAutoDefault(false);
    btnCheckVersion->setEnabled(false);

    tmrSetLockoutFile = new qmk::Timer(this, QStringLiteral("tmrSetLockoutFile"), 3000, qmk::Timer::Mode::Off);
    versionRequest = new qmk::VersionListRequest(this);
    versionRequest->setObjectName(QStringLiteral("versionRequest"));

    struct Row {
        QWidget* control;
        QRect rect;
    };
    const Row rows[] = {
        {cnvLocked, {7, 77, 256, 256}},
        {Label1, {262, 77, 388, 132}},
        {lblLockout, {416, 226, 189, 32}},
        {cnvLockout, {314, 221, 99, 47}},
        {btnLockAll, {322, 360, 134, 20}},
        {btnLockOld, {322, 282, 271, 20}},
        {lblCurrentVersion, {425, 329, 151, 20}},
        {Label2, {346, 305, 113, 20}},
        {popRequiredVersion, {461, 306, 115, 20}},
        {btnCheckVersion, {346, 328, 80, 20}},
    };
    using enum qmk::Anchor;
    auto* layout = new qmk::AnchoredLayout(this, kPageSize);
    for (const Row& row : rows)
        layout->add({row.control, nullptr, -1, row.rect.translated(-kPageOrigin), Left | Top});
    qmk::fitFontToWidth(lblLockout, {qmk::lockoutCaption(true), qmk::lockoutCaption(false)});
    showVersionText(kChecking);

    setTabOrder(btnLockOld, popRequiredVersion);
    setTabOrder(popRequiredVersion, btnCheckVersion);
    setTabOrder(btnCheckVersion, btnLockAll);

    connect(cnvLockout, &qmk::PictureCanvas::mouseDown, this,
            guard(QStringLiteral("winMain.cnvLockout_MouseDown"), [this](int x, int y) { cnvLockout_MouseDown(x, y); }));
    lblLockout->installEventFilter(this);
    connect(btnLockAll, &QRadioButton::toggled, this,
            guard(QStringLiteral("winMain.btnLockAll_Action"), [this](bool on) {
                if (on)
                    btnLockAll_Action();
            }));
    connect(btnLockOld, &QRadioButton::toggled, this,
            guard(QStringLiteral("winMain.btnLockOld_Action"), [this](bool on) {
                if (on)
                    btnLockOld_Action();
            }));
    connect(popRequiredVersion, &QComboBox::currentIndexChanged, this,
            guard(QStringLiteral("winMain.popRequiredVersion_Change"), [this] { popRequiredVersion_Change(); }));
    connect(btnCheckVersion, &QPushButton::clicked, this,
            guard(QStringLiteral("winMain.btnCheckVersion_Action"), [this] { btnCheckVersion_Action(); }));
    connect(tmrSetLockoutFile, &qmk::Timer::action, this,
            guard(QStringLiteral("winMain.tmrSetLockoutFile_Action"), [this] { tmrSetLockoutFile_Action(); }));
    connect(versionRequest, &qmk::VersionListRequest::arrived, this,
            guard(QStringLiteral("winMain.reCheckVersions"),
                  [this](const QStringList& versions) { versionsArrived(versions); }));
    connect(versionRequest, &qmk::VersionListRequest::failed, this,
            guard(QStringLiteral("winMain.reCheckVersions"), [this] { versionsFailed(); }));
    // An unreachable site is an expected condition, told on the label like any other failure, not a
    // program error: the default build's placeholder address never answers.
    connect(versionRequest, &qmk::VersionListRequest::broken, this,
            guard(QStringLiteral("winMain.reCheckVersions"), [this] { versionsFailed(); }));
}

LockoutPage::~LockoutPage() = default;

bool LockoutPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblLockout && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            const QPoint at = press->position().toPoint();
            guarded(QStringLiteral("winMain.lblLockout_MouseDown"), [&] { lblLockout_MouseDown(at.x(), at.y()); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LockoutPage::windowOpened()
{
    folder_ = Libraries::dataFolder();
    guarded(QStringLiteral("winMain.cnvLockout_Open"), [this] { cnvLockout_Open(); });
    guarded(QStringLiteral("winMain.popRequiredVersion_Open"), [this] { popRequiredVersion_Open(); });
}

void LockoutPage::windowClosed()
{
    guarded(QStringLiteral("winMain.Event_Close"), [this] { writePendingChange(); });
    // Now, not at a later pass of the event loop: a quit ends the console as soon as its windows have
    // closed, and the administrator would never learn that the lockout is not what the page showed.
    guarded(QStringLiteral("winMain.Event_Close"), [this] {
        if (std::exchange(tellingOtherConsoles_, false))
            tellOtherConsolesLockout();
    });
}

void LockoutPage::writePendingChange()
{
    tmrSetLockoutFile->setMode(qmk::Timer::Mode::Off);
    if (doUpdateLockFile)
        updateLockFile();
}

bool LockoutPage::acting() const
{
    return !restoring_ && !filling_ && (!userChanged || userChanged());
}

QString LockoutPage::lockFilePath() const
{
    const QString folder = folder_ ? *folder_ : Libraries::dataFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + kLockFileName;
}

bool LockoutPage::holdsSettingsOfFolder() const
{
    const QString folder = folder_ ? *folder_ : Libraries::dataFolder();
    return Libraries::settingsVersion && !Libraries::settingsNotRead && Libraries::dataFolder() == folder &&
           Libraries::settingsVersionPath == folder + u'/' + QLatin1String(qmk::kSettingsFileName);
}

void LockoutPage::storeRequiredVersion()
{
    // The lock file is about to name the required version, and the settings must name the same one:
    // otherwise the next console to write either file puts the other's back. This console's is
    // stored. When another console changed the settings meanwhile, theirs are read: a version they
    // store is the one the page shows and the lock file names; where they store none, the one the page
    // shows is stored beside their change, as at switching on. Should the file change once more, the
    // switch is undone and told.
    if (!holdsSettingsOfFolder())
        return;
    Libraries::writeSettingsOverOthers([this] {
        const QString stored = Libraries::requiredVersion;
        loadAvailableVersions();
        return Libraries::requiredVersion != stored;
    });
}

void LockoutPage::showState()
{
    cnvLockout->setBackdrop(lockout ? &poweron : &poweroff);
    cnvLocked->setBackdrop(lockout ? &lockenabledlg : &lockdisabledlg);
    lblLockout->setText(qmk::lockoutCaption(lockout));
    qmk::setTextColour(lblLockout, lockout ? QColor(0x00, 0x8A, 0xFF) : QColor(0x6D, 0x6C, 0x6D));
    btnLockAll->setEnabled(lockout);
    btnLockOld->setEnabled(lockout);
    lblCurrentVersion->setVisible(lockout);
    const bool byVersion = lockout && btnLockOld->isChecked();
    popRequiredVersion->setEnabled(byVersion);
    btnCheckVersion->setEnabled(byVersion);
    btnCheckVersion->setVisible(byVersion);
}

void LockoutPage::setLockout()
{
    showState();
    adoptShownVersion();
    // The change is scheduled before the version check, so that a request that fails cannot cost it
    // its write.
    if (acting())
        scheduleWrite();
    if (lockout && !lblCurrentVersion->text().contains(kLatestVersionIs))
        reCheckVersions();
}

void LockoutPage::scheduleWrite()
{
    doUpdateLockFile = true;
    tmrSetLockoutFile->setMode(qmk::Timer::Mode::Single);
}

void LockoutPage::updateLockFile()
{
    const QString path = lockFilePath();
    // Whichever way this write ends, the change it makes is over.
    const std::optional<VersionStored> stored = std::exchange(versionStored_, std::nullopt);
    if (path.isEmpty()) {
        doUpdateLockFile = false;
        return;
    }
    const bool all = btnLockAll->isChecked();
    bool written = false;
    bool changedElsewhere = false;
    // A page that says one thing while the file says another misleads whoever looks at it: a change
    // that cannot reach the file is undone on the page, as a switch whose settings cannot be written is.
    Libraries::storeChange(
        [&] {
            // A folder that is not there is told as such, switching off too: the file that keeps users
            // out is still there whenever the folder comes back.
            Libraries::requireDataFolder(QFileInfo(path).path());
            // Made only over the lockout the page shows: another console's change since stays, and
            // nothing of this one reaches the settings either.
            if (!lockFileAsRead(path)) {
                changedElsewhere = true;
                return;
            }
            std::optional<QByteArray> bytes;
            qmk::SafeWriteOptions options;
            if (lockout) {
                if (!all)
                    storeRequiredVersion();
                bytes = qmk::lockFileBytes(all, Libraries::requiredVersion);
                // Replaced in one step: the product may read the file at any moment. A first one is
                // read by whoever reads the settings beside it.
                options.modeLike = QFileInfo(path).absolutePath() + u'/' + QLatin1String(qmk::kSettingsFileName);
            }
            const std::optional<qmk::FileVersion> left =
                Libraries::writeIfStillVersion(path, lockFileVersion_, bytes, options, false, true);
            if (!left) {
                changedElsewhere = true;
                return;
            }
            lockFileVersion_ = left;
            lockFileVersionPath_ = path;
            written = true;
        },
        [&] {
            const QString version = Libraries::requiredVersion;
            showHeld();
            // The settings may name the version that did not reach the lock file; they name the
            // file's again.
            if (Libraries::requiredVersion != version)
                storeVersionBack(stored);
        });
    doUpdateLockFile = false;
    if (written)
        held_ = {lockout, all, Libraries::requiredVersion};
    else if (changedElsewhere)
        showOtherConsolesLockout(stored);
}

void LockoutPage::storeVersionBack(const std::optional<VersionStored>& stored)
{
    if (!holdsSettingsOfFolder())
        return;
    // Exactly as they were before the change, where nothing was written over its version since;
    // otherwise with whatever else memory holds. Should that fail too (it is the failure just told, or
    // another console wrote meanwhile), the next settings write stores it or reads theirs.
    try {
        if (stored && stored->before == Libraries::requiredVersion && Libraries::putSettingsBack(stored->first))
            return;
        Libraries::writeSettings();
    } catch (const qmk::Error&) {
    }
}

bool LockoutPage::lockFileAsRead(const QString& path) const
{
    // A version of another folder's lock file says nothing of this one, which the page never read.
    if (lockFileVersionPath_ != path)
        return !lockFileVersion_;
    return Libraries::stillVersion(path, lockFileVersion_, true);
}

void LockoutPage::showOtherConsolesLockout(const std::optional<VersionStored>& stored)
{
    // The refused change goes, and with it the administrator's choice between every user and a
    // version, which an unlocked page still shows.
    tmrSetLockoutFile->setMode(qmk::Timer::Mode::Off);
    doUpdateLockFile = false;
    {
        const FlagSpan restoring(restoring_);
        const QSignalBlocker all(btnLockAll);
        const QSignalBlocker old(btnLockOld);
        (held_.all ? btnLockAll : btnLockOld)->setChecked(true);
    }
    // Told once the page shows what is stored, once for a run of refusals; the window's close tells it
    // at once.
    if (!tellingOtherConsoles_) {
        tellingOtherConsoles_ = true;
        QMetaObject::invokeMethod(this, guard(QStringLiteral("winMain.updateLockFile"), [this] {
                                      if (std::exchange(tellingOtherConsoles_, false))
                                          tellOtherConsolesLockout();
                                  }),
                                  Qt::QueuedConnection);
    }
    // A change that was not made leaves the settings as they were: the version it stored goes again,
    // unless they were read again since and name another console's.
    if (stored && Libraries::requiredVersion == stored->last) {
        Libraries::requiredVersion = stored->before;
        storeVersionBack(stored);
    }
    // As at Refresh: the settings are read only when the other console changed them too (a version it
    // chose), so nothing of this console's that waits on a settings write is lost for a lockout.
    Libraries::readAgainIfChanged();
    showLockFile();
    popRequiredVersion_Open();
}

void LockoutPage::tellOtherConsolesLockout()
{
    qmk::dialogs().beep();
    qmk::dialogs().messageBox(
        QStringLiteral("Lockout Changed by Another Console\n\nThe lockout was changed by another console since "
                       "this page showed it, so your last change was not made. The page now shows the lockout as "
                       "it is stored; make the change again if it is still needed."),
        this);
}

void LockoutPage::showHeld()
{
    tmrSetLockoutFile->setMode(qmk::Timer::Mode::Off);
    doUpdateLockFile = false;
    const FlagSpan restoring(restoring_);
    lockout = held_.on;
    {
        // Going back is no choice of the administrator's: it asks the site for nothing.
        const QSignalBlocker all(btnLockAll);
        const QSignalBlocker old(btnLockOld);
        (held_.all ? btnLockAll : btnLockOld)->setChecked(true);
    }
    Libraries::requiredVersion = held_.version;
    loadAvailableVersions();
    showState();
}

void LockoutPage::loadAvailableVersions()
{
    const FlagSpan filling(filling_);
    popRequiredVersion->deleteAllRows();
    const QString& required = Libraries::requiredVersion;
    int select = -1;
    for (const QString& version : Libraries::availableVersions) {
        popRequiredVersion->addRow(version);
        if (qmk::textEquals(version, required))
            select = popRequiredVersion->rowCount() - 1;
    }
    const bool latest = qmk::textEquals(required, kLatest);
    // With none chosen yet the first version is what the pop-up offers, never a blank.
    if (select < 0 && required.isEmpty() && popRequiredVersion->rowCount() > 0)
        select = 0;
    // A stored choice that the list lacks stays what the pop-up shows, as it stays what the lock file
    // gets; showing another row would also keep the administrator from choosing that row.
    if (select < 0 && !latest && !required.isEmpty()) {
        popRequiredVersion->addRow(required);
        select = popRequiredVersion->rowCount() - 1;
    }
    popRequiredVersion->addSeparator();
    popRequiredVersion->addRow(kLatest);
    // Without a version list (a folder's first run) "Latest" is the one version there is to offer.
    if (latest || (select < 0 && required.isEmpty()))
        select = popRequiredVersion->rowCount() - 1;
    popRequiredVersion->setListIndex(select);
    adoptShownVersion();
}

void LockoutPage::adoptShownVersion()
{
    // A lock file with an empty line would keep out every version and name none: once lockout is on,
    // the version the pop-up shows is the required one.
    if (lockout && Libraries::requiredVersion.isEmpty() && popRequiredVersion->listIndex() >= 0)
        Libraries::requiredVersion = popRequiredVersion->text();
}

void LockoutPage::reCheckVersions()
{
    if (versionRequest->isRunning())
        return;
    showVersionText(kChecking);
    versionRequest->start(qmk::versionListUrl(siteUrl));
}

void LockoutPage::versionsArrived(const QStringList& versions)
{
    Libraries::availableVersions = versions;
    loadAvailableVersions();
    showVersionText(kLatestVersionIs + u' ' + versions.last());
}

void LockoutPage::showVersionText(const QString& text)
{
    lblCurrentVersion->setText(text);
    // The label is as wide as the design's narrower font needs; the text steps down rather than
    // run under "Check Again" or off the label's edge.
    qmk::fitFontToWidth(lblCurrentVersion, {text}, smallSystemFont().pixelSize());
}

void LockoutPage::versionsFailed()
{
    showVersionText(kCouldNotGet);
}

bool LockoutPage::cnvLockout_MouseDown(int, int)
{
    lockout = !lockout;
    setLockout();
    return true;
}

bool LockoutPage::lblLockout_MouseDown(int x, int y)
{
    return cnvLockout_MouseDown(x, y);
}

void LockoutPage::cnvLockout_Open()
{
    showLockFile();
}

void LockoutPage::showLockFile()
{
    const FlagSpan restoring(restoring_);
    held_ = {false, btnLockAll->isChecked(), Libraries::requiredVersion};
    const QString path = lockFilePath();
    const qmk::StoredLockFile stored = path.isEmpty() ? qmk::StoredLockFile() : qmk::readStoredLockFile(path);
    lockFileVersion_ = stored.version;
    lockFileVersionPath_ = path;
    if (!stored.problem.isEmpty()) {
        // Told once the page shows what it could, also when it is filled while its window opens.
        QMetaObject::invokeMethod(
            this, guard(QStringLiteral("winMain.cnvLockout_Open"), [this, text = stored.problem] {
                qmk::dialogs().beep();
                qmk::dialogs().messageBox(text, this);
            }),
            Qt::QueuedConnection);
    }
    if (!stored.on) {
        // Another console switched it off since the page showed it on.
        if (lockout) {
            lockout = false;
            setLockout();
        }
        return;
    }
    lockout = true;
    held_.on = true;
    setLockout();
    if (!stored.state)
        return;
    const qmk::LockFileState& state = *stored.state;
    if (state.all)
        btnLockAll->setChecked(true);
    else
        btnLockOld->setChecked(true);
    held_.all = state.all;
    // The page shows the stored required version; should a change fail, the file's own is the one
    // users are held to.
    if (!state.all && !state.firstLine.isEmpty())
        held_.version = state.firstLine;
    showState();
}

void LockoutPage::btnLockAll_Action()
{
    if (acting())
        setLockout();
}

void LockoutPage::btnLockOld_Action()
{
    if (!lblCurrentVersion->text().contains(kLatestVersionIs))
        reCheckVersions();
    if (acting())
        setLockout();
}

void LockoutPage::popRequiredVersion_Open()
{
    loadAvailableVersions();
}

void LockoutPage::popRequiredVersion_Change()
{
    if (!acting() || popRequiredVersion->listIndex() < 0)
        return;
    const QString before = Libraries::requiredVersion;
    Libraries::requiredVersion = popRequiredVersion->text();
    if (Libraries::requiredVersion != before) {
        // Stored at once, as every other setting is: a choice kept in memory until the next write is
        // lost to the read that follows another console's write, while the lock file names it. A
        // version is chosen for the lockout the page shows: where another console changed that, the
        // choice is not stored either.
        bool undone = false;
        bool changedElsewhere = false;
        const QString path = lockFilePath();
        const auto undo = [&] {
            undone = true;
            Libraries::requiredVersion = before;
            loadAvailableVersions();
        };
        Libraries::storeChange(
            [&] {
                if (!path.isEmpty()) {
                    Libraries::requireDataFolder(QFileInfo(path).path());
                    changedElsewhere = !lockFileAsRead(path);
                }
                if (changedElsewhere)
                    return;
                // What the first choice replaced is kept until the lock file takes the version: the
                // other console's lockout change may still reach the lock file first.
                if (versionStored_)
                    Libraries::writeSettings();
                else
                    versionStored_ = VersionStored{before, {}, Libraries::writeSettingsKeepingBefore()};
                versionStored_->last = Libraries::requiredVersion;
            },
            undo);
        if (changedElsewhere) {
            undo();
            showOtherConsolesLockout(std::exchange(versionStored_, std::nullopt));
        }
        if (undone)
            return;
    }
    scheduleWrite();
}

void LockoutPage::btnCheckVersion_Action()
{
    showVersionText(kChecking);
    reCheckVersions();
}

void LockoutPage::tmrSetLockoutFile_Action()
{
    updateLockFile();
}
