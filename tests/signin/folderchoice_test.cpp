#include "signin_fixture.h"

#include "fixtures/datafolder.h"
#include "signin/folderchoice.h"

#include <QLabel>
#include <functional>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace qmk::test {
namespace {

namespace fx = qmk::fixtures;

class FolderChoiceTest : public SignInTest {
protected:
    // A data folder under the test's own preferences folder, holding the product's user list and,
    // when a password is given, a settings file with it.
    QString makeFolder(const QString& relative, const std::optional<QString>& password)
    {
        const QString folder = prefs_.path() + u'/' + relative;
        fx::DataFolderPlan plan;
        plan.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        if (password)
            plan.settings = fx::settingsFor(plan.users, {}, 0, *password);
        fx::writeDataFolder(folder, plan);
        return folder;
    }
};

const QString kRefusal = QStringLiteral("Invalid Database Selection\n\nPlease select a 'Quillmark Data' folder");

TEST_F(FolderChoiceTest, OnlyAFolderNamedQuillmarkDataIsTakenInAnyLetterCase)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"Quillmark Data", true},        {"quillmark data", true},    {"QUILLMARK DATA", true},
        {"Quillmark Data/", true},       {"Quillmark Data2", false},  {"Quillmark Data old", false},
        {"Quillmark", false},            {"Data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Libraries::restoreInitialValues();
        Libraries::sysAccess = QStringLiteral("old");
        fakeDialogs().beeps = 0;
        fakeDialogs().messages.clear();
        const QString folder = makeFolder(QStringLiteral("share/") + QString::fromUtf8(c.name), QStringLiteral("new"));
        fakeDialogs().folderAnswers.push_back(folder);

        const FolderChoice result = chooseDataFolder(nullptr);
        EXPECT_EQ(fakeDialogs().folderPrompts.last(), "Select Quillmark Data folder");
        EXPECT_EQ(fakeDialogs().folderCaptions.last(), "Select");
        if (c.accepted) {
            EXPECT_EQ(result, FolderChoice::Accepted);
            EXPECT_EQ(Libraries::prefsFile, QDir::cleanPath(folder));
            EXPECT_TRUE(Libraries::setNetworking);
            EXPECT_EQ(Libraries::sysAccess, "new");
            EXPECT_EQ(Libraries::users.size(), 3);
            EXPECT_EQ(fakeDialogs().beeps, 0);
            EXPECT_TRUE(fakeDialogs().messages.isEmpty());
        } else {
            EXPECT_EQ(result, FolderChoice::Refused);
            EXPECT_TRUE(Libraries::prefsFile.isEmpty());
            EXPECT_FALSE(Libraries::setNetworking);
            EXPECT_EQ(Libraries::sysAccess, "old");
            EXPECT_EQ(fakeDialogs().beeps, 1);
            EXPECT_EQ(fakeDialogs().messages, QStringList{kRefusal});
        }
    }
    // The chooser is never shown again by a refusal.
    EXPECT_EQ(fakeDialogs().folderPrompts.size(), std::size(cases));
}

TEST_F(FolderChoiceTest, CancelOrARefusalOnTheSignInWindowChangesNothing)
{
    Libraries::sysAccess = QStringLiteral("old");
    winLogin* w = winLogin::instance();
    const QString pathBefore = w->fldPath->text();
    w->fldLogin->setText(QStringLiteral("typed"));

    w->cnvPath_MouseDown();  // cancelled
    fakeDialogs().folderAnswers.push_back(makeFolder(QStringLiteral("Elsewhere"), QStringLiteral("x")));
    w->cnvPath_MouseDown();  // refused

    EXPECT_EQ(fakeDialogs().folderPrompts.size(), 2);
    EXPECT_EQ(fakeDialogs().beeps, 1);
    EXPECT_FALSE(Libraries::changedDB);
    EXPECT_FALSE(Libraries::setNetworking);
    EXPECT_EQ(Libraries::sysAccess, "old");
    EXPECT_EQ(w->fldPath->text(), pathBefore);
    EXPECT_EQ(w->fldLogin->text(), "typed");
}

