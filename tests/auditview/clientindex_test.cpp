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

    // New records merged in among the old ones, as a reload after a grown file has them.
    AuditSnapshot grown;
    const AuditRecordList fresh = listOf(25, 101, 4);  // odd keys, a "no fields" twin included
    grown.list(AuditKind::Slip) = AuditRecordList::mergeCanonical(first.list(AuditKind::Slip), fresh);
    indexAuditClients(grown, first, AuditKind::Slip);
    EXPECT_NE(grown.clientIndex(AuditKind::Slip), first.clientIndex(AuditKind::Slip));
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
