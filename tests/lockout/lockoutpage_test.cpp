#include "common/http_test_server.h"
#include "common/planted.h"
#include "common/prefs_fixture.h"
#include "common/test_support.h"

#include "platform/popupmenu.h"
#include "platform/timer.h"
#include "resources/pictures.h"
#include "platform/picturecanvas.h"
#include "security/lockoutpage.h"
#include "security/versionlist.h"
#include "store/libraries.h"
#include "store/settingsfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qmk;
using qmk::test::HttpTestServer;

namespace {

using qmk::test::waitFor;

const QString kChecking = QString::fromUtf8("Checking latest version\u2026");
const QString kAbsent = QStringLiteral("<absent>");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return kAbsent;
    return QString::fromUtf8(f.readAll());
}

QStringList rows(const PopupMenu* pop)
{
    QStringList r;
    for (int i = 0; i < pop->rowCount(); ++i)
        r << pop->rowText(i);
    return r;
}

// The page over a shared data folder of its own, with the version list served from 127.0.0.1.
class LockoutPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Libraries::restoreInitialValues();
        folder = root.path() + "/Quillmark Data";
        ASSERT_TRUE(QDir().mkpath(folder));
        Libraries::prefsFile = folder;
        Libraries::setNetworking = true;
        Libraries::availableVersions = {"3.3", "3.4", "3.5"};
        Libraries::requiredVersion = "3.5";
        server.answer = {200, "3.3\n3.4\n3.5"};
    }
    void TearDown() override
    {
        page.reset();
        Libraries::restoreInitialValues();
    }

    LockoutPage* make()
    {
        page = std::make_unique<LockoutPage>();
        page->siteUrl = server.baseUrl();
        page->userChanged = [this] { return userChanged; };
        page->resize(671, 532);
        page->show();
        return page.get();
    }
    LockoutPage* open()
    {
        make();
        page->windowOpened();
        return page.get();
    }

    QString lockPath() const { return folder + "/.lo.dat"; }
    QString lockFile() const { return readFile(lockPath()); }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5)); }
    bool requestDone() { return waitFor([&] { return !page->versionRequest->isRunning(); }); }
    // Lets the pending write happen now instead of three seconds later.
    void fireWriteTimer()
    {
        ASSERT_TRUE(page->tmrSetLockoutFile->isRunning());
        page->tmrSetLockoutFile->setPeriod(1);
        ASSERT_TRUE(waitFor([&] { return !page->tmrSetLockoutFile->isRunning(); }));
        page->tmrSetLockoutFile->setPeriod(3000);
    }
    bool writeDue() const { return page->doUpdateLockFile || page->tmrSetLockoutFile->isRunning(); }

    QTemporaryDir root;
    QString folder;
    HttpTestServer server;
    std::unique_ptr<LockoutPage> page;
    bool userChanged = true;
};

// The version label's text fits its designed box on one line, whatever it says.
void expectVersionTextFits(const QLabel* label)
{
    EXPECT_EQ(label->geometry(), QRect(425, 329, 151, 20).translated(1, -31));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
        << label->text().toStdString() << " at " << label->font().pixelSize() << " px";
}

// The three states of the page, as the administrator sees them.
enum class Shown { Off, All, Version };

void expectShown(const LockoutPage* p, Shown state, bool designed = false)
{
    const bool on = state != Shown::Off;
    const bool byVersion = state == Shown::Version;
    EXPECT_EQ(p->lockout, on);
    EXPECT_EQ(p->lblLockout->text(), on ? "Lockout Enabled" : "Lockout Disabled");
    EXPECT_EQ(p->lblLockout->palette().color(QPalette::WindowText), on ? QColor(0x00, 0x8A, 0xFF) : QColor(0x6D, 0x6C, 0x6D));
    EXPECT_EQ(p->cnvLockout->backdrop(), on ? &poweron : &poweroff);
    EXPECT_EQ(p->cnvLocked->backdrop(), on ? &lockenabledlg : &lockdisabledlg);
    EXPECT_EQ(p->btnLockAll->isEnabled(), on);
    EXPECT_EQ(p->btnLockOld->isEnabled(), on);
    if (on) {
        EXPECT_EQ(p->btnLockAll->isChecked(), !byVersion);
    }
    EXPECT_NE(p->btnLockAll->isChecked(), p->btnLockOld->isChecked());
    EXPECT_EQ(p->lblCurrentVersion->isVisible(), on);
    EXPECT_EQ(p->popRequiredVersion->isEnabled(), byVersion);
    EXPECT_EQ(p->btnCheckVersion->isEnabled(), byVersion);
    // As designed, "Check Again" is shown disabled; once lockout has been set it is shown only with the
    // version lockout it belongs to.
    EXPECT_EQ(p->btnCheckVersion->isVisible(), byVersion || designed);
}

}  // namespace