TEST_F(FolderChoiceTest, TheSignInWindowSetsItselfUpAgainForTheNewFolder)
{
    const QString withPassword = makeFolder(QStringLiteral("a/Quillmark Data"), QStringLiteral("NewPass"));
    const QString withoutPassword = makeFolder(QStringLiteral("b/quillmark data"), std::nullopt);

    // Set-password page up, new folder has a password: the password typed for the old folder must
    // not replace it, so the log-in page comes up and asks for the new folder's password.
    winLogin* w = winLogin::instance();
    w->show();
    w->fldPassword1->setText(QStringLiteral("mine"));
    w->fldPassword2->setText(QStringLiteral("mine"));
    fakeDialogs().folderAnswers.push_back(withPassword);
    w->cnvPath_MouseDown();
    EXPECT_TRUE(Libraries::changedDB);
    EXPECT_EQ(Libraries::sysAccess, "NewPass");
    EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
    EXPECT_EQ(w->fldPath->text(), QDir::toNativeSeparators(withPassword));
    EXPECT_TRUE(w->fldPassword1->text().isEmpty());
    EXPECT_FALSE(w->btnContinue->isEnabled());
    EXPECT_TRUE(w->fldLogin->text().isEmpty());
    EXPECT_EQ(w->focusWidget(), w->fldLogin);

    // Log-in page up, new folder has no password yet: the set-password page comes up.
    w->fldLogin->setText(QStringLiteral("NewPass"));
    fakeDialogs().folderAnswers.push_back(withoutPassword);
    w->cnvPath_MouseDown();
    EXPECT_TRUE(Libraries::sysAccess.isEmpty());
    EXPECT_EQ(w->PagePanel1->currentIndex(), 0);
    EXPECT_EQ(w->fldPath->text(), QDir::toNativeSeparators(withoutPassword));
    EXPECT_TRUE(w->fldLogin->text().isEmpty());

    // The folder already in use is taken again, and the next sign-in rebuilds the main window.
    Libraries::changedDB = false;
    fakeDialogs().folderAnswers.push_back(withPassword);
    w->cnvPath_MouseDown();
    fakeDialogs().folderAnswers.push_back(withPassword);
    w->cnvPath_MouseDown();
    EXPECT_TRUE(Libraries::changedDB);
    w->fldLogin->setText(QStringLiteral("newpass"));
    w->btnLogin->click();
    EXPECT_EQ(handOvers, std::vector<bool>{true});
    EXPECT_FALSE(Libraries::changedDB);
    // Nothing was written: the pointer file waits for the next settings write.
    EXPECT_FALSE(QFile::exists(Libraries::pointerFilePath()));
}

// Taking the folder would leave the window on the old folder's users with the new folder's
// settings, and an empty password in memory: nothing changes unless the new folder reads.
TEST_F(FolderChoiceTest, ADamagedSettingsFileChangesNothing)
{
    const QString old = makeFolder(QStringLiteral("o/Quillmark Data"), QStringLiteral("old"));
    const QString folder = makeFolder(QStringLiteral("c/Quillmark Data"), std::nullopt);
    fx::writeFile(folder + QStringLiteral("/.system-stack.dat"), QByteArray("\x05\x01", 2));
    Libraries::prefsFile = old;
    Libraries::setNetworking = true;
    Libraries::readSettings();
    winLogin* w = winLogin::instance();
    const QString path = w->fldPath->text();
    const QStringList users = Libraries::users;
    fakeDialogs().folderAnswers.push_back(folder);
    emit w->cnvPath->pressed();

    const QList<ErrorReport> errors = takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].message.contains(QStringLiteral("damaged"))) << errors[0].message.toStdString();
    EXPECT_EQ(Libraries::prefsFile, old);
    EXPECT_EQ(Libraries::sysAccess, "old");
    EXPECT_EQ(Libraries::users, users);
    EXPECT_FALSE(Libraries::settingsNotRead);
    EXPECT_FALSE(Libraries::changedDB);
    EXPECT_EQ(w->fldPath->text(), path);
    EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
    EXPECT_FALSE(QFile::exists(Libraries::pointerFilePath()));
    // The old folder's password still signs in.
    w->fldLogin->setText(QStringLiteral("old"));
    w->btnLogin->click();
    EXPECT_EQ(handOvers, std::vector<bool>{false});
}

