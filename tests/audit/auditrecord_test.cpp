#include "audit/auditrecord.h"
#include "audit/auditsnapshot.h"

#include <gtest/gtest.h>

namespace qmk {
namespace {

TEST(AuditRecord, FieldsSplitAtTheSeparatorAndFewerThanFiveIsNoRecord) {
    struct Case {
        QString record;
        bool isRecord;
        QString matter;
        QString kind;
    };
    const Case cases[] = {
        {"A{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Matter Basic", true, "M", "Matter Basic"},
        {"A{==}M{==}t{==}u", false, {}, {}},
        {"", false, {}, {}},
        // Fields after the fifth stay in the text only.
        {"A{==}M{==}t{==}u{==}Payment{==}extra", true, "M", "Payment"},
        // A separator inside a field moves the later fields on.
        {"A{==}M{==}t {==} d{==}u{==}Matter Slip", true, "M", "u"},
        {"{==}{==}{==}{==}", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.toStdString());
        const auto fields = splitAuditRecord(c.record);
        ASSERT_EQ(fields.has_value(), c.isRecord);
        if (!fields) continue;
        EXPECT_EQ(fields->matter, c.matter);
        EXPECT_EQ(fields->kind, c.kind);
    }
}

// The UTF-8 split finds "{==}" only whole, wherever a lone "{" or a cut separator stands before it.
TEST(AuditRecord, Utf8SplitFindsOnlyWholeSeparators) {
    struct Case {
        QByteArray record;
        qsizetype first;  // where the first separator stands, or -1
        bool isRecord;
    };
    const Case cases[] = {
        {"A{==}M{==}t{==}u{==}Payment", 1, true},
        {"{A{={==}M{==}t{==}u{==}Payment", 4, true},
        {"{{==}{==}{==}{==}", 1, true},
        {"A{==}M{==}t{==}u{==", 1, false},
        {"A{=", -1, false},
        {"{==", -1, false},
        {"", -1, false},
        {"{==}", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.constData());
        EXPECT_EQ(auditSeparatorIndex(c.record), c.first);
        EXPECT_EQ(splitAuditRecordUtf8(c.record).has_value(), c.isRecord);
    }
    EXPECT_EQ(auditSeparatorIndex("A{==}B{==}", 2), 6);
    EXPECT_EQ(auditSeparatorIndex("A{==}", 9), -1);
}

TEST(AuditRecord, KindsIgnoreLetterCase) {
    EXPECT_EQ(auditKindOf(u"system client"), AuditKind::Client);
    EXPECT_EQ(auditKindOf(u"MATTER BASIC"), AuditKind::Basic);
    EXPECT_EQ(auditKindOf(u"Matter Slip"), AuditKind::Slip);
    EXPECT_EQ(auditKindOf(u"matter invoice"), AuditKind::Invoice);
    EXPECT_EQ(auditKindOf(u"payment"), AuditKind::Payment);
    EXPECT_EQ(auditKindOf(u"Payments"), AuditKind::Other);
}

TEST(AuditRecordList, SortsByKeyKeepingEqualKeysInOrderAndTextsWithTheirKeys) {
    AuditRecordList list;
    list.append(u"c ü", u"2021-03-14 09:00:00");
    list.append(u"a", u"2020-01-01 00:00:00");
    list.append(u"first equal", u"2021-01-01 00:00:00");
    list.append(u"second equal", u"2021-01-01 00:00:00");
    list.append(u"empty key", u"");
    list.sortByKey();
    ASSERT_EQ(list.size(), 5);
    const QString texts[] = {"empty key", "a", "first equal", "second equal", "c ü"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.text(i), texts[i]);
    EXPECT_EQ(list.key(4), "2021-03-14 09:00:00");
}

// Merging each file's sorted records gives what sorting them all together gives, record for record
// and equal records in the order of their runs, also where keys agree in their first 16 bytes (the
// part a merge compares first), are shorter than that, or are the same.
TEST(AuditRecordList, MergedRunsEqualOneSortOfEveryRecord) {
    const char* const keys[] = {"2021-03-14 09:05:07", "2021-03-14 09:05:59", "2021-03-14 09:05", "2021-03-14 09:0",
                                "", "2021-03-14 09:05:07x", "2020-12-31 23:59:59", "\xc3\xbc"};
    const char* const texts[] = {"b", "a", "a", "c ü", ""};
    std::vector<AuditRecordList> runs(7);
    for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t i = 0; i < 40; ++i) {
            const size_t n = r * 40 + i;
            runs[r].appendUtf8(texts[(n * 7 + r) % std::size(texts)], keys[(n * 5 + i) % std::size(keys)]);
        }
        // Some runs keep the prefixes of their sort, others come from a pick, which keeps none.
        runs[r].sortCanonically();
        if (r % 2 == 1) {
            std::vector<quint32> rows(static_cast<size_t>(runs[r].size()));
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<quint32>(i);
            runs[r] = AuditRecordList::pick(runs[r], rows);
        }
    }
    std::vector<const AuditRecordList*> parts;
    for (const AuditRecordList& run : runs) parts.push_back(&run);
    for (size_t count = 0; count <= parts.size(); ++count) {
        SCOPED_TRACE(count);
        const std::vector<const AuditRecordList*> some(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        const AuditRecordList merged = AuditRecordList::mergeCanonicalRuns(some);
        const AuditRecordList sorted = AuditRecordList::gatherCanonical(some);
        ASSERT_EQ(merged.size(), sorted.size());
        for (qsizetype i = 0; i < merged.size(); ++i) {
            // The same bytes, not only equal ones: equal records stand in the order of their runs.
            EXPECT_EQ(merged.textUtf8(i).data(), sorted.textUtf8(i).data()) << i;
            EXPECT_EQ(merged.keyUtf8(i).data(), sorted.keyUtf8(i).data()) << i;
        }
    }
}

}  // namespace
}  // namespace qmk