TEST_F(LockoutPageTest, DesignedPageStaysInPlace)
{
    make();
    struct Control {
        const char* name;
        QRect rect;  // window content coordinates; the page lies at -1, 31
        const char* text;
    };
    const Control controls[] = {
        {"cnvLocked", {7, 77, 256, 256}, nullptr},
        {"Label1", {262, 77, 388, 132}, nullptr},
        {"lblLockout", {416, 226, 189, 32}, "Lockout Disabled"},
        {"cnvLockout", {314, 221, 99, 47}, nullptr},
        {"btnLockAll", {322, 360, 134, 20}, "Lockout All Users"},
        {"btnLockOld", {322, 282, 271, 20}, "Lockout Users Not On Specific Version"},
        {"lblCurrentVersion", {425, 329, 151, 20}, "Checking latest version\u2026"},
        {"Label2", {346, 305, 113, 20}, "Required Version:"},
        {"popRequiredVersion", {461, 306, 115, 20}, nullptr},
        {"btnCheckVersion", {346, 328, 80, 20}, "Check Again"},
    };
    for (const QSize size : {QSize(671, 532), QSize(1200, 900), QSize(669, 389)}) {
        page->resize(size);
        for (const Control& c : controls) {
            SCOPED_TRACE(c.name);
            const QWidget* w = page->findChild<QWidget*>(c.name);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->geometry(), c.rect.translated(1, -31));
            if (!c.text)
                continue;
            if (const auto* label = qobject_cast<const QLabel*>(w))
                EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            else
                EXPECT_EQ(static_cast<const QAbstractButton*>(w)->text(), QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(page->Label1->text(),
              "Use the Lockout feature to prevent users from opening Quillmark. This is useful when deploying an "
              "update to your firm, or when you otherwise do not want users to access the software.\n\nOnce you "
              "enable Lockout, users currently in the system will also be forced to quit immediately.");
    expectShown(page.get(), Shown::Off, true);
    EXPECT_TRUE(page->btnLockOld->isChecked());
    EXPECT_EQ(page->popRequiredVersion->rowCount(), 0);
    EXPECT_FALSE(page->tmrSetLockoutFile->isRunning());
    EXPECT_EQ(page->tmrSetLockoutFile->period(), 3000);

    // Keyboard order across the version lockout and its controls, then the other lockout.
    QStringList tabOrder;
    for (QWidget* w = page->btnLockOld; tabOrder.size() < 5; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w->objectName();
    EXPECT_EQ(tabOrder,
              QStringList({"btnLockOld", "popRequiredVersion", "btnCheckVersion", "btnLockAll", "btnLockOld"}));
}

TEST_F(LockoutPageTest, StateTableAndTheLockFile)
{
    struct Case {
        const char* name;
        std::vector<const char*> clicks;
        Shown shown;
        QString file;
    };
    const Case cases[] = {
        {"switch on", {"cnvLockout"}, Shown::Version, "3.5\n"},
        {"caption on, then all users", {"lblLockout", "btnLockAll"}, Shown::All, "all\n"},
        {"all users, then back to the version", {"cnvLockout", "btnLockAll", "btnLockOld"}, Shown::Version, "3.5\n"},
        {"switch on, caption off", {"cnvLockout", "lblLockout"}, Shown::Off, kAbsent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockPath());
        open();
        ASSERT_TRUE(requestDone());
        for (const char* name : c.clicks)
            click(page->findChild<QWidget*>(name));
        expectShown(page.get(), c.shown);
        EXPECT_EQ(lockFile(), kAbsent);
        fireWriteTimer();
        EXPECT_EQ(lockFile(), c.file);
        EXPECT_FALSE(writeDue());
        ASSERT_TRUE(requestDone());
    }
}

TEST_F(LockoutPageTest, BurstOfChangesGivesOneWriteAfterTheLast)
{
    open();
    click(page->cnvLockout);
    EXPECT_TRUE(page->tmrSetLockoutFile->isRunning());
    QTest::qWait(300);
    const int before = page->tmrSetLockoutFile->remainingTime();
    click(page->btnLockAll);
    EXPECT_GT(page->tmrSetLockoutFile->remainingTime(), before);  // counted afresh from the last change
    click(page->btnLockOld);
    EXPECT_EQ(lockFile(), kAbsent);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.5\n");
    EXPECT_FALSE(writeDue());
    // The file is replaced in one step, through a temporary file that does not stay behind, under the
    // lock every console's settings and lock-file writes take.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".lo.dat", ".system-stack.dat.lock"}));
}

TEST_F(LockoutPageTest, OnAndOffAgainLeavesNoFile)
{
    // Without a file, and with one the page opened on.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        if (existing)
            writeFile(lockPath(), "all\n");
        open();
        if (existing)
            click(page->cnvLockout);  // off
        click(page->cnvLockout);
        click(page->cnvLockout);
        expectShown(page.get(), Shown::Off);
        fireWriteTimer();
        EXPECT_EQ(lockFile(), kAbsent);
        ASSERT_TRUE(requestDone());
    }
}

TEST_F(LockoutPageTest, CloseWritesThePendingChangeToTheFolderItWasMadeFor)
{
    open();
    click(page->cnvLockout);
    click(page->btnLockAll);
    // The data folder changes before the window closes: the change belongs to the folder it was made on.
    QTemporaryDir other;
    Libraries::prefsFile = other.path();
    page->windowClosed();
    EXPECT_EQ(lockFile(), "all\n");
    EXPECT_FALSE(QFile::exists(other.path() + "/.lo.dat"));
    EXPECT_FALSE(writeDue());

    // Closing without a change leaves the file as it is, even with a version the page never shows.
    Libraries::prefsFile = folder;
    writeFile(lockPath(), "3.4\r\n");
    open();
    page->windowClosed();
    EXPECT_EQ(lockFile(), "3.4\r\n");
}

TEST_F(LockoutPageTest, OpeningShowsTheLockFileAndWritesNothing)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        Shown shown;
    };
    const Case cases[] = {
        {"no file", std::nullopt, Shown::Off},
        {"all", QByteArray("all\n"), Shown::All},
        {"ALL with CRLF and more lines", QByteArray("ALL\r\n3.5\r\n"), Shown::All},
        {"a version the list lacks", QByteArray("3.4.1\n"), Shown::Version},
        {"empty file", QByteArray(), Shown::Version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockPath());
        if (c.file)
            writeFile(lockPath(), *c.file);
        const qsizetype requestsBefore = server.requests.size();
        Libraries::availableVersions = {"3.3", "3.4", "3.5"};
        open();
        expectShown(page.get(), c.shown, !c.file);
        EXPECT_EQ(page->popRequiredVersion->text(), "3.5");
        EXPECT_FALSE(writeDue());
        // The list is fetched only for a lockout that is on.
        ASSERT_TRUE(requestDone());
        EXPECT_EQ(server.requests.size() - requestsBefore, c.file ? 1 : 0);
        EXPECT_EQ(page->lblCurrentVersion->text(), c.file ? "Latest version is 3.5" : kChecking);
        // Neither the filling nor the refill after the fetch is a choice of the administrator.
        EXPECT_FALSE(writeDue());
        EXPECT_EQ(Libraries::requiredVersion, "3.5");
        EXPECT_EQ(readFile(lockPath()), c.file ? QString::fromUtf8(*c.file) : kAbsent);
    }

    // The version in the file is not read back: the next write holds the stored required version.
    writeFile(lockPath(), "3.4\n");
    open();
    ASSERT_TRUE(requestDone());
    click(page->btnLockAll);
    click(page->btnLockOld);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.5\n");
}

