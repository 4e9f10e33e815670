/*
 * Checks the data-folder fixture writer two ways: through writeDataFolder, by reading the client
 * names back out of the written preferences text, and through the command-line tool, by starting
 * it as a process and reading its output with Libraries. In both tests Libraries reads what the
 * writer produced.
 */
#include "fixtures/datafolder.h"
#include "security/userrecord.h"
#include "store_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace qmk::test;
namespace fx = qmk::fixtures;

namespace {

// The client name is field 4 of each record of line 12.
QStringList clientNames(const QString& prefsText)
{
    QStringList names;
    // value(11) is the twelfth line, because the index starts at zero; a shorter text gives an
    // empty line and so one empty name.
    const QString line = prefsText.split(u'\n').value(11);
    for (const QString& record : line.split(QStringLiteral("!=!")))
        names.append(record.split(QStringLiteral(">.>")).value(3));
    return names;
}

class FixtureTool : public StoreTest {};

TEST_F(FixtureTool, PrefsFileListsUsersOnLine7AndClientsOnLine12)
{
    fx::DataFolderPlan plan;
    plan.users = {QStringLiteral("Ann"), QStringLiteral("Zo\u00eb")};
    plan.clients = {QStringLiteral("Smith"), QStringLiteral("Jones")};
    fx::writeDataFolder(local(), plan);
    const QString text = QString::fromUtf8(fileBytes(localFile(".prefs.txt")));
    EXPECT_EQ(clientNames(text), plan.clients);

    Libraries::readSettings();
    // The list opens with an empty placeholder, then one default record for each listed user in
    // plan order, the non-ASCII name included.
    EXPECT_EQ(Libraries::users,
              (QStringList{QString(), qmk::defaultUserRecord("Ann"), qmk::defaultUserRecord("Zo\u00eb")}));
}

TEST_F(FixtureTool, CommandLineWritesAWholeFolder)
{
    const QString tool = qEnvironmentVariable("QMK_TOOLS_DIR") + QStringLiteral("/make_data_folder");
    const QString shared = StoreTest::shared();
    QProcess p;
    p.start(tool, {"--users", "3", "--user", "Ann", "--clients", "5", "--settings", "--access", "10", "--password",
                   "pw", "--netreg", shared, "--line-end", "crlf", local()});
    // The tool is given up to a minute; a failing exit prints its standard error to explain why.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    Libraries::readNetworkingInfo();
    EXPECT_EQ(Libraries::prefsFile, shared);
    Libraries::setNetworking = false;  // the settings are in the local folder
    Libraries::readSettings();
    EXPECT_EQ(Libraries::sysAccess, "pw");
    // The empty placeholder plus four user records, Ann's first.
    ASSERT_EQ(Libraries::users.size(), 1 + 4);
    EXPECT_EQ(qmk::userName(Libraries::users[1]), "Ann");
    qsizetype listed = 0;
    for (const QString& u : Libraries::users.mid(1)) {
        const qmk::UserRecord r = qmk::UserRecord::parse(u);
        listed += r.readOnlyClients.size() + r.disabledClients.size();
    }
    // The --access count of 10 is checked as the sum of read-only and disabled client entries over
    // all user records.
    EXPECT_EQ(listed, 10);
    // The tool wrote CRLF line ends, so the carriage returns are removed before splitting the text
    // into lines.
    EXPECT_EQ(clientNames(QString::fromUtf8(fileBytes(localFile(".prefs.txt"))).remove(u'\r')).size(), 5);
}

}  // namespace
