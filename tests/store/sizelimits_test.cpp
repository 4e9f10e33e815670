#include "common/test_support.h"
#include "fixtures/datafolder.h"
#include "platform/error.h"
#include "store/libraries.h"
#include "store/settingsfile.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qmk::test;
namespace fx = qmk::fixtures;

namespace {

// What a planter's `truncate -s 50G` leaves: a file of that size that costs no disk.
constexpr qint64 kSparseSize = qint64(50) * 1024 * 1024 * 1024;

void makeSparse(const QString& path)
{
    QFile::remove(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(kSparseSize));
}

// Runs `read` in a child whose address space may grow by no more than 512 MB: 0 when it returned or
// raised one of the program's own errors, another status when it ran out of memory or died.
int runUnderMemoryLimit(const std::function<void()>& read)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                            rlim_t(512) * 1024 * 1024;
        const struct rlimit limit {room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        try {
            read();
        } catch (const qmk::Error&) {
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SizeLimits : public StoreTest {};

// A sparse file far over its limit at each name read whole: named as too large in the window's words,
// never read (the read keeps to a small, fixed memory), and a file that holds a password or the users
// keeps the settings from being written over, as for any that cannot be read.
TEST_F(SizeLimits, AFileOverItsLimitIsNamedAndNotRead)
{
    const QString dat = localFile(".system-stack.dat");
    const QString bak = localFile(".system-stack.dat.bak");
    const QString prefs = localFile(".prefs.txt");
    const QString netreg = localFile(".netreg");
    const QString pointer = Libraries::pointerFilePath();
    fx::DataFolderPlan plan;
    plan.users = {QStringLiteral("Ann")};
    plan.settings = fx::settingsFor(plan.users, {}, 0, QStringLiteral("pw"));
    const QByteArray good = qmk::encodeSettingsFile(*plan.settings);

    enum Told { InSettings, InLocation, NoBackupNote };
    struct Case {
        const char* name;
        QString at;
        Told told;
        std::function<void()> prepare;
        std::function<void()> read;
        QString limit;
    };
    const auto readSettings = [] { Libraries::readSettings(); };
    const Case cases[] = {
        {"the settings file", dat, InSettings, [] {}, readSettings, "256 MB"},
        {"the backup, read for a missing settings file", bak, InSettings, [&] { QFile::remove(dat); }, readSettings,
         "256 MB"},
        {"the backup beside a damaged settings file", bak, NoBackupNote, [&] { fx::writeFile(dat, good.left(20)); },
         readSettings, "256 MB"},
        {"the product's list", prefs, InSettings, [] {}, readSettings, "64 MB"},
        {"the networking file", netreg, InLocation, [] {}, [] { Libraries::readNetworkingInfo(); }, "64 KB"},
        {"the pointer file", pointer, InLocation, [] {}, [] { Libraries::readFilePath(); }, "64 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        QFile::remove(pointer);
        Libraries::restoreInitialValues();
        fx::writeDataFolder(local(), plan);
        fx::writeFile(bak, good);
        c.prepare();
        makeSparse(c.at);
        const QByteArray settingsBefore = c.at == dat ? QByteArray() : fileBytes(dat);

        if (!kAddressSpaceReserved) {
            ASSERT_EQ(runUnderMemoryLimit(c.read), 0) << "the read ran out of memory";
        }

        const QString named = QStringLiteral("\"%1\" is 50 GB, more than the %2 such a file ever holds, so it is "
                                             "not read")
                                  .arg(QDir::toNativeSeparators(c.at), c.limit);
        QString damage;
        try {
            c.read();
        } catch (const qmk::DamagedFileError& e) {
            damage = e.message();
        }
        switch (c.told) {
        case InSettings:
            EXPECT_TRUE(Libraries::settingsProblem.startsWith(named)) << Libraries::settingsProblem.toStdString();
            EXPECT_TRUE(Libraries::settingsNotRead);
            EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
            break;
        case InLocation:
            EXPECT_TRUE(Libraries::locationProblem.startsWith(named)) << Libraries::locationProblem.toStdString();
            break;
        case NoBackupNote:
            EXPECT_TRUE(damage.contains(QDir::toNativeSeparators(dat))) << damage.toStdString();
            EXPECT_FALSE(damage.contains(QStringLiteral("Its backup"))) << damage.toStdString();
            break;
        }
        if (c.at != dat) {
            EXPECT_EQ(fileBytes(dat), settingsBefore);
        }
        EXPECT_EQ(QFileInfo(c.at).size(), kSparseSize);
        QFile::remove(c.at);
    }
}

}  // namespace
