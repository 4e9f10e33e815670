// The index by client that lets a fill for one client look only at that client's records: the rows
// it gives must be exactly those the fill's own client test would pass, over a reload too.

#include "audit/auditclientindex.h"
#include "audit/auditsnapshot.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>

#include <vector>

using namespace qmk;

namespace {

// A record of the client with the key given; "no fields" has no separator at all.
QString recordOf(const QString& client, int i)
{
    return QStringList{client, QStringLiteral("M%1").arg(i % 3), QStringLiteral("t%1 -- Slip Created").arg(i),
                       QStringLiteral("Ann"), QStringLiteral("Matter Slip")}
        .join(kAuditFieldSeparator);
}

const QStringList kClients = {
    QStringLiteral("Smith"), QStringLiteral("SMITH"), QStringLiteral("A & B"), QStringLiteral("a & b"),
    QStringLiteral("Émile"), QStringLiteral("éMILE"), QStringLiteral("\u212Aelvin"),  // a Kelvin sign
    QStringLiteral("kelvin"), QStringLiteral("\u017Fam"), QStringLiteral("SAM"),      // a long s
    QString(), QStringLiteral("Jones"),
};

AuditRecordList listOf(int records, int firstKey = 0, int step = 1)
{
    AuditRecordList list;
    for (int i = 0; i < records; ++i) {
        const int k = firstKey + i * step;
        list.append(recordOf(kClients[k % kClients.size()], k), QStringLiteral("2024-01-01 %1").arg(k, 6, 10, QLatin1Char('0')));
    }
    list.append(QStringLiteral("no fields"), QStringLiteral("2024-01-01 999999"));
    list.sortCanonically();
    return list;
}

// The rows the fill's own test passes: the record's first field equal to the client, letter case ignored.
std::vector<quint32> scanned(const AuditRecordList& list, const QString& client)
{
    std::vector<quint32> rows;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::optional<AuditFieldViews> fields = splitAuditRecordUtf8(list.textUtf8(i));
        if (fields && textEquals(QString::fromUtf8((*fields)[0]), client))
            rows.push_back(static_cast<quint32>(i));
    }
    return rows;
}

void expectIndexes(const AuditClientIndex& index, const AuditRecordList& list)
{
    for (const QString& client : kClients + QStringList{QStringLiteral("kElViN"), QStringLiteral("nobody")}) {
        SCOPED_TRACE(client.toStdString());
        const std::span<const quint32> rows = index.rowsOf(client);
        EXPECT_EQ(std::vector<quint32>(rows.begin(), rows.end()), scanned(list, client));
    }
}

}  // namespace

TEST(AuditClientIndex, GivesTheRowsOfEachClientLetterCaseIgnored)
{
    const AuditRecordList list = listOf(240);
    const auto index = AuditClientIndex::build(list);
    expectIndexes(*index, list);
    EXPECT_EQ(index->clientCount(), 7) << "one number for each client, however it is written";
}