// Whatever stands at the lock file's name instead of a file is told, naming it, and not read: a link is
// not followed, a pipe not waited on (the page's opening and Refresh would hang on it), and nothing
// goes to the error dialog. The page shows Lockout off and writes nothing; switching it on puts a lock
// file in its place, and the file a link led to is left as it was.
TEST_F(LockoutPageTest, WhatIsNotALockFileIsToldAndSwitchingOnReplacesIt)
{
    for (const test::Planted& p : test::kPlantedKinds) {
        SCOPED_TRACE(p.what);
        QTemporaryDir outside;
        const QString privateFile = outside.filePath("private");
        const QString madeAt = outside.filePath("made");
        writeFile(privateFile, "all\n");
        ASSERT_EQ(::chmod(QFile::encodeName(privateFile).constData(), 0600), 0);
        p.plant(lockPath(), privateFile, madeAt);
        test::PipeWatch watch(lockPath());
        test::fakeDialogs().messages.clear();

        open();
        page->showLockFile();  // Refresh
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::takeUnhandledErrors().isEmpty());
        const QString told = QStringLiteral("\"%1\" is %2, not a lock file, so it is not read and Lockout is shown as off.")
                                 .arg(lockPath(), p.told(privateFile, madeAt));
        ASSERT_EQ(test::fakeDialogs().messages.size(), 2);
        for (const QString& message : test::fakeDialogs().messages)
            EXPECT_TRUE(message.startsWith(told)) << message.toStdString();
        expectShown(page.get(), Shown::Off, true);
        EXPECT_FALSE(writeDue());
        ASSERT_TRUE(requestDone());

        // A rename does not replace a folder: that one is removed first, as the message asks.
        if (QFileInfo(lockPath()).isDir()) {
            ASSERT_TRUE(QDir().rmdir(lockPath()));
        }
        click(page->cnvLockout);
        fireWriteTimer();
        EXPECT_FALSE(QFileInfo(lockPath()).isSymLink());
        EXPECT_EQ(lockFile(), "3.5\n");
        EXPECT_EQ(readFile(privateFile), "all\n");
        EXPECT_FALSE(QFileInfo::exists(madeAt));
        EXPECT_EQ(watch.readersSeen(), 0);
        page.reset();
        ASSERT_TRUE(QFile::remove(lockPath()));
    }
}