// Settings that exist but could not be read hold a password nobody here knows: the window must not
// offer to set a new one, or anyone could sign in to that folder.
TEST_F(FolderChoiceTest, SettingsThatCouldNotBeReadNeverOfferANewPassword)
{
    struct Case {
        const char* what;
        void (*spoil)(const QString& folder);
    };
    const Case cases[] = {
        {"product list cannot be opened",
         [](const QString& folder) {
             QFile::remove(folder + QStringLiteral("/.prefs.txt"));
             QDir().mkpath(folder + QStringLiteral("/.prefs.txt"));
         }},
        {"damaged settings file",
         [](const QString& folder) {
             fx::writeFile(folder + QStringLiteral("/.system-stack.dat"), QByteArray("\x05\x01", 2));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = makeFolder(QStringLiteral("s%1/Quillmark Data").arg(++n), QStringLiteral("theirs"));
        c.spoil(folder);
        auto expectNoWayIn = [&](winLogin* w) {
            EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
            w->fldLogin->setText(QStringLiteral("mine"));
            w->btnLogin->click();
            EXPECT_TRUE(handOvers.empty());
        };

        // Chosen on the sign-in window of a folder that has no password yet. A damaged folder is not
        // taken at all (the window stays on the old folder); an unreadable one is, on the log-in page.
        Libraries::restoreInitialValues();
        winLogin* w = winLogin::instance();
        ASSERT_EQ(w->PagePanel1->currentIndex(), 0);
        fakeDialogs().folderAnswers.push_back(folder);
        emit w->cnvPath->pressed();
        if (takeUnhandledErrors().isEmpty())
            expectNoWayIn(w);
        else
            EXPECT_TRUE(Libraries::prefsFile.isEmpty());
        delete w;

        // Named at start-up: the window opens on it.
        Libraries::restoreInitialValues();
        Libraries::prefsFile = folder;
        Libraries::setNetworking = true;
        try {
            Libraries::readSettings();
        } catch (const Error&) {
        }
        w = winLogin::instance();
        expectNoWayIn(w);
        delete w;
    }
}

// What the read could not take in is told on the window, where the administrator looks before
// signing in; otherwise an unreadable folder is only a password that never matches.
TEST_F(FolderChoiceTest, TheWindowTellsWhatTheReadOfTheFolderLeftOut)
{
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> spoil;
        QString status;
        QStringList details;  // each must be in the page's message; none: no message
        int page;
    };
    const Case cases[] = {
        {"nothing to tell", [](const QString&) {}, QStringLiteral("Be sure the correct data folder is chosen"), {}, 1},
        {"unreadable product list",
         [](const QString& folder) {
             QFile::remove(folder + QStringLiteral("/.prefs.txt"));
             QDir().mkpath(folder + QStringLiteral("/.prefs.txt"));
         },
         QStringLiteral("The settings of this data folder could not be read"),
         {QStringLiteral("/.prefs.txt\" is a folder, not a file"), QStringLiteral("choose another data folder")}, 1},
        {"settings file missing beside its backup",
         [](const QString& folder) {
             QFile::rename(folder + QStringLiteral("/.system-stack.dat"), folder + QStringLiteral("/.system-stack.dat.bak"));
         },
         QStringLiteral("The settings file was missing: its backup \".system-stack.dat.bak\" was read"),
         {QStringLiteral("backup was read")}, 1},
        {"a listed name holding a separator",
         [](const QString& folder) {
             fx::DataFolderPlan plan;
             plan.users = {QStringLiteral("Ann"), QStringLiteral("X//\\\\Y")};
             fx::writeFile(folder + QStringLiteral("/.prefs.txt"), fx::prefsText(plan).toUtf8());
         },
         QStringLiteral("Left out of the users list: \"X//\\\\Y\""), {QStringLiteral("\"X//\\\\Y\"")}, 1},
        {"client names holding a separator",
         [](const QString& folder) {
             fx::DataFolderPlan plan;
             plan.users = {QStringLiteral("Ann")};
             plan.clients = {QStringLiteral("Smith"), QStringLiteral("A{==}B"), QStringLiteral("P\\\\//Q")};
             fx::writeFile(folder + QStringLiteral("/.prefs.txt"), fx::prefsText(plan).toUtf8());
         },
         QStringLiteral("Clients whose access cannot be restricted: \"A{==}B\", \"P\\\\//Q\""),
         {QStringLiteral("no user's access to them can be restricted: \"A{==}B\", \"P\\\\//Q\".")}, 1},
        // Each with its own reason, cut short: a name of the product's list may be of megabytes.
        {"names longer than the settings file holds, beside one holding a separator",
         [](const QString& folder) {
             fx::DataFolderPlan plan;
             plan.users = {QStringLiteral("Ann"), QStringLiteral("X//\\\\Y"), QString(10'000, u'L')};
             plan.clients = {QStringLiteral("Smith"), QString(10'000, u'C')};
             fx::writeFile(folder + QStringLiteral("/.prefs.txt"), fx::prefsText(plan).toUtf8());
         },
         QStringLiteral("Left out of the users list: \"X//\\\\Y\", \"") + QString(200, u'L') + QStringLiteral("\u2026\""),
         {QStringLiteral("(they hold or complete a separator of it), so they get no settings and are left out of the "
                         "users list: \"X//\\\\Y\"."),
          QStringLiteral("These user names are longer than the 4,096 characters the settings file holds for a name, "
                         "so they get no settings and are left out of the users list: \"") +
              QString(200, u'L') + QStringLiteral("\u2026\"."),
          QStringLiteral("These client names are longer than the 4,096 characters the settings file holds for a "
                         "name, so they cannot be stored in a user's settings and no user's access to them can be "
                         "restricted: \"") +
              QString(200, u'C') + QStringLiteral("\u2026\".")},
         1},
        // Told once each, and only the first twenty: the list could hold a million.
        {"many client names holding a separator, and empty ones",
         [](const QString& folder) {
             fx::DataFolderPlan plan;
             plan.users = {QStringLiteral("Ann")};
             plan.clients = QStringList(3, QString()) + fx::numberedNames(QStringLiteral("A{==}"), 25);
             fx::writeFile(folder + QStringLiteral("/.prefs.txt"), fx::prefsText(plan).toUtf8());
         },
         QStringLiteral("Clients whose access cannot be restricted: \"\", \"A{==} 1\", ") +
             QStringLiteral("\"A{==} 2\", \"A{==} 3\", \"A{==} 4\", \"A{==} 5\", \"A{==} 6\", \"A{==} 7\", ") +
             QStringLiteral("\"A{==} 8\", \"A{==} 9\", \"A{==} 10\", \"A{==} 11\", \"A{==} 12\", \"A{==} 13\", ") +
             QStringLiteral("\"A{==} 14\", \"A{==} 15\", \"A{==} 16\", \"A{==} 17\", \"A{==} 18\", \"A{==} 19\" and 6 more"),
         {QStringLiteral("\"A{==} 19\" and 6 more.")}, 1},
        // Nothing could be saved there: the first-run page must not be all the administrator sees.
        {"a data folder that does not exist", [](const QString& folder) { QDir(folder).removeRecursively(); },
         QStringLiteral("The data folder does not exist: choose it with the path bar above"),
         {QStringLiteral("Quillmark Data\" does not exist"), QStringLiteral("click the path bar")}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = makeFolder(QStringLiteral("t%1/Quillmark Data").arg(++n), QStringLiteral("theirs"));
        c.spoil(folder);
        Libraries::restoreInitialValues();
        Libraries::prefsFile = folder;
        Libraries::setNetworking = true;
        Libraries::readSettings();
        winLogin* w = winLogin::instance();
        EXPECT_EQ(w->PagePanel1->currentIndex(), c.page);
        EXPECT_EQ(w->StaticText9->text(), c.status);
        EXPECT_EQ(w->lblProblem->isHidden(), c.details.isEmpty());
        for (const QString& detail : c.details)
            EXPECT_TRUE(w->lblProblem->text().contains(detail)) << w->lblProblem->text().toStdString();
        delete w;
    }

    // The stored password of a folder read from its backup signs in.
    winLogin* w = winLogin::instance();
    Libraries::prefsFile = prefs_.path() + QStringLiteral("/t3/Quillmark Data");
    Libraries::readSettings();
    delete w;
    w = winLogin::instance();
    w->fldLogin->setText(QStringLiteral("theirs"));
    w->btnLogin->click();
    EXPECT_EQ(handOvers, std::vector<bool>{false});
}

}  // namespace
}  // namespace qmk::test
