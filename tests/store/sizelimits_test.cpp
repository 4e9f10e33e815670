#include "common/test_support.h"
#include "fixtures/datafolder.h"
#include "platform/error.h"
#include "store/libraries.h"
#include "security/textcipher.h"
#include "security/userrecord.h"
#include "store/productprefs.h"
#include "store/settingsfile.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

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

// ".prefs.txt" with `users` on line 7, `clients` on line 12 and `after` following its twelve lines.
QByteArray prefsBytes(const QByteArray& users, const QByteArray& clients, const QByteArray& after = {})
{
    return "1\n2\n3\n4\n5\n6\n" + users + "\n8\n9\n10\n11\n" + clients + '\n' + after;
}

// Product user entries named "U1" to "U<n>".
QByteArray userEntries(qsizetype n)
{
    QByteArray line;
    for (qsizetype i = 1; i <= n; ++i)
        line += (i > 1 ? "-\xe2\x80\xa2-U" : "U") + QByteArray::number(i) + "][T][1";
    return line;
}

// A settings file of the console's layout holding the texts given as they stand, however many entries
// they make: the console's own writer refuses to write more than it reads.
QByteArray settingsBytes(const QByteArray& presets, const QByteArray& users, const QByteArray& versions,
                         const QByteArray& required = "3.5")
{
    auto longRecord = [](const QByteArray& bytes) {
        char length[8];
        qToBigEndian<qint64>(bytes.size(), length);
        return QByteArray(length, 8) + bytes;
    };
    const QByteArray password = qmk::Encrypt(qmk::kSettingsKey, "pw");
    return "\x03" "1.9" + QByteArray(1, char(password.size())) + password + longRecord(presets) +
           longRecord(qmk::Encrypt(qmk::kSettingsKey, users)) + QByteArray(2, '\0') +
           longRecord(qmk::Encrypt(qmk::kSettingsKey, "")) + longRecord(versions) + longRecord(required);
}

