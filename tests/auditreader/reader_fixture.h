#pragma once

// Runs the audit reader's work on a task and records what it posts, as the page would receive it.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "common/test_support.h"
#include "fixtures/auditfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qmk::test {

struct ReaderRun {
    std::vector<QVariantHash> maps;  // every post, in order
    AuditRunResultPtr result;         // the hand-over, when there was one
    bool finished = false;
    bool killed = false;

    // The keys in posting order.
    QStringList keys() const
    {
        QStringList out;
        for (const QVariantHash& m : maps)
            for (auto it = m.begin(); it != m.end(); ++it)
                out.push_back(it.key());
        return out;
    }
};

// onPost runs on the user-interface thread for every post, after it was recorded.
inline ReaderRun runReader(const AuditRunInput& input,
                           const std::function<void(Task&, const QVariantHash&)>& onPost = {})
{
    ReaderRun run;
    Task task(QStringLiteral("thrAuditDB"));
    task.handlers.Run = [input](Task& t) { thrAuditDB_Run(t, input); };
    task.handlers.UpdateUI = [&](Task& t, const QVariantHash& map) {
        run.maps.push_back(map);
        if (map.contains(auditkeys::auditRunResult))
            run.result = map.value(auditkeys::auditRunResult).value<AuditRunResultPtr>();
        if (onPost)
            onPost(t, map);
    };
    task.handlers.Finished = [&](Task&) { run.finished = true; };
    task.handlers.Killed = [&](Task&) { run.killed = true; };
    task.start();
    EXPECT_TRUE(waitFor([&] { return run.finished || run.killed; }));
    return run;
}

// A data folder with an audit database folder in it.
class AuditFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(folder()));
    }

    QString dataFolder() const { return dir.path(); }
    QString folder() const { return auditFolderIn(dir.path()); }
    QString path(const QString& name) const { return QDir(folder()).filePath(name); }

    void writeFile(const QString& name, const QStringList& records) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        AuditFileWriter writer(f);
        for (const QString& r : records)
            writer.writeRecord(r);
    }

    AuditRunInput input(AuditReaderStatePtr previous = {}) const
    {
        AuditRunInput in;
        in.folder = folder();
        in.previous = std::move(previous);
        in.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        in.now = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
        in.lastConsolidation = QStringLiteral("2026-11-30");
        in.progressIntervalMs = 0;
        return in;
    }

    QTemporaryDir dir;
};

// Every record of every kind, text and key, in order.
inline QStringList snapshotRows(const AuditSnapshot& s)
{
    QStringList rows;
    for (int k = 0; k < kAuditKindCount; ++k) {
        const AuditRecordList& list = s.list(static_cast<AuditKind>(k));
        for (qsizetype i = 0; i < list.size(); ++i)
            rows.push_back(QStringLiteral("%1|%2|%3").arg(k).arg(list.key(i), list.text(i)));
    }
    return rows;
}

// The snapshot the books held would give, gathered afresh: a state's snapshot must always equal it.
inline AuditSnapshot snapshotOfBooks(const AuditReaderState& state)
{
    AuditSnapshot s;
    for (int k = 0; k < kAuditKindCount; ++k) {
        std::vector<const AuditRecordList*> parts;
        for (const auto& [name, book] : state.files)
            parts.push_back(&book->records[size_t(k)]);
        s.list(static_cast<AuditKind>(k)) = AuditRecordList::gatherCanonical(parts);
    }
    return s;
}

}  // namespace qmk::test
