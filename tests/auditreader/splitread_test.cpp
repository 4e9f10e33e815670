// A large file is read in pieces on several threads: whatever the file holds, the run must hand over,
// post and keep exactly what reading it whole on one thread gives.

#include "reader_fixture.h"

#include <QFile>

namespace qmk::test {
namespace {

class SplitReadTest : public AuditFolderTest {
protected:
    // The records of the large file: generated ones, with a client and a matter named again in
    // another letter case far from where they were first named.
    QStringList records(int count, quint64 seed) const
    {
        QStringList out = fixtures::auditRecordsOf([&] {
            fixtures::AuditFolderPlan p;
            p.records = count;
            p.seed = seed;
            p.clients = 30;
            p.matters = 120;
            return p;
        }());
        out[3] = QStringLiteral("Acme Ltd{==}Alpha Deal{==}2021-03-14 09:05:07 -- first{==}u{==}Matter Basic");
        out[count - 5] = QStringLiteral("ACME LTD{==}ALPHA DEAL{==}2021-03-15 09:05:07 -- again{==}u{==}Matter Basic");
        return out;
    }

    void write(const QString& name, const QStringList& texts, const QByteArray& tail = {}) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        AuditFileWriter writer(f);
        for (const QString& t : texts)
            writer.writeRecord(t);
        writer.writeRaw(tail);
    }

    // One run, its files read in pieces of a few records or whole.
    ReaderRun run(bool split, AuditReaderStatePtr previous = {}) const
    {
        AuditRunInput in = input(std::move(previous));
        in.loadedDB = in.previous != nullptr;
        in.threads = 4;
        in.splitBytes = split ? 4096 : 0;
        in.pieceBytes = 2048;
        return runReader(in);
    }
};

// Everything of a run that could tell how its files were read.
QStringList seen(const ReaderRun& run)
{
    QStringList out;
    if (!run.result)
        return {"no hand-over"};
    const AuditReaderState& state = *run.result->state;
    for (const auto& [raw, book] : state.files) {
        out << QStringLiteral("book %1: offset %2 size %3 state %4 fingerprint %5@%6")
                   .arg(book->name)
                   .arg(book->offset)
                   .arg(book->size)
                   .arg(int(book->state))
                   .arg(QString::fromLatin1(book->fingerprint.hash.toHex()))
                   .arg(book->fingerprint.offset);
        for (int k = 0; k < kAuditKindCount; ++k)
            for (qsizetype i = 0; i < book->records[size_t(k)].size(); ++i)
                out << QStringLiteral("%1 %2|%3").arg(k).arg(book->records[size_t(k)].key(i),
                                                            book->records[size_t(k)].text(i));
        out << QStringLiteral("clients ") + book->clients.join(u',');
    }
    out << snapshotRows(*state.snapshot);
    out << QStringLiteral("clients ") + state.clients.join(u',');
    // The posts in order: matters offered, progress through the file, every other key.
    for (const QVariantHash& map : run.maps)
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.key() == auditkeys::boxMattersAddRow) {
                for (const AuditMatterRow& row : it.value().value<AuditMatterRows>())
                    out << QStringLiteral("matter %1 %2 %3").arg(row.matter, row.helpTag, row.client);
            } else if (it.key() != auditkeys::auditRunResult) {
                out << it.key() + u' ' + it.value().toString();
            }
        }
    return out;
}

TEST_F(SplitReadTest, AFileReadInPiecesGivesWhatAWholeReadGives)
{
    const QByteArray undecipherable = auditRecordFrame("!!!not base64!!!");
    const QByteArray badLength = QByteArray(8, char(0xff)) + QByteArray(8, 'x');  // a length of -1
    const QByteArray incomplete = encodeAuditRecord(QStringLiteral("C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Payment"));
    struct Case {
        const char* what;
        QByteArray middle;  // after the first half of the records
        QByteArray tail;    // after the last
    };
    const std::vector<Case> cases = {
        {"whole", {}, {}},
        {"a record that does not decipher in a middle piece", undecipherable, {}},
        {"a bad length in the middle", badLength, {}},
        {"an incomplete tail", {}, incomplete.left(incomplete.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            QFile::remove(e.path);
        // A small file before the large one and one after it naming the same clients and matters, so
        // that names met in pieces and in other files on the same threads are told apart.
        const QStringList texts = records(240, 3);
        write(QStringLiteral("a.adb"), texts.mid(0, 10));
        write(QStringLiteral("big.adb"), texts.mid(0, 120), c.middle);
        write(QStringLiteral("big.adb"), texts.mid(120), c.tail);
        write(QStringLiteral("c.adb"), texts.mid(100, 30));

        const ReaderRun whole = run(false);
        const ReaderRun pieces = run(true);
        ASSERT_TRUE(whole.result && pieces.result);
        EXPECT_EQ(seen(pieces), seen(whole));
    }
}

// A file read in pieces and then grown is read on from its offset, in pieces again.
TEST_F(SplitReadTest, AFileReadInPiecesIsReadOnLikeOneReadWhole)
{
    const QStringList texts = records(400, 5);
    write(QStringLiteral("big.adb"), texts.mid(0, 150));
    const ReaderRun firstWhole = run(false);
    const ReaderRun firstPieces = run(true);
    ASSERT_TRUE(firstWhole.result && firstPieces.result);
    EXPECT_EQ(seen(firstPieces), seen(firstWhole));

    write(QStringLiteral("big.adb"), texts.mid(150));
    const ReaderRun whole = run(false, firstWhole.result->state);
    const ReaderRun pieces = run(true, firstPieces.result->state);
    ASSERT_TRUE(whole.result && pieces.result);
    EXPECT_EQ(seen(pieces), seen(whole));
    EXPECT_EQ(snapshotRows(*pieces.result->state->snapshot), snapshotRows(*run(false).result->state->snapshot));
}

TEST_F(SplitReadTest, ARunStoppedWhileAFileIsReadInPiecesHandsOverNothing)
{
    write(QStringLiteral("big.adb"), records(400, 7));
    AuditRunInput in = input();
    in.splitBytes = 4096;
    in.pieceBytes = 1024;
    const ReaderRun stopped = runReader(in, [](Task& task, const QVariantHash& m) {
        if (m.contains(auditkeys::barFileVisible))
            task.stop();
    });
    EXPECT_TRUE(stopped.killed);
    EXPECT_FALSE(stopped.result);
}

}  // namespace
}  // namespace qmk::test