// More entries in ".prefs.txt" or the settings than the console is ever read with (a few bytes make
// one, so tens of millions fit in a file within its size limit), or one name of 63 MiB where a name
// stands: the read keeps to a small memory, names the file as too large in the words of a file over
// its size, builds nothing of it and keeps the settings from being written over. A name of the
// product's list can be left out instead: it is read, and the name is held cut short and never stored.
// Files at the limits, or of millions of lines the console does not read, are read within the same
// memory.
TEST_F(SizeLimits, AFileListingMoreThanItIsReadWithIsNamedAndNotBuilt)
{
    const QString prefs = localFile(".prefs.txt");
    const QString dat = localFile(".system-stack.dat");
    const QByteArray ann = "Ann][TK1][150.00";
    const QByteArray presets = "Basic|-|t//\\\\Full|-|t";
    const QByteArray anns = "Ann{==}t{==}-none-{==}{==}{==}";
    const QByteArray good = settingsBytes(presets, anns, "3.5<->3.6");
    // Ann's record, with `n` one-letter names in its list of read-only clients (empty ones side by side
    // would make the settings' record separator).
    auto listing = [](qsizetype n) {
        return "Ann{==}t{==}-none-{==}x" + QByteArray("\\\\//x").repeated(n - 1) + "{==}{==}";
    };
    // A name of `length` characters, and what the product's list is held as when it is too long.
    auto name = [](qsizetype length) { return QByteArray(length, 'n'); };
    const qsizetype huge = 63 * 1024 * 1024;
    const QString cut = QString(qmk::kProductPrefsMaxNameLength, u'n') + u'\u2026';
    const QByteArray most = name(qmk::kSettingsMaxNameLength);
    // Ann's record with `field` (4 to 6, a list) holding the name between two others.
    auto inList = [](int field, const QByteArray& name) {
        QList<QByteArray> fields{"Ann", "t", "-none-", "", "", ""};
        fields[field - 1] = "a\\\\//" + name + "\\\\//b";
        return fields.join("{==}");
    };
    const struct {
        const char* name;
        QString at;
        std::function<QByteArray()> bytes;  // made when its case runs: several are of 63 MiB
        const char* tooMany;                 // nullptr: read, with Ann listed
        QStringList leftOut = {};
        QStringList unrestrictable = {};
    } cases[] = {
        {"20 million empty clients (60 MB)", prefs, [&] { return prefsBytes(ann, QByteArray("!=!").repeated(20'000'000)); },
         "1,000,000 clients"},
        {"2 million users", prefs, [&] { return prefsBytes(userEntries(2'000'000), ""); }, "100,000 users"},
        {"one client past the limit", prefs, [&] { return prefsBytes(ann, QByteArray("!=!").repeated(1'000'000)); },
         "1,000,000 clients"},
        {"one user past the limit", prefs, [&] { return prefsBytes(userEntries(100'001), ""); }, "100,000 users"},
        {"63 MB of line ends after the product's lines", prefs,
         [&] { return prefsBytes(ann, "1>.>C1>.>active>.>Acme>.>USD", QByteArray(63 * 1024 * 1024, '\n')); }, nullptr},
        {"a million empty clients, at the limit", prefs,
         [&] {
             return prefsBytes(ann + "-\xe2\x80\xa2-" + userEntries(99'999), QByteArray("!=!").repeated(999'999));
         },
         nullptr, {}, {QString()}},
        {"a user's name of 63 MiB in the product's list", prefs,
         [&] { return prefsBytes(ann + "-\xe2\x80\xa2-" + name(huge) + "][T][1", ""); }, nullptr, {cut}},
        {"a client's name of 63 MiB in the product's list", prefs,
         [&] { return prefsBytes(ann, "1>.>C1>.>active>.>" + name(huge) + ">.>USD!=!2>.>C2>.>active>.>Acme"); },
         nullptr, {}, {cut}},
        {"names at the limit in the product's list", prefs,
         [&] { return prefsBytes(ann + "-\xe2\x80\xa2-" + most + "][T][1", "1>.>C1>.>active>.>" + most); },
         nullptr},
        {"20 million empty user records in the settings", dat,
         [&] { return settingsBytes(presets, QByteArray("//\\\\").repeated(20'000'000), ""); }, "100,000 user records"},
        {"one user record past the limit", dat,
         [&] { return settingsBytes(presets, QByteArray("//\\\\").repeated(100'000), ""); }, "100,000 user records"},
        {"one preset past the limit", dat, [&] { return settingsBytes(QByteArray("//\\\\").repeated(1'000), anns, ""); },
         "1,000 presets"},
        {"one version past the limit", dat,
         [&] { return settingsBytes(presets, anns, QByteArray("<->").repeated(65'536)); }, "65,536 versions"},
        {"a user's list one name past the limit", dat, [&] { return settingsBytes(presets, listing(1'000'001), ""); },
         "1,000,000 names in one list of a user record"},
        {"a user's list at the limit", dat, [&] { return settingsBytes(presets, listing(1'000'000), ""); }, nullptr},
        {"a user's name of 63 MiB in the settings", dat,
         [&] { return settingsBytes(presets, anns + "//\\\\" + name(huge) + "{==}t{==}-none-{==}{==}{==}", ""); },
         "4,096 characters in one user's name"},
        {"a name of 63 MiB in a user's read-only clients", dat,
         [&] { return settingsBytes(presets, inList(4, name(huge)), ""); },
         "4,096 characters in one name of a list of a user record"},
        {"a name of 63 MiB in a user's disabled clients", dat,
         [&] { return settingsBytes(presets, inList(5, name(huge)), ""); },
         "4,096 characters in one name of a list of a user record"},
        {"a name of 63 MiB in a user's disabled reports", dat,
         [&] { return settingsBytes(presets, inList(6, name(huge)), ""); },
         "4,096 characters in one name of a list of a user record"},
        {"a preset's name of 63 MiB", dat, [&] { return settingsBytes(presets + "//\\\\" + name(huge) + "|-|t", anns, ""); },
         "4,096 characters in one preset's name"},
        {"a version of 63 MiB", dat, [&] { return settingsBytes(presets, anns, "3.5<->" + name(huge)); },
         "4,096 characters in one version"},
        {"a required version of 63 MiB", dat, [&] { return settingsBytes(presets, anns, "3.5", name(huge)); },
         "4,096 characters in one version"},
        {"names at the limit in the settings", dat,
         [&] {
             return settingsBytes(presets + "//\\\\" + most + "|-|t", anns + "//\\\\" + inList(4, most).replace("Ann", most),
                                  "3.5<->" + most, most);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        Libraries::restoreInitialValues();
        QDir().mkpath(local());
        fx::writeFile(prefs, prefsBytes(ann, ""));
        fx::writeFile(dat, good);
        const QByteArray bytes = c.bytes();
        fx::writeFile(c.at, bytes);

        if (!kAddressSpaceReserved) {
            ASSERT_EQ(runUnderMemoryLimit([] { Libraries::readSettings(); }), 0) << "the read ran out of memory";
            ASSERT_EQ(runUnderMemoryLimit([&] { qmk::readProductPrefs(prefs); }), 0) << "the client list ran out of memory";
        }

        Libraries::readSettings();
        if (!c.tooMany) {
            EXPECT_TRUE(Libraries::settingsProblem.isEmpty()) << Libraries::settingsProblem.toStdString();
            EXPECT_EQ(qmk::userName(Libraries::users.value(1)), QStringLiteral("Ann"));
            EXPECT_EQ(Libraries::sysAccess, QStringLiteral("pw"));
            EXPECT_EQ(Libraries::leftOutUsers, c.leftOut);
            EXPECT_EQ(Libraries::unrestrictableClients, c.unrestrictable);
            continue;
        }
        const QString named = QStringLiteral("\"%1\" is too large: it holds more than %2, more than such a file ever "
                                             "holds, so it is not read. No password can be checked until it is read")
                                  .arg(QDir::toNativeSeparators(c.at), QLatin1String(c.tooMany));
        EXPECT_TRUE(Libraries::settingsProblem.startsWith(named)) << Libraries::settingsProblem.left(500).toStdString();
        EXPECT_TRUE(Libraries::settingsNotRead);
        EXPECT_EQ(Libraries::users, QStringList{QString()});
        EXPECT_TRUE(Libraries::sysAccess.isEmpty());
        EXPECT_THROW(Libraries::writeSettings(), qmk::SettingsNotReadError);
        EXPECT_TRUE(fileBytes(c.at) == bytes);
        if (c.at == prefs) {
            const qmk::ProductPrefs list = qmk::readProductPrefs(prefs);
            EXPECT_EQ(list.file.found, qmk::SharedFileRead::Found::TooLarge);
            EXPECT_TRUE(list.clientNames.isEmpty());
        }
    }

    // What the console would not read back it does not write either.
    qmk::SettingsRecords over;
    over.users = QStringList(qmk::kSettingsMaxUsers + 1, QStringLiteral("x"));
    EXPECT_THROW(qmk::encodeSettingsFile(over), qmk::SettingsTooLargeError);
    // A name at the limit wherever a name stands is written and read back; one character more is not
    // written.
    const std::function<void(qmk::SettingsRecords&, const QString&)> places[] = {
        [](qmk::SettingsRecords& r, const QString& n) { r.users = {n + QStringLiteral("{==}t{==}-none-{==}{==}{==}")}; },
        [](qmk::SettingsRecords& r, const QString& n) { r.users = {QStringLiteral("Ann{==}t{==}-none-{==}a\\\\//") + n}; },
        [](qmk::SettingsRecords& r, const QString& n) { r.users = {QStringLiteral("Ann{==}t{==}-none-{==}{==}") + n}; },
        [](qmk::SettingsRecords& r, const QString& n) { r.users = {QStringLiteral("Ann{==}t{==}-none-{==}{==}{==}") + n}; },
        [](qmk::SettingsRecords& r, const QString& n) {
            r.users = {QStringLiteral("Ann{==}t{==}-none-{==}") + QStringLiteral("Smith\\\\//").repeated(1'000) + n};
        },
        [](qmk::SettingsRecords& r, const QString& n) { r.presets = {n + QStringLiteral("|-|t")}; },
        [](qmk::SettingsRecords& r, const QString& n) { r.availableVersions = {QStringLiteral("3.5"), n}; },
        [](qmk::SettingsRecords& r, const QString& n) { r.requiredVersion = n; },
    };
    for (const auto& place : places) {
        qmk::SettingsRecords r;
        place(r, QString(qmk::kSettingsMaxNameLength, u'n'));
        EXPECT_EQ(qmk::decodeSettingsFile(qmk::encodeSettingsFile(r)), r);
        place(r, QString(qmk::kSettingsMaxNameLength + 1, u'n'));
        EXPECT_THROW(qmk::encodeSettingsFile(r), qmk::SettingsTooLargeError);
    }
}

}  // namespace
