#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "audit/auditreader.h"
#include "audit/auditsnapshot.h"
#include "audit/consolidation.h"
#include "mainwindow/pageauditing.h"
#include "mainwindow/pageuserpermissions.h"

#include <functional>
#include <optional>

class ActionBar;
class LockoutPage;
class QAction;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QPainter;
class QStackedWidget;
class QTabWidget;
class SweetButton;
class copyListBox;
class mainToolbar;

namespace qmk {
struct SwitchLook;
class AnchoredLayout;
class IdleLock;
class ListBox;
class PathBar;
class Task;
class Timer;
}  // namespace qmk

namespace qmk::auditview {
class AuditBrowsing;
struct MatterChangeChoice;
}  // namespace qmk::auditview

// The console's main window: the toolbar, the path bar and the page panel with the User Permissions,
// Auditing and Lockout pages. At most one exists; a closed one is gone and the next use of
// instance() builds a new one. The window owns its three background tasks and stops and joins them
// before anything they might read goes away.
class winMain : public QMainWindow, public UserPermissionsPageControls, public AuditingPageControls {
    Q_OBJECT
public:
    // The main window that exists, shown or hidden, or a new one, built and shown.
    static winMain* instance();
    // The main window that exists, or null; never builds one.
    static winMain* existing();

    // What a correct password on the sign-in window leads to: the main window (built afresh when
    // the data folder was changed on the sign-in window) is shown and its idle check started.
    static void signInHandOver(bool rebuildMainWindow);
    // Refuses a change of data folder, telling why, while the main window compresses the audit
    // database: it goes on writing the folder in use, and the window cannot close until it ends.
    static bool refuseFolderChange(QWidget* parent);

    ~winMain() override;

    // Pages of PagePanel1; toolbar item i belongs to page i.
    static constexpr int kUserPermissionsPage = 0;
    static constexpr int kAuditingPage = 1;
    static constexpr int kLockoutPage = 2;

    // The content area's size at creation and its smallest size.
    static constexpr int kDesignWidth = 671;
    static constexpr int kDesignHeight = 563;
    static constexpr int kMinimumWidth = 670;
    static constexpr int kMinimumHeight = 420;

    // Shared with the pages (every flag starts false).
    bool userChanged = false;
    bool loadedDB = false;
    bool dontQuit = false;
    bool dontSave = false;
    bool canRefresh = false;
    bool stillConsolidating = false;
    bool mouseInPath() const;

    // The audit records by kind, as the last completed read left them: installed whole on the
    // user-interface thread; a fill takes its own reference when it starts. Never null.
    qmk::AuditSnapshotPtr auditSnapshot = std::make_shared<const qmk::AuditSnapshot>();
    // What the audit reader keeps of every file between runs; the next run starts from it.
    qmk::AuditReaderStatePtr auditReaderState;
    // The client names of the last completed read, ascending, and the matters the matters list
    // shows; each list keeps an empty element 0.
    QStringList theAuditClients{QString()};
    QStringList theMatters{QString()};
    qint64 popClientListIndex = 0;
    // The pop-up's selected text before a reload emptied it: the client is found again by name.
    QString popClientSavedText;
    // The client change list shows every row of the last completed read: a reload may insert into it.
    bool clientChangesComplete = false;
    // The last run's client change rows arrived in the order of the list's sort by key.
    bool clientChangesInKeyOrder = false;
    // A consolidated file's length may pass the progress bar's int range: values are divided by this.
    qint64 barFileScale = 1;
    qint32 selMatter = 0;
    qint32 selBasic = 0;
    qint32 selSlips = 0;
    qint32 selInvoices = 0;
    qint32 selPayments = 0;
    qint64 scrollBasic = 0;
    qint64 scrollSlips = 0;
    qint64 scrollInvoices = 0;
    qint64 scrollPayments = 0;
    bool reloaded = false;
    QDateTime lastRead;
    qint32 fileCount = 0;
    bool alreadySorted = false;
    QString boxMattersText;
    QString popClientText;
    bool notUserClicked = false;
    qint64 clickedCol = 0;

    // Frame controls.
    mainToolbar* mainToolbar1;
    QStackedWidget* PagePanel1;
    qmk::PathBar* cnvPath;
    QLabel* fldPath;
    // The users list, its bar and count, and the containers the password button and the client
    // list live in (User Permissions page).
    copyListBox* boxUsers;
    ActionBar* Bar;
    QLabel* fldUserCount;
    QGroupBox* GroupBox1;
    QStackedWidget* PagePanel3;
    SweetButton* btnPassword;
    QGroupBox* GroupBox2;
    QTabWidget* TabPanel1;
    qmk::ListBox* boxClients;
    // Page 2: the Lockout page with its lock file, its timer and the version list request.
    LockoutPage* lockoutPage;
    // Timers.
    qmk::Timer* tmrPasswordFocus;
    qmk::Timer* tmrUserPopup;
    qmk::Timer* tmrRefresh;
    qmk::Timer* tmrSearch;
    qmk::Timer* tmrIdleLockdown;
    qmk::Timer* tmrListboxSelection;
    qmk::Timer* tmrReloadADB;
    qmk::Timer* tmrSetLockoutFile;
    // Background tasks.
    qmk::Task* thrAuditDB;
    qmk::Task* thrLoadMat;
    qmk::Task* thrConsolidate;
    // The idle check and the lockdown.
    qmk::IdleLock* idleLock;