// A change that cannot reach the lock file must not show as made: users are locked out, or not, by
// the file alone. The page goes back to what the file holds, and says the change was undone.
TEST_F(LockoutPageTest, AChangeTheLockFileCannotTakeIsUndoneOnThePage)
{
    // A read-only folder does not stop a test run as root: a full disk, or a folder in the way of the
    // lock file's removal, does.
    enum Block { Write, Removal };
    struct Case {
        const char* name;
        std::optional<QByteArray> file;  // at window open
        std::vector<const char*> clicks;
        int listIndex;  // a version chosen after the clicks, -1 for none
        Block block;
        Shown shown;
        QString version;
    };
    const Case cases[] = {
        {"switched on", std::nullopt, {"cnvLockout"}, -1, Write, Shown::Off, "3.5"},
        {"switched on, for every user", std::nullopt, {"lblLockout", "btnLockAll"}, -1, Write, Shown::Off, "3.5"},
        {"switched on, another version chosen", std::nullopt, {"cnvLockout"}, 1, Write, Shown::Off, "3.5"},
        {"switched off", QByteArray("3.5\n"), {"cnvLockout"}, -1, Removal, Shown::Version, "3.5"},
        {"switched off from every user", QByteArray("all\n"), {"lblLockout"}, -1, Removal, Shown::All, "3.5"},
        {"another version chosen", QByteArray("3.5\n"), {}, 0, Write, Shown::Version, "3.5"},
        {"every user instead of a version", QByteArray("3.5\n"), {"btnLockAll"}, -1, Write, Shown::Version, "3.5"},
        {"a version instead of every user", QByteArray("all\n"), {"btnLockOld"}, -1, Write, Shown::All, "3.5"},
        // The file's version is what users are held to, whatever the settings said.
        {"every user, over a version the page did not show", QByteArray("3.4\n"), {"btnLockAll"}, -1, Write,
         Shown::Version, "3.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(lockPath()).removeRecursively();
        QFile::remove(lockPath());
        Libraries::requiredVersion = "3.5";
        // Each case starts from settings that name the version the page holds.
        if (QFile::exists(folder + "/.system-stack.dat"))
            Libraries::writeSettings();
        if (c.file)
            writeFile(lockPath(), *c.file);
        open();
        ASSERT_TRUE(requestDone());
        for (const char* name : c.clicks)
            click(page->findChild<QWidget*>(name));
        if (c.listIndex >= 0)
            page->popRequiredVersion->setListIndex(c.listIndex);
        std::optional<qmk::test::FileSizeLimit> full;
        if (c.block == Write) {
            full.emplace(0);
        } else {
            ASSERT_TRUE(QFile::remove(lockPath()));
            ASSERT_TRUE(QDir().mkpath(lockPath() + "/held"));
        }
        fireWriteTimer();
        full.reset();

        const QList<ErrorReport> errors = qmk::test::takeUnhandledErrors();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].typeName, "SettingsNotSavedError");
        EXPECT_TRUE(errors[0].message.startsWith("The change was not saved, so it has been undone: "))
            << errors[0].message.toStdString();
        expectShown(page.get(), c.shown);
        EXPECT_EQ(Libraries::requiredVersion, c.version);
        if (c.shown == Shown::Version) {
            EXPECT_EQ(page->popRequiredVersion->text(), c.version);
        }
        EXPECT_EQ(QFileInfo::exists(lockPath()), c.file.has_value());
        if (c.file && c.block == Write) {
            EXPECT_EQ(lockFile(), QString::fromUtf8(*c.file));
        }
        // A version chosen is stored at once; once its lock file write failed, the settings name the
        // version the page went back to, as the lock file does. A full disk refuses that write too: the
        // next settings write stores it.
        const QString settings = folder + "/.system-stack.dat";
        if (c.block == Removal && (c.listIndex >= 0 || QFile::exists(settings))) {
            EXPECT_EQ(decodeSettingsFile(qmk::test::fileBytes(settings)).requiredVersion, c.version);
        }
        // Nothing is left due: closing the window does not try again behind the page's back.
        EXPECT_FALSE(writeDue());
        ASSERT_TRUE(requestDone());
    }

    // Once the file can go, switching off removes it.
    ASSERT_TRUE(QDir(lockPath()).removeRecursively());
    writeFile(lockPath(), "3.5\n");
    page->showLockFile();
    click(page->cnvLockout);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), kAbsent);
    EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
}

