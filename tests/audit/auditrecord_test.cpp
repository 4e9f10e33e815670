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

}  // namespace
}  // namespace qmk