    // Audit browsing: the matter change lists, the client filter and the search (src/auditview/).
    qmk::auditview::AuditBrowsing* auditBrowsing = nullptr;
    void loadMatterChanges();
    // The filler's work, on its own thread: it reads only what it is given.
    static void thrLoadMat_Run(qmk::Task& task, const qmk::AuditSnapshotPtr& snapshot,
                               const qmk::auditview::MatterChangeChoice& choice);
    void thrLoadMat_UpdateUI(const QVariantHash& map);
    void thrLoadMat_Finished();
    void popClient_Change();
    void filterClients();
    void boxMatters_Change();
    void fldSearch_TextChange();
    void tmrSearch_Action();
    void filterSearch();
    void tmrListboxSelection_Action();

    // Window events.
    void Event_Open();
    void Event_Activate();
    void Event_Resizing();
    bool Event_CancelClose(bool appQuitting);
    void Event_Close();

    // Keeps the password button in the middle of the Password group.
    void positionButton();
    void lockDown();
    void setDB();
    void sendDebugReport();
    // A save found no data folder: the administrator is told which, and how to go on.
    void dataFolderMissing(const QString& text);
    // A data folder that has gone while the window shows it is told, never read as an empty one: the
    // pages keep what they show and nothing is read or written. True then.
    bool tellIfDataFolderGone();
    // Refresh on the Lockout page: the lock file again, and the settings when another console
    // changed them.
    void refreshLockout();
    void writePendingLockoutChange();

    // The users list and the client list.
    void refreshUsersClients();
    // The settings were read again after another console changed them: the pages show them from the
    // next pass of the event loop, with the selected user selected again, and when a change was
    // undone for it the administrator is told, once however many changes were.
    void settingsReadAgain(bool changeUndone);
    void showSettingsReadAgain();
    // Tells that a change was undone for another console's, when one was and it has not been told yet.
    void tellSettingsReadAgain();
    bool readAgainShowing = false;
    bool readAgainTell = false;
    // The pages again from Libraries: users, clients, switches and required version. Why the settings
    // could not be read, when they could not, is told.
    void showStoredSettings();
    void loadUsers();
    void loadClients();
    // Libraries.users again from the users list's row tags, in list order; element 0 stays.
    void rebuildUsers();

    // The selected user's access on the three tabs (src/security/useraccess.cpp). loadUser shows the
    // selected row's record; saveUser stores what the tabs show into that row, Libraries.users and
    // the settings file. Neither does anything without a selected user.
    void loadUser();
    void saveUser();
    // After a selection: stores the record as loadUser showed it when that differs from the stored
    // text (old report names, a short flag list and the like); a current record is not written.
    void saveUserIfBehind();
    // The record saveUser would store for the selected row, and the storing itself: the row's tag,
    // Libraries.users and the settings file, all put back as they were when the write fails.
    QString shownUserRecord(int selected) const;
    void storeUserRecord(int selected, const QString& record);
    void updateCheckAllBox();
    // The user context menu at a point on the screen, or at the pointer when x or y is 0.
    void showPopup(int x, int y);
    // False while the client list could not be read from ".prefs.txt": the stored client access is
    // then kept as it is. False also while the selected user's record could not be shown: the tabs
    // show someone else's access, which must not be saved into it.
    bool clientListRead = false;
    bool userLoaded = false;
    // Set when a write of the selected user's record failed and was undone, whether the failure was
    // raised or told in the window's words.
    bool userRecordUndone = false;
    void boxReports_Open();
    void boxPermissions_CellAction(int row, int column);
    void boxPermissions_DoubleClick();
    bool boxPermissions_MouseDown(int x, int y, Qt::MouseButton button);
    void btnCheckAllPermissions_Action();
    bool boxClients_CellClick(int row, int column, int x, int y);
    void boxClients_CellAction(int row, int column);
    void boxClients_DoubleClick();
    bool boxClients_CompareRows(int row1, int row2, int column, int& result);
    void btnCheckAllNA_Action();
    void btnCheckAllRO_Action();
    void boxReports_CellAction(int row, int column);
    void boxReports_DoubleClick();
    bool boxReports_CompareRows(int row1, int row2, int column, int& result);
    void btnCheckAllRO1_Action();