// The product reads the file's first line, so a version that would read back as another, or as
// "all", must not reach it: the error is reported and the page goes back to the file.
TEST_F(LockoutPageTest, RequiredVersionTheLockFileCannotHoldIsReportedAndUndone)
{
    for (const QString& version : {QStringLiteral("3.5\nall"), QStringLiteral("3.5\r"), QStringLiteral("ALL"),
                                   QStringLiteral("\uFEFFall")}) {
        SCOPED_TRACE(version.toStdString());
        QFile::remove(lockPath());
        Libraries::requiredVersion = version;
        open();
        ASSERT_TRUE(requestDone());
        click(page->cnvLockout);
        fireWriteTimer();
        const QList<ErrorReport> errors = qmk::test::takeUnhandledErrors();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].typeName, "SettingsNotSavedError");
        EXPECT_TRUE(errors[0].message.contains("choose another version")) << errors[0].message.toStdString();
        EXPECT_EQ(lockFile(), kAbsent);
        expectShown(page.get(), Shown::Off);
        EXPECT_FALSE(writeDue());

        // Locking every user out needs no version.
        click(page->cnvLockout);
        click(page->btnLockAll);
        fireWriteTimer();
        EXPECT_EQ(lockFile(), "all\n");
        EXPECT_FALSE(writeDue());
    }
}

TEST_F(LockoutPageTest, ChoosingTheRequiredVersion)
{
    open();
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(rows(page->popRequiredVersion), QStringList({"3.3", "3.4", "3.5", "-", "Latest"}));
    click(page->cnvLockout);
    fireWriteTimer();

    page->popRequiredVersion->setListIndex(4);
    EXPECT_EQ(Libraries::requiredVersion, "Latest");
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "Latest\n");

    page->popRequiredVersion->setListIndex(1);
    EXPECT_EQ(Libraries::requiredVersion, "3.4");
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.4\n");

    // While the window fills its controls, nothing the page shows is taken as a choice.
    userChanged = false;
    page->popRequiredVersion->setListIndex(0);
    click(page->cnvLockout);
    EXPECT_EQ(Libraries::requiredVersion, "3.4");
    EXPECT_FALSE(writeDue());
    expectShown(page.get(), Shown::Off);
}

