// The reader's bookkeeping of files across runs: a file is taken for the one read before only under
// the same raw name, with the same identity and with what was read of it still there; names are
// opened by their bytes; one file is read once, whatever names and links point at it.

#include "reader_fixture.h"
#include "platform/systemerror.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk::test {
namespace {

class FileBooksTest : public AuditFolderTest {
protected:
    // The temporary folder is removed through text paths, which cannot name every child.
    void TearDown() override
    {
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries) {
            const QByteArray native = auditChildNativePath(folder(), e.rawName);
            if (::unlink(native.constData()) != 0)
                ::rmdir(native.constData());
        }
    }

    QString record(int i, const QString& what = QStringLiteral("x")) const
    {
        return QStringLiteral("C%1{==}M{==}2021-03-14 09:%2:00 -- %3{==}u{==}Matter Basic")
            .arg(i)
            .arg(i % 60, 2, 10, QLatin1Char('0'))
            .arg(what);
    }

    // Writes a file by the bytes of its name, in place when it exists (the same inode).
    void writeRaw(const QByteArray& rawName, const QStringList& records) const
    {
        const QByteArray native = auditChildNativePath(folder(), rawName);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << native.constData();
        QFile f;
        ASSERT_TRUE(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        AuditFileWriter writer(f);
        for (const QString& r : records)
            writer.writeRecord(r);
    }

    ino_t inodeOf(const QString& name) const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(name)).constData(), &st) == 0 ? st.st_ino : 0;
    }

    AuditRunInput again(const AuditReaderStatePtr& previous) const
    {
        AuditRunInput in = input(previous);
        in.loadedDB = true;
        return in;
    }

    // A reload from the state held, then checked against a fresh read of the folder.
    AuditReaderStatePtr reloadEqualsFreshRead(const AuditReaderStatePtr& held) const
    {
        const ReaderRun reload = runReader(again(held));
        const ReaderRun fresh = runReader(input());
        EXPECT_TRUE(reload.result && fresh.result);
        if (!reload.result || !fresh.result)
            return held;
        EXPECT_EQ(snapshotRows(*reload.result->state->snapshot), snapshotRows(*fresh.result->state->snapshot));
        EXPECT_EQ(reload.result->state->clients, fresh.result->state->clients);
        return reload.result->state;
    }

    QStringList basics(const AuditReaderStatePtr& state) const
    {
        QStringList out;
        const AuditRecordList& list = state->snapshot->list(AuditKind::Basic);
        for (qsizetype i = 0; i < list.size(); ++i)
            out.push_back(list.text(i));
        return out;
    }
};

// Right after a deletion the file system hands the freed inode to the next new file: the new file
// must not be taken for the deleted one having grown.
TEST_F(FileBooksTest, ANewFileOnTheInodeOfADeletedOneIsReadWholeAndTheDeletedOnesRecordsGo)
{
    writeFile(QStringLiteral("a.adb"), {record(1, QStringLiteral("deleted"))});
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    const ino_t freed = inodeOf(QStringLiteral("a.adb"));

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.adb"))));
    QStringList five;
    for (int i = 2; i <= 6; ++i)
        five.push_back(record(i, QStringLiteral("new")));
    writeFile(QStringLiteral("b.adb"), five);
    writeFile(QStringLiteral("notes.txt"), {});  // what sets off the reload
    // On a file system that keeps birth times the new file differs from the deleted one in it; on one
    // that keeps none only the name and the bytes tell them apart: the book is made to claim the
    // new file's identity outright.
    const AuditReaderStatePtr held = first.result->state;
    auto claiming = std::make_shared<AuditReaderState>(*held);
    auto book = std::make_shared<AuditFileBook>(*claiming->files.at("a.adb"));
    const AuditFolderListing listing = listAuditFolder(folder());
    const auto b = std::find_if(listing.entries.begin(), listing.entries.end(),
                                [](const AuditFolderEntry& e) { return e.rawName == "b.adb"; });
    ASSERT_NE(b, listing.entries.end());
    book->id = {b->device, b->inode, b->bornNs};
    claiming->files.at("a.adb") = book;
    // And under the same name, the deleted file's records stand for a file that has grown.
    auto sameName = std::make_shared<AuditReaderState>(*claiming);
    auto renamed = std::make_shared<AuditFileBook>(*book);
    renamed->rawName = "b.adb";
    sameName->files.clear();
    sameName->files.emplace("b.adb", renamed);
    SCOPED_TRACE(inodeOf(QStringLiteral("b.adb")) == freed ? "inode handed out again" : "another inode");
    for (const AuditReaderStatePtr& from : {held, AuditReaderStatePtr(claiming), AuditReaderStatePtr(sameName)}) {
        const AuditReaderStatePtr after = reloadEqualsFreshRead(from);
        const QStringList texts = basics(after);
        EXPECT_EQ(texts.size(), 5);
        EXPECT_EQ(texts.filter(QStringLiteral("new")).size(), 5);
        EXPECT_TRUE(texts.filter(QStringLiteral("deleted")).isEmpty());
    }
}

