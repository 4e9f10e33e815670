#pragma once

#include "platform/safefile.h"
#include "store/libraries.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;

namespace qmk {
class PictureCanvas;
class PopupMenu;
class Timer;
class VersionListRequest;
}  // namespace qmk

// Page 2 of the main window: switches the lockout on and off through the lock file ".lo.dat" in the
// data folder, which the product obeys, and chooses the version that users must run.
//
// The main window hosts it as its Lockout page and calls windowOpened() when it opens and
// windowClosed() when it closes; both hooks take care of their own errors. The window's flag that
// tells the administrator's changes from its own filling is asked through userChanged.
class LockoutPage : public QWidget {
    Q_OBJECT
public:
    explicit LockoutPage(QWidget* parent = nullptr);
    ~LockoutPage() override;

    // The main window's userChanged flag; without one, every change counts as the administrator's.
    std::function<bool()> userChanged;
    // Base address of the maker's site; the build's own unless a test points it elsewhere.
    QString siteUrl;

    // Lockout is switched on.
    bool lockout = false;
    // A lock-file change waits for tmrSetLockoutFile or for the window's close.
    bool doUpdateLockFile = false;

    qmk::PictureCanvas* cnvLocked;
    QLabel* Label1;
    QLabel* lblLockout;
    qmk::PictureCanvas* cnvLockout;
    QRadioButton* btnLockAll;
    QRadioButton* btnLockOld;
    QLabel* lblCurrentVersion;
    QLabel* Label2;
    qmk::PopupMenu* popRequiredVersion;
    QPushButton* btnCheckVersion;
    qmk::Timer* tmrSetLockoutFile;
    qmk::VersionListRequest* versionRequest;

    // The window opened: the page shows the lock file's state and the stored versions.
    void windowOpened();
    // The window closes: a change still waiting is written now, and a refusal of another console's
    // lockout change is told before the window goes.
    void windowClosed();
    // A change still waiting is written now, to the folder the page was opened on; the window calls
    // this before the data folder changes under it.
    void writePendingChange();
    // Refresh: the page shows again what the lock file holds, with the stored required version. A
    // change still waiting must have been written first.
    void showLockFile();

    void setLockout();
    void updateLockFile();
    void loadAvailableVersions();
    void reCheckVersions();

    bool cnvLockout_MouseDown(int x, int y);
    bool lblLockout_MouseDown(int x, int y);
    void cnvLockout_Open();
    void btnLockAll_Action();
    void btnLockOld_Action();
    void popRequiredVersion_Open();
    void popRequiredVersion_Change();
    void btnCheckVersion_Action();
    void tmrSetLockoutFile_Action();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether a change now is the administrator's: neither the window nor this page is filling.
    bool acting() const;
    void showState();
    void showVersionText(const QString& text);
    void adoptShownVersion();
    void scheduleWrite();
    QString lockFilePath() const;
    void versionsArrived(const QStringList& versions);
    void versionsFailed();

    // What the lock file held when the page last read or wrote it: on or off, every user or a
    // version, and the required version that goes with it. A write that fails leaves the file so, and
    // the page goes back to it.
    struct Held {
        bool on = false;
        bool all = false;
        QString version;
    };
    void showHeld();
    // Whether the lock file at path is still the version the page last read or wrote.
    bool lockFileAsRead(const QString& path) const;
    // A version a lockout change of the page's stored in the settings before the lock file took it.
    struct VersionStored {
        QString before;  // the required version before the change
        QString last;    // the version the change stored last
        Libraries::SettingsReplaced first;  // the change's first settings write
    };
    // Another console changed the lock file since the page read it, and a change of the page's was not
    // made: the page shows the lockout stored now, and the administrator is told. A version the change
    // `stored` in the settings goes from them again.
    void showOtherConsolesLockout(const std::optional<VersionStored>& stored);
    void tellOtherConsolesLockout();
    // Whether the settings in memory are those of the folder the page writes its lock file to.
    bool holdsSettingsOfFolder() const;
    void storeRequiredVersion();
    // The settings name the required version memory holds again, after a lockout change that stored
    // another (`stored`, when it is known) did not reach the lock file.
    void storeVersionBack(const std::optional<VersionStored>& stored);

    Held held_;
    // The version of the lock file (at lockFileVersionPath_) that the page last read or wrote; unset
    // while nothing was read of it (what stood there was not a file, or not readable).
    std::optional<qmk::FileVersion> lockFileVersion_;
    QString lockFileVersionPath_;
    // A refusal for another console's lockout change waits to be told.
    bool tellingOtherConsoles_ = false;
    // What the change waiting for the lock file stored of its version in the settings; unset when it
    // stored none.
    std::optional<VersionStored> versionStored_;
    // The data folder the page was opened on; the lock file is written there even when the data
    // folder changes before the window closes. Unset until the window opens.
    std::optional<QString> folder_;
    bool restoring_ = false;
    bool filling_ = false;
};