TEST_F(LockoutPageTest, PopUpShowsTheStoredChoiceWhateverTheList)
{
    struct Case {
        const char* name;
        QString required;
        QStringList rows;
        QString shown;
    };
    // With none chosen yet, the first version is shown rather than a blank.
    const Case cases[] = {
        {"in the list, other case", "3.5B", {"3.4", "3.5b", "-", "Latest"}, "3.5b"},
        {"latest", "LATEST", {"3.4", "3.5b", "-", "Latest"}, "Latest"},
        {"not in the list", "3.6", {"3.4", "3.5b", "3.6", "-", "Latest"}, "3.6"},
        {"none chosen yet", "", {"3.4", "3.5b", "-", "Latest"}, "3.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Libraries::requiredVersion = c.required;
        Libraries::availableVersions = {"3.4", "3.5b"};
        open();
        EXPECT_EQ(rows(page->popRequiredVersion), c.rows);
        EXPECT_EQ(page->popRequiredVersion->text(), c.shown);
        EXPECT_EQ(Libraries::requiredVersion, c.required);
        EXPECT_FALSE(writeDue());
    }

    // With none chosen, switching lockout on makes the version shown the required one: an empty line
    // would keep out every version and name none.
    click(page->cnvLockout);
    EXPECT_EQ(Libraries::requiredVersion, "3.4");
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.4\n");
}

TEST_F(LockoutPageTest, WithoutAVersionListTheLockFileNamesLatestNotAnEmptyLine)
{
    // A data folder's first run has no stored version list, and the site may not answer.
    Libraries::availableVersions.clear();
    Libraries::requiredVersion.clear();
    server.answer = {200, ""};
    open();
    EXPECT_EQ(rows(page->popRequiredVersion), QStringList({"-", "Latest"}));
    EXPECT_EQ(page->popRequiredVersion->text(), "Latest");
    EXPECT_EQ(Libraries::requiredVersion, "");

    click(page->cnvLockout);
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(page->lblCurrentVersion->text(), "Could not get latest version");
    EXPECT_EQ(Libraries::requiredVersion, "Latest");
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "Latest\n");
}