// Under one name: a file rewritten in place (same inode, larger or of the same size, within the
// same tick of the file system's clock) or replaced by another is read again whole; one that only
// grew is read on from where the last run stopped, its records kept as they were.
TEST_F(FileBooksTest, ANameRewrittenOrReplacedIsReadWholeAndOneThatGrewIsReadOn)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        bool readOn;
        // The change fell within the tick of the file system's clock in which the file was read: its
        // status is what the book noted (made so here by giving the book the file's new status).
        bool sameTick = false;
    };
    const Case cases[] = {
        {"rewritten in place, larger",
         [this] {
             writeRaw("a.adb", {record(10, "other"), record(11, "other"), record(12, "other"),
                                  record(13, "other"), record(14, "other")});
         },
         false},
        {"rewritten in place, the same size",
         [this] { writeRaw("a.adb", {record(1, "X"), record(3, "Y")}); }, false},
        {"rewritten in place, the same size, within the same tick",
         [this] { writeRaw("a.adb", {record(1, "X"), record(3, "Y")}); }, false, true},
        {"rewritten in place keeping its first record, then grown",
         [this] {
             writeRaw("a.adb", {record(1, "x"), record(4, "z"), record(5, "z"), record(6, "z")});
         },
         false},
        {"replaced by a larger file",
         [this] {
             writeFile(QStringLiteral("new"), {record(20, "other"), record(21, "other"), record(22, "other")});
             ASSERT_TRUE(::rename(QFile::encodeName(path(QStringLiteral("new"))).constData(),
                                  QFile::encodeName(path(QStringLiteral("a.adb"))).constData()) == 0);
         },
         false},
        {"grown", [this] { fixtures::appendAuditRecords(path(QStringLiteral("a.adb")), {record(7)}); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw("a.adb", {record(1), record(2)});
        const ReaderRun first = runReader(input());
        ASSERT_TRUE(first.result);
        const std::shared_ptr<const AuditFileBook> before = first.result->state->files.at("a.adb");
        c.change();
        AuditReaderStatePtr held = first.result->state;
        if (c.sameTick) {
            const AuditFolderEntry now = listAuditFolder(folder()).entries.at(0);
            auto book = std::make_shared<AuditFileBook>(*before);
            book->size = now.size;
            book->modifiedNs = now.modifiedNs;
            book->changedNs = now.changedNs;
            auto doctored = std::make_shared<AuditReaderState>(*held);
            doctored->files.at("a.adb") = book;
            held = doctored;
        }
        const AuditReaderStatePtr after = reloadEqualsFreshRead(held);
        const AuditRecordList& kept = after->files.at("a.adb")->records[size_t(AuditKind::Basic)];
        const AuditRecordList& had = before->records[size_t(AuditKind::Basic)];
        // Read on: the records read before are the same bytes, not read again.
        EXPECT_EQ(kept.buffers().front().constData() == had.buffers().front().constData(), c.readOn);
    }
}

TEST_F(FileBooksTest, NamesThatAreNotTextAreListedOnceReadAndNeverTakenForEachOther)
{
    // Byte 0x87 is no UTF-8; its text is the replacement character, which the next name spells out.
    const QByteArray names[] = {"\x87.adb", "\xEF\xBF\xBD.adb", "\xEF\xBB\xBF" "bom.adb", ":colon.adb", "plain.adb"};
    int i = 0;
    for (const QByteArray& name : names)
        writeRaw(name, {record(++i, QString::fromLatin1(name.toHex()))});

    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    const QStringList texts = basics(first.result->state);
    ASSERT_EQ(texts.size(), int(std::size(names)));
    for (const QByteArray& name : names)
        EXPECT_EQ(texts.filter(QString::fromLatin1(name.toHex())).size(), 1) << name.toHex().constData();
    // The reload check compares this count with the folder's: it must find nothing to do.
    EXPECT_EQ(first.result->fileCount, auditFolderChildCount(folder()));

    const ReaderRun second = runReader(again(first.result->state));
    ASSERT_TRUE(second.result);
    EXPECT_FALSE(second.result->fileRead);
    EXPECT_EQ(second.result->state->snapshot, first.result->state->snapshot);
    EXPECT_EQ(second.result->fileCount, auditFolderChildCount(folder()));

    // A name that cannot be read is told once, even though another file shows the same text.
    auto breakOne = [this](AuditRunInput& in) {
        in.threads = 1;
        in.beforeOpen = [this](const QString&) {
            const QByteArray native = auditChildNativePath(folder(), "\x87.adb");
            struct stat st {};
            if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::unlink(native.constData());
                ::mkdir(native.constData(), 0755);
            }
        };
    };
    std::vector<QStringList> told;
    AuditReaderStatePtr held = second.result->state;
    for (int run = 0; run < 2; ++run) {
        ::rmdir(auditChildNativePath(folder(), "\x87.adb").constData());
        writeRaw("\x87.adb", {record(40 + run, QStringLiteral("again"))});
        AuditRunInput in = again(held);
        breakOne(in);
        const ReaderRun r = runReader(in);
        ASSERT_TRUE(r.result);
        told.push_back(r.result->unreadable);
        held = r.result->state;
    }
    EXPECT_EQ(told, (std::vector<QStringList>{{QStringLiteral("\uFFFD.adb (%1)").arg(systemErrorText(EISDIR))}, {}}));
}

