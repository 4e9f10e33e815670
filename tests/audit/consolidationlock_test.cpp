#include "audit/consolidation.h"
#include "audit/consolidationlock.h"
#include "fixtures/auditfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qmk {
namespace {

using namespace std::chrono_literals;

// One machine as the lock sees it: its identity, its present boot and the processes running there.
struct Machine {
    QByteArray id;
    QByteArray boot;
    std::map<qint64, qint64> running;  // process number: start time
};

class FakeHost final : public HostIdentity {
public:
    FakeHost(const Machine& machine, qint64 pid, qint64 started, QString hostName = QStringLiteral("desk"))
        : machine_(machine)
    {
        self_ = {machine.id, machine.boot, pid, started, std::move(hostName)};
    }
    ProcessIdentity self() const override { return self_; }
    ProcessLook lookAt(qint64 pid) const override
    {
        const auto it = machine_.running.find(pid);
        return it == machine_.running.end() ? ProcessLook{} : ProcessLook{true, it->second};
    }
    qint64 bootStarted() const override { return std::time(nullptr) - 120; }

    ProcessIdentity self_;

private:
    const Machine& machine_;
};

class ConsolidationLockTest : public ::testing::Test {
protected:
    QString folder() const { return dir_.path(); }
    QString lockPath() const { return folder() + "/" + kConsolidationLockName; }

    // The lock's owner text without the line that tells since when it is held: the rest names its holder.
    QByteArray lockText() const
    {
        QFile f(lockPath());
        QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (const qsizetype at = text.indexOf("\nsince "); at >= 0)
            text.remove(at, text.indexOf('\n', at + 1) - at);
        return text;
    }

    void age(qint64 seconds) const
    {
        const time_t at = std::time(nullptr) - seconds;
        const timeval times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(lockPath()).constData(), times), 0);
    }

    qint64 ageOfLock() const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(lockPath()).constData(), &st) == 0 ? std::time(nullptr) - st.st_mtime : -1;
    }

    QStringList leftovers() const
    {
        QStringList left = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeAll(kConsolidationLockName);
        return left;
    }

    QTemporaryDir dir_;
    Machine a_{"machine-a", "boot-2", {}};
    Machine b_{"machine-b", "boot-1", {}};
};