TEST_F(LockoutPageTest, AVersionFromTheSiteIsShownAsWritten)
{
    // The label must not take what the site sends for markup and drop it.
    server.answer = {200, "3.5\n3.6 <b>beta</b>"};
    writeFile(lockPath(), "3.5\n");
    open();
    ASSERT_TRUE(requestDone());
    const QLabel* label = page->lblCurrentVersion;
    EXPECT_EQ(label->text(), "Latest version is 3.6 <b>beta</b>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(LockoutPageTest, NewListLackingTheStoredVersionKeepsIt)
{
    Libraries::requiredVersion = "3.6";
    writeFile(lockPath(), "3.6\n");
    server.answer = {200, "3.3\n3.4"};
    open();
    ASSERT_TRUE(requestDone());
    click(page->btnCheckVersion);  // a fetch the administrator asked for is no choice either
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(Libraries::availableVersions, QStringList({"3.3", "3.4"}));
    EXPECT_EQ(Libraries::requiredVersion, "3.6");
    EXPECT_EQ(rows(page->popRequiredVersion), QStringList({"3.3", "3.4", "3.6", "-", "Latest"}));
    EXPECT_EQ(page->popRequiredVersion->text(), "3.6");
    EXPECT_EQ(page->lblCurrentVersion->text(), "Latest version is 3.4");
    EXPECT_FALSE(writeDue());
}

TEST_F(LockoutPageTest, CheckAgainFetchesOneAtATime)
{
    open();
    click(page->cnvLockout);
    ASSERT_TRUE(requestDone());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(page->lblCurrentVersion->text(), "Latest version is 3.5");
    expectVersionTextFits(page->lblCurrentVersion);

    // After a fetch that succeeded, lockout changes fetch nothing more.
    click(page->cnvLockout);
    click(page->cnvLockout);
    click(page->btnLockAll);
    click(page->btnLockOld);
    EXPECT_EQ(server.requests.size(), 1);

    server.answer = {200, "3.5\n3.6", true, true};
    click(page->btnCheckVersion);
    EXPECT_EQ(page->lblCurrentVersion->text(), kChecking);
    click(page->btnCheckVersion);
    ASSERT_TRUE(waitFor([&] { return server.requests.size() >= 2; }));
    QTest::qWait(50);
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_EQ(page->lblCurrentVersion->text(), kChecking);
    server.answerHeld();
    ASSERT_TRUE(requestDone());
    EXPECT_EQ(page->lblCurrentVersion->text(), "Latest version is 3.6");
    EXPECT_EQ(rows(page->popRequiredVersion), QStringList({"3.5", "3.6", "-", "Latest"}));
    EXPECT_EQ(page->popRequiredVersion->text(), "3.5");
}

TEST_F(LockoutPageTest, FailedFetchChangesNothingAndTheChangeIsStillWritten)
{
    struct Case {
        const char* name;
        qmk::test::HttpAnswer answer;
        int timeLimitMs;
    };
    const Case cases[] = {
        {"empty body", {200, ""}, 30000},
        {"not found", {404, "<html>3.5</html>"}, 30000},
        {"oversized", {200, QByteArray("4.0\n").repeated(20000)}, 30000},
        {"unstorable line", {200, "4.0<->4.1"}, 30000},
        {"no answer in time", {200, "4.0", true, true}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockPath());
        server.answer = c.answer;
        make();
        page->versionRequest->timeLimitMs = c.timeLimitMs;
        page->windowOpened();
        click(page->cnvLockout);
        EXPECT_TRUE(writeDue());
        ASSERT_TRUE(requestDone());
        EXPECT_EQ(page->lblCurrentVersion->text(), "Could not get latest version");
        EXPECT_EQ(Libraries::availableVersions, QStringList({"3.3", "3.4", "3.5"}));
        EXPECT_EQ(rows(page->popRequiredVersion), QStringList({"3.3", "3.4", "3.5", "-", "Latest"}));
        fireWriteTimer();
        EXPECT_EQ(lockFile(), "3.5\n");
        // Without a version shown, the next lockout change fetches again.
        const qsizetype before = server.requests.size();
        click(page->btnLockAll);
        EXPECT_TRUE(page->versionRequest->isRunning());
        ASSERT_TRUE(waitFor([&] { return server.requests.size() > before; }));
        page.reset();  // the window goes while its request runs
        server.answerHeld();
    }
}

// An unreachable site is an expected condition: the label tells it, and no error dialog appears.
TEST_F(LockoutPageTest, NoConnectionIsToldOnTheLabelAndTheChangeIsStillWritten)
{
    {
        HttpTestServer gone;
        make();
        page->siteUrl = gone.baseUrl();
    }
    page->windowOpened();
    click(page->cnvLockout);
    ASSERT_TRUE(requestDone());
    EXPECT_TRUE(qmk::test::takeUnhandledErrors().isEmpty());
    EXPECT_EQ(page->lblCurrentVersion->text(), "Could not get latest version");
    expectVersionTextFits(page->lblCurrentVersion);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.5\n");
}

// The product reads the lock file under other accounts: whatever this console's mask, a new one takes
// the permissions of the settings beside it, and a replaced one keeps its own.
TEST_F(LockoutPageTest, TheLockFileKeepsItsPermissionsWhateverTheMask)
{
    writeFile(folder + "/.system-stack.dat", "settings");
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/.system-stack.dat").constData(), 0644), 0);
    const qmk::test::ProcessMask narrow(077);
    open();
    ASSERT_TRUE(requestDone());
    click(page->cnvLockout);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "3.5\n");
    EXPECT_EQ(qmk::test::permissionsOf(lockPath()), 0644);

    ASSERT_EQ(::chmod(QFile::encodeName(lockPath()).constData(), 0664), 0);
    click(page->btnLockAll);
    fireWriteTimer();
    EXPECT_EQ(lockFile(), "all\n");
    EXPECT_EQ(qmk::test::permissionsOf(lockPath()), 0664);
}