TEST(AuditClientIndex, AReloadCarriesTheIndexOverOrBuildsItAfresh)
{
    AuditSnapshot first;
    first.list(AuditKind::Slip) = listOf(300, 0, 2);  // even keys
    indexAuditClients(first, AuditSnapshot{}, AuditKind::Slip);
    ASSERT_NE(first.clientIndex(AuditKind::Slip), nullptr);

    // New records merged in among the old ones, as a reload after a grown file has them: the old
    // index grown by the rows the merge tells, and one built afresh, give the same rows.
    AuditSnapshot grown;
    const AuditRecordList fresh = listOf(25, 101, 4);  // odd keys, a "no fields" twin included
    std::vector<qsizetype> placed;
    grown.list(AuditKind::Slip) = AuditRecordList::mergeCanonical(first.list(AuditKind::Slip), fresh, &placed);
    indexAuditClients(grown, first, AuditKind::Slip, &placed);
    EXPECT_NE(grown.clientIndex(AuditKind::Slip), first.clientIndex(AuditKind::Slip));
    expectIndexes(*grown.clientIndex(AuditKind::Slip), grown.list(AuditKind::Slip));
    indexAuditClients(grown, first, AuditKind::Slip);
    expectIndexes(*grown.clientIndex(AuditKind::Slip), grown.list(AuditKind::Slip));

    // The same records again keep the same index; records that fell away make a new one.
    AuditSnapshot same;
    same.list(AuditKind::Slip) = grown.list(AuditKind::Slip);
    indexAuditClients(same, grown, AuditKind::Slip);
    EXPECT_EQ(same.clientIndex(AuditKind::Slip), grown.clientIndex(AuditKind::Slip));

    AuditSnapshot shrunk;
    shrunk.list(AuditKind::Slip) = listOf(280, 0, 2);
    shrunk.list(AuditKind::Slip) = AuditRecordList::mergeCanonical(shrunk.list(AuditKind::Slip), listOf(60, 1001, 2));
    indexAuditClients(shrunk, grown, AuditKind::Slip);
    EXPECT_NE(shrunk.clientIndex(AuditKind::Slip), grown.clientIndex(AuditKind::Slip));
    expectIndexes(*shrunk.clientIndex(AuditKind::Slip), shrunk.list(AuditKind::Slip));

    // The client changes are never looked up by client.
    indexAuditClients(shrunk, grown, AuditKind::Client);
    EXPECT_EQ(shrunk.clientIndex(AuditKind::Client), nullptr);
}

TEST(AuditClientIndex, AGrownIndexEqualsAFreshOne)
{
    // Old records of a few clients; new ones before, among and after them, of clients old and new,
    // with and without fields. Each grown index, and one grown again from it, must give the rows a
    // scan of the merged list gives.
    const struct {
        const char* name;
        int oldRecords, oldFirst, oldStep;
        int newRecords, newFirst, newStep;
    } cases[] = {
        {"among", 200, 0, 3, 40, 1, 5},
        {"all before", 100, 500, 1, 30, 0, 2},
        {"all after", 100, 0, 1, 30, 1000, 1},
        {"one", 150, 0, 2, 1, 77, 1},
        {"more new than old", 10, 0, 7, 300, 3, 1},
        {"only the client-less", 50, 0, 1, 0, 0, 1},
    };
    const QStringList newcomers = {QStringLiteral("Newcomer"), QStringLiteral("NEWCOMER"), QStringLiteral("Zed")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditSnapshot first;
        // Only the clients of even keys among the old records: the new ones bring the others.
        first.list(AuditKind::Slip) = listOf(c.oldRecords, c.oldFirst, c.oldStep * 2);
        indexAuditClients(first, AuditSnapshot{}, AuditKind::Slip);

        AuditRecordList fresh = listOf(c.newRecords, c.newFirst, c.newStep);
        for (int i = 0; i < c.newRecords; i += 7)
            fresh = AuditRecordList::mergeCanonical(fresh, [&] {
                AuditRecordList one;
                one.append(recordOf(newcomers[i % newcomers.size()], i),
                           QStringLiteral("2024-01-01 %1").arg(i * 13, 6, 10, QLatin1Char('0')));
                return one;
            }());
        std::vector<qsizetype> placed;
        AuditSnapshot grown;
        grown.list(AuditKind::Slip) = AuditRecordList::mergeCanonical(first.list(AuditKind::Slip), fresh, &placed);
        indexAuditClients(grown, first, AuditKind::Slip, &placed);
        const AuditClientIndex& index = *grown.clientIndex(AuditKind::Slip);
        expectIndexes(index, grown.list(AuditKind::Slip));
        for (const QString& client : newcomers)
            EXPECT_EQ(std::vector<quint32>(index.rowsOf(client).begin(), index.rowsOf(client).end()),
                      scanned(grown.list(AuditKind::Slip), client));
        EXPECT_EQ(index.clientCount(), AuditClientIndex::build(grown.list(AuditKind::Slip))->clientCount());

        placed.clear();
        AuditSnapshot again;
        again.list(AuditKind::Slip) =
            AuditRecordList::mergeCanonical(grown.list(AuditKind::Slip), listOf(20, 5000, 3), &placed);
        indexAuditClients(again, grown, AuditKind::Slip, &placed);
        expectIndexes(*again.clientIndex(AuditKind::Slip), again.list(AuditKind::Slip));
    }
}