// Every console here is called "desk": the host name tells nothing of who holds the lock.
TEST_F(ConsolidationLockTest, ALockIsTakenOnlyFromAHolderThatIsProvablyGone)
{
    struct Case {
        const char* what;
        Machine* machine;
        QByteArray boot;        // the holder's boot; empty for its machine's present one
        qint64 startedNow;      // the start time of the holder's number now; 0: no such process runs
        qint64 untouchedSeconds;
        bool taken;
    };
    const Case cases[] = {
        {"alive on this machine", &a_, {}, 50, 0, false},
        {"alive on another machine of the same name", &b_, {}, 50, 0, false},
        {"on another machine, refreshed a while ago", &b_, {}, 50, kConsolidationLockStaleSeconds - 60, false},
        {"on another machine, silent far longer than it refreshes", &b_, {}, 50, kConsolidationLockStaleSeconds + 60, true},
        {"its process gone", &a_, {}, 0, 0, true},
        {"its number taken by a later process", &a_, {}, 77, 0, true},
        {"from an earlier boot of this machine", &a_, "boot-1", 50, 180, true},
        {"on a clone of this machine, alive", &a_, "boot-1", 50, 0, false},
        {"alive here but hung", &a_, {}, 50, kConsolidationLockStaleSeconds + 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a_.running = {{200, 7}};
        b_.running = {{100, 50}};
        Machine holderMachine = *c.machine;
        if (!c.boot.isEmpty())
            holderMachine.boot = c.boot;
        FakeHost holderHost(holderMachine, 100, 50);
        FakeHost here(a_, 200, 7);
        auto holder = std::make_unique<ConsolidationLock>(folder(), holderHost, 1h);
        ASSERT_TRUE(holder->take());
        if (c.machine == &a_ && c.startedNow != 0)
            a_.running[100] = c.startedNow;
        if (c.untouchedSeconds > 0)
            age(c.untouchedSeconds);

        auto mine = std::make_unique<ConsolidationLock>(folder(), here, 1h);
        EXPECT_EQ(mine->take(), c.taken);
        if (c.taken) {
            EXPECT_EQ(lockText(), consolidationLockOwner(here.self()));
        } else {
            // Named by host and since when, in the administrator's words.
            EXPECT_TRUE(mine->holder().startsWith("another console on " + holderHost.self().hostName + " since 20"))
                << mine->holder().toStdString();
            EXPECT_EQ(lockText(), consolidationLockOwner(holderHost.self()));
        }
        // A holder whose lock was taken over leaves the new holder's lock standing when it closes.
        holder.reset();
        EXPECT_EQ(QFile::exists(lockPath()), c.taken);
        mine.reset();
        EXPECT_FALSE(QFile::exists(lockPath()));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

// A console that died between making the lock and writing its owner, or a console of an older kind,
// leaves a lock that tells nothing of a process: it holds only while it is fresh.
TEST_F(ConsolidationLockTest, ALockWithoutAWholeOwnerHoldsOnlyWhileItIsFresh)
{
    FakeHost here(a_, 200, 7);
    for (const QByteArray& text : {QByteArray(), QByteArray("qmk consolidation lock\nhost desk\nmachine machine-a\n"),
                                   QByteArray("desk\n100\n")}) {
        SCOPED_TRACE(text.toStdString());
        {
            QFile f(lockPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
        {
            ConsolidationLock fresh(folder(), here, 1h);
            EXPECT_FALSE(fresh.take());
        }
        EXPECT_EQ(lockText(), text);
        age(kConsolidationLockStaleSeconds + 60);
        ConsolidationLock old(folder(), here, 1h);
        EXPECT_TRUE(old.take());
    }
}

// What a console that died while taking the lock left beside it goes with the next holder, once it is
// as old as a stale lock; what a console is taking it with now stays.
TEST_F(ConsolidationLockTest, WhatADeadConsoleLeftWhileTakingTheLockGoesOnceItIsOld)
{
    const QString old = lockPath() + ".owner-1", fresh = lockPath() + ".owner-2";
    for (const QString& path : {old, fresh}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const time_t at = std::time(nullptr) - kConsolidationLockStaleSeconds - 60;
    const timeval times[2] = {{at, 0}, {at, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(old).constData(), times), 0);
    FakeHost here(a_, 200, 7);
    ConsolidationLock lock(folder(), here, 1h);
    ASSERT_TRUE(lock.take());
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
}

// Whatever else stands at the lock's name (a folder, a pipe, a symbolic link, one to nothing) is no
// console's lock: it keeps every run out however old it is, the run says what it is and that it must go,
// and it is left alone, as is whatever a link points at. Nothing is read from it that could hold the run up.
TEST_F(ConsolidationLockTest, SomethingElseAtTheLocksNameIsToldForWhatItIsAndLeftAlone)
{
    QTemporaryDir outside;
    const QString secret = outside.path() + "/private";
    const QString missing = outside.path() + "/missing";
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine alone");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    fixtures::appendAuditRecords(folder() + "/a.adb", {"c{==}m{==}t{==}u{==}Payment"});
    const QByteArray path = QFile::encodeName(lockPath());
    struct Case {
        const char* what;
        std::function<int()> make;
        mode_t kind;
        QString told;
    };
    const Case cases[] = {
        {"a folder", [&] { return ::mkdir(path.constData(), 0755); }, S_IFDIR, "a folder"},
        {"a pipe", [&] { return ::mkfifo(path.constData(), 0644); }, S_IFIFO, "a named pipe"},
        {"a link to a private file", [&] { return ::symlink(QFile::encodeName(secret).constData(), path.constData()); },
         S_IFLNK, "a symbolic link to \"" + secret + "\""},
        {"a link to nothing", [&] { return ::symlink(QFile::encodeName(missing).constData(), path.constData()); },
         S_IFLNK, "a symbolic link to \"" + missing + "\""},
    };
    FakeHost here(a_, 200, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0);
        const time_t old = std::time(nullptr) - kConsolidationLockStaleSeconds - 60;
        const timespec times[2] = {{old, 0}, {old, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);

        ConsolidationLock lock(folder(), here, 1h);
        EXPECT_FALSE(lock.take());
        EXPECT_EQ(lock.obstacle(), c.told);
        EXPECT_TRUE(lock.holder().isEmpty());
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), {});
        EXPECT_FALSE(outcome.lockedByOther);
        EXPECT_TRUE(outcome.date.isEmpty());
        ASSERT_EQ(outcome.problems.size(), 1);
        const QString told = outcome.problems[0];
        EXPECT_TRUE(told.contains(lockPath()) && told.contains(" is " + c.told) && told.contains("must be removed"))
            << told.toStdString();

        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
        ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "mine alone");
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_EQ(leftovers(), QStringList{"a.adb"});
        ASSERT_EQ(c.kind == S_IFDIR ? ::rmdir(path.constData()) : ::unlink(path.constData()), 0);
    }
}

// A holder knows its lease only by refreshes that held: while its lock stood elsewhere its touches
// count for nothing, and one whose last good refresh is older than half the time after which another
// console may take it over holds it no longer, even once the same lock stands at its name again.
// The lock takes the audit files' permissions past the process's mask, as every file of a run does:
// under umask 077 the consoles of other accounts can still read who holds it.
TEST_F(ConsolidationLockTest, TheLockTakesTheAuditFilesModeWhateverTheMask)
{
    FakeHost here(a_, 200, 7);
    a_.running = {{200, 7}};
    const QByteArray audit = QFile::encodeName(folder() + "/ws0001.adb");
    const int fd = ::open(audit.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    const mode_t before = ::umask(077);
    ConsolidationLock lock(folder(), here, 1h);
    const bool taken = lock.take();
    ::umask(before);
    ASSERT_TRUE(taken);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(lockPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The owner file swapped for something else between its write and its link (a link to a private file,
// another's file): no lock is taken, the name the link made goes again, what was planted is left as it
// is, and the refusal is told; the next console takes the lock as usual.
TEST_F(ConsolidationLockTest, AnOwnerFileSwappedBeforeItsLinkIsRefusedAndLeavesNothing)
{
    FakeHost here(a_, 200, 7);
    a_.running = {{200, 7}};
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QByteArray secret = QFile::encodeName(elsewhere.path() + "/private");
    {
        QFile f(QFile::decodeName(secret));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private bytes");
    }
    ASSERT_EQ(::chmod(secret.constData(), 0600), 0);
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a symbolic link" : "another's file");
        ConsolidationLock lock(folder(), here, 1h);
        lock.beforeLink = [&](const QByteArray& ownerPath) {
            ASSERT_EQ(::unlink(ownerPath.constData()), 0);
            ASSERT_EQ(symbolic ? ::symlink(secret.constData(), ownerPath.constData()) : ::link(secret.constData(), ownerPath.constData()), 0);
        };
        EXPECT_FALSE(lock.take());
        EXPECT_TRUE(lock.refusal().contains("was replaced by something else")) << lock.refusal().toStdString();
        struct stat st {};
        EXPECT_NE(::lstat(QFile::encodeName(lockPath()).constData(), &st), 0);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
        ASSERT_EQ(::lstat(secret.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        QFile f(QFile::decodeName(secret));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "private bytes");
    }
    ConsolidationLock next(folder(), here, 1h);
    EXPECT_TRUE(next.take());
}

TEST_F(ConsolidationLockTest, AFailedRefreshCountsAsNone)
{
    FakeHost here(a_, 200, 7);
    ConsolidationLock lock(folder(), here, ConsolidationLeaseTimes{.refreshEvery = 100ms, .staleAfter = 1s});
    ASSERT_TRUE(lock.take());
    QThread::msleep(700);
    EXPECT_TRUE(lock.stillHeld());
    EXPECT_NO_THROW(lock.hold());

    const QByteArray path = QFile::encodeName(lockPath()), aside = path + ".aside";
    ASSERT_EQ(::rename(path.constData(), aside.constData()), 0);
    EXPECT_THROW(lock.hold(), ConsolidationLeaseLost);
    QThread::msleep(700);
    // Put back just after a touch of the file aside, so that the next one is a whole period away.
    const auto touched = [&] {
        struct stat st {};
        ::stat(aside.constData(), &st);
        return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    };
    const qint64 before = touched();
    for (int i = 0; i < 5000 && touched() == before; ++i)
        QThread::usleep(200);
    ASSERT_EQ(::rename(aside.constData(), path.constData()), 0);
    EXPECT_FALSE(lock.stillHeld());
    EXPECT_THROW(lock.hold(), ConsolidationLeaseLost);
}

TEST_F(ConsolidationLockTest, ItsHolderKeepsTouchingItWhileItRuns)
{
    a_.running = {{100, 50}};
    FakeHost holderHost(b_, 100, 50);
    ConsolidationLock holder(folder(), holderHost, 10ms);
    ASSERT_TRUE(holder.take());
    age(kConsolidationLockStaleSeconds + 60);
    for (int i = 0; i < 5000 && ageOfLock() > 60; ++i)
        QThread::msleep(2);
    EXPECT_LT(ageOfLock(), 60);
    FakeHost here(a_, 200, 7);
    ConsolidationLock mine(folder(), here, 1h);
    EXPECT_FALSE(mine.take());
}

// A lock this very process holds is told as this process's, and a lock that names this process but
// that no part of it holds (left by an earlier run of it) is free.
TEST_F(ConsolidationLockTest, ALockOfThisProcessIsToldAsItsOwnAndFreeOnceNothingHoldsIt)
{
    FakeHost here(a_, 200, 7);
    a_.running = {{200, 7}};
    {
        ConsolidationLock first(folder(), here, 1h);
        ASSERT_TRUE(first.take());
        ConsolidationLock second(folder(), here, 1h);
        EXPECT_FALSE(second.take());
        EXPECT_EQ(second.holder(), consolidationLockHolderText(here.self()));
    }
    {
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(consolidationLockOwner(here.self()));
    }
    ConsolidationLock again(folder(), here, 1h);
    EXPECT_TRUE(again.take());
}

}  // namespace
}  // namespace qmk
