// Records of megabytes, as a change text of a million characters and more makes them, in an audit file
// and in a consolidated file: the lists show them and every record after them, in their file and in
// the files after it, and a compression merges each record once.

#include "reader_fixture.h"

#include "audit/consolidation.h"
#include "audit/recordcount.h"

namespace qmk::test {
namespace {

// About 2 MB stored: the base64 of the enciphered text.
constexpr qsizetype kLongChange = 1'500'000;

QString recordText(const QString& file, int i, const QString& change)
{
    return QStringLiteral("%1 client{==}%1 matter %2{==}2021-03-14 09:%3:00 -- %4{==}u{==}Matter Slip")
        .arg(file)
        .arg(i)
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(change);
}

class LongRecords : public AuditFolderTest {
protected:
    ConsolidationOutcome compress() const
    {
        ConsolidationHooks hooks;
        hooks.today = [] { return QDate(2026, 12, 1); };
        hooks.draw = [] { return 7; };
        hooks.graceMs = 1;
        hooks.tailWaitMs = 10;
        return consolidateAuditFolder(folder(), hooks);
    }
};

// Each expected text shown once and nothing else; `longRows` of them longer than the long change.
::testing::AssertionResult showsEachOnce(const ReaderRun& run, QStringList expected, int longRows)
{
    if (!run.result || !run.result->state)
        return ::testing::AssertionFailure() << "no hand-over";
    QStringList shown;
    const AuditSnapshot& s = *run.result->state->snapshot;
    for (int k = 0; k < kAuditKindCount; ++k) {
        const AuditRecordList& list = s.list(static_cast<AuditKind>(k));
        for (qsizetype i = 0; i < list.size(); ++i)
            shown << list.text(i);
    }
    const auto isLong = [](const QString& row) { return row.size() > kLongChange; };
    const auto longShown = std::count_if(shown.begin(), shown.end(), isLong);
    // The rows are display texts: each names its record by the client and matter its text starts with.
    const auto name = [](const QString& text) { return text.section(QStringLiteral("{==}"), 0, 1); };
    QStringList names;
    for (const QString& row : shown)
        names << name(row);
    QStringList want;
    for (const QString& text : expected)
        want << name(text);
    names.sort();
    want.sort();
    if (names == want && longShown == longRows)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown.size() << " rows (" << longShown << " long) for " << expected.size()
                                         << " records (" << longRows << " long)";
}

// The file with the long records among short ones, read whole and in pieces shorter than a long record,
// and read on from where a read before them ended; beside it an audit file listed after it. A
// compression then merges the audit files' records, each once, and the lists show each record once.
TEST_F(LongRecords, AreShownWithTheRecordsAfterThemAndCompressedOnce)
{
    const QString longChange(kLongChange, u'x');
    struct Layout {
        const char* what;
        QString name;
        bool merged;  // an audit file's records go into the new consolidated file; a consolidated file stays
    };
    const Layout layouts[] = {
        {"in an audit file", QStringLiteral("a.adb"), true},
        {"in a consolidated file", QStringLiteral("2026-11-02 05.adbz"), false},
    };
    struct Read {
        const char* what;
        qint64 splitBytes;
        bool readOn;  // the long records reach the file after a read of its first records
    };
    const Read reads[] = {
        {"read whole", 0, false},
        {"read in pieces", qint64(1) << 20, false},
        {"read on after a first read", 0, true},
    };
    for (const Layout& layout : layouts) {
        for (const Read& read : reads) {
            SCOPED_TRACE(std::string(layout.what) + ", " + read.what);
            QDir(folder()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder()));
            const QStringList before{recordText("L", 0, "first"), recordText("L", 1, "second")};
            const QStringList longAndAfter{recordText("L", 2, longChange), recordText("L", 3, "after the first long one"),
                                           recordText("L", 4, longChange + u'y'), recordText("L", 5, "last")};
            const QStringList other{recordText("Z", 0, "in the file after it"), recordText("Z", 1, "and its second")};
            writeFile(layout.name, before);
            writeFile(QStringLiteral("z.adb"), other);
            AuditRunInput in = input();
            in.splitBytes = read.splitBytes;
            in.pieceBytes = qint64(256) << 10;
            in.threads = 3;
            AuditReaderStatePtr previous;
            if (read.readOn) {
                const ReaderRun first = runReader(in);
                ASSERT_TRUE(first.result && first.result->state);
                EXPECT_TRUE(showsEachOnce(first, before + other, 0));
                previous = first.result->state;
            }
            fixtures::appendAuditRecords(path(layout.name), longAndAfter);
            const QStringList all = before + longAndAfter + other;
            in.previous = previous;
            in.loadedDB = previous != nullptr;
            const ReaderRun shown = runReader(in);
            EXPECT_TRUE(showsEachOnce(shown, all, 2));
            ASSERT_TRUE(shown.result);
            EXPECT_TRUE(shown.result->unreadable.isEmpty()) << shown.result->unreadable.join(u';').toStdString();

            const ConsolidationOutcome outcome = compress();
            EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join(u'\n').toStdString();
            EXPECT_EQ(outcome.recordsMerged, (layout.merged ? before.size() + longAndAfter.size() : 0) + other.size());
            Records expected;
            for (const QString& text : all)
                expected[text.toUtf8()] = 1;
            EXPECT_TRUE(recordsIn(folder()) == expected) << "the folder holds each record once";

            // After the compression, the lists as the reload after it and a fresh read make them.
            in.previous = shown.result->state;
            in.loadedDB = true;
            EXPECT_TRUE(showsEachOnce(runReader(in), all, 2));
            in.previous = {};
            in.loadedDB = false;
            EXPECT_TRUE(showsEachOnce(runReader(in), all, 2));
        }
    }
}

}  // namespace
}  // namespace qmk::test