TEST_F(FileBooksTest, AFileIsReadOnceWhateverNamesAndLinksPointAtIt)
{
    writeFile(QStringLiteral("a.adb"), {record(1), record(2)});
    writeFile(QStringLiteral("outside"), {record(3, QStringLiteral("outside"))});
    auto hardLink = [this](const char* from, const char* to) {
        ASSERT_EQ(::link(QFile::encodeName(path(QString::fromLatin1(from))).constData(),
                         QFile::encodeName(path(QString::fromLatin1(to))).constData()),
                  0);
    };
    hardLink("a.adb", "c.adb");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a.adb")), path(QStringLiteral("s.adb"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("t.adb"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("x.adb"))));

    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    EXPECT_EQ(basics(first.result->state).size(), 2);
    EXPECT_TRUE(first.result->unreadable.isEmpty());

    // The first name changes: a new one sorts before it, then the old one goes.
    AuditReaderStatePtr held = first.result->state;
    hardLink("a.adb", "0.adb");
    held = reloadEqualsFreshRead(held);
    EXPECT_EQ(basics(held).size(), 2);
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("0.adb"))));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.adb"))));
    held = reloadEqualsFreshRead(held);
    EXPECT_EQ(basics(held).size(), 2);
}

}  // namespace
}  // namespace qmk::test