    // The selected user's password (src/security/userpasswords.cpp).
    // nullopt: the stored password is damaged.
    void showPasswordState(const std::optional<QString>& password);
    // Tells, once for each user while the window is open, that the user's stored password is damaged
    // and that setting a new one mends it.
    void tellDamagedPassword(const QString& userName);
    QSet<QString> damagedPasswordsTold;
    void btnPassword_MouseClicked();
    void btnPassword_MouseIn();
    void btnPassword_MouseOut();
    void fldPassword1_TextChange();
    void fldPassword2_TextChange();
    void btnSetPassword_Action();
    void PushButton2_Action();
    void tmrPasswordFocus_Action();
    // Back to the password display with both entry fields empty and the users list usable.
    void closePasswordEntry();

    // Control events.
    void mainToolbar1_Action(QAction* item);
    void mainToolbar1_Open();
    void PagePanel1_Change();
    void tmrRefresh_Action();
    void cnvPath_MouseDown();
    void boxUsers_Open();
    void boxUsers_Change();
    bool boxUsers_MouseDown(int x, int y, Qt::MouseButton button);
    bool boxUsers_CellBackgroundPaint(QPainter& g, const QRect& area, int row, int column);
    bool boxUsers_CellTextPaint(QPainter& g, const QRect& area, int row, int column, int x, int y);
    void boxClients_Open();
    void boxPermissions_Open();

    // The audit reader and the reload (src/audit/auditreaderpage.cpp).
    void bindAuditReader();
    void startAuditReader();
    void thrAuditDB_UpdateUI(const QVariantHash& map);
    void thrAuditDB_Finished();
    void tmrReloadADB_Action();
    void refreshADB();
    // Starts a due consolidation on the user-interface thread; false when none was started.
    bool consolidateData();
    // The consolidation (src/audit/consolidationstart.cpp).
    void bindConsolidation();
    void thrConsolidate_UpdateUI(const QVariantHash& map);
    void thrConsolidate_Finished();
    // Handed to every consolidation; tests pause it, append meanwhile or make it fail.
    qmk::ConsolidationHooks consolidationHooks;
    // The reader's work, given its inputs by value; tests put another in its place.
    std::function<void(qmk::Task&, const qmk::AuditRunInput&)> auditReaderWork = qmk::thrAuditDB_Run;

    // The security and auditing switches.
    void setSecurity();
    void setAuditing();
    bool cnvSecurityPower_MouseDown(int x, int y);
    bool Canvas2_MouseDown(int x, int y);
    bool cnvAuditingPower_MouseDown(int x, int y);
    bool Canvas3_MouseDown(int x, int y);

    // Menu commands and their enabling.
    void Event_EnableMenuItems();
    bool _FileShowPasswords_Action();
    bool _FileCloseWindow_Action();
    bool _WindowAuditing_Action();
    bool _WindowMinimize_Action();
    bool _WindowUserPermissions_Action();
    bool _WindowZoom_Action();
    bool _FileSetQuillmarkDataFolder_Action();
    bool _FileChangePassword_Action();
    bool _FileLockdown_Action();
    bool _WindowLockout_Action();

    // Presets, the user context menu and copying one user's settings onto another
    // (src/security/usermenu.cpp).
    void savePreset(const QString& proposedName);
    void loadToPreset(const QString& name);
    // The preset at this index of Libraries.presets onto the permission list, then saved; an index
    // outside the list changes no tick but still saves.
    void applyPreset(qsizetype index);
    void editPreset();
    void copyUserSettings();
    void pasteUserSettings();
    bool _FileSavePreset_Action();
    bool _EditPaste_Action();
    void Bar_Open();
    void Bar_ActionButtonAction();
    void btnPresets_Open();
    void btnPresets_MouseClicked();
    void tmrUserPopup_Action();
    // The permission list's ticks as a preset stores them.
    QString shownPermissionFlags() const;

    // Where a control stands in the content area (for the layout's adjuster and for tests).
    QRect contentRect(const QWidget* control) const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    winMain();
    void createControls();
    void createUserPermissionsPage();
    void createAuditingPage();
    // Shows a switch's value and, while changes are the administrator's, stores it; a write that
    // fails flips the value back and shows that.
    void showSwitchAndSave(bool& value, qmk::PictureCanvas* picture, QLabel* caption, QLabel* status,
                           qmk::SwitchLook (*look)(bool));
    void bindEvents();
    void bindUserAccess();
    void bindUserPasswords();
    void bindUserMenu();
    void AddMenuHandlers();
    void showPage(int page);
    void refuseWhileCompressing();
    bool closeWhenCompressed_ = false;  // a close was asked for while the compression ran

    QWidget* content_ = nullptr;
    qmk::AnchoredLayout* layout_ = nullptr;

    static inline QPointer<winMain> instance_;
};

namespace qmk {

// The left edge that centres a button of buttonWidth in a group at groupLeft of groupWidth: the
// group's left plus half the difference, truncated toward zero.
int centredButtonLeft(int groupLeft, int groupWidth, int buttonWidth);

// The debug report: every user record, the empty element 0 included, joined by two line ends.
QString debugReportText(const QStringList& users);

// The message that refuses a close or a folder change while the audit database is compressed.
QString compressingMessage();

}  // namespace qmk
