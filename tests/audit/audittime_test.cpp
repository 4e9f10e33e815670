#include "audit/audittime.h"

#include "audit/auditrecord.h"

#include <gtest/gtest.h>

namespace qmk {
namespace {

const QLocale kUnitedStates(QLocale::English, QLocale::UnitedStates);
const QLocale kGermany(QLocale::German, QLocale::Germany);
const QDate kToday(2026, 12, 12);

QString record(const QString& changeText, const QString& client = QStringLiteral("Client A"))
{
    return client + QStringLiteral("{==}Matter 1{==}") + changeText + QStringLiteral("{==}user1{==}Matter Basic");
}

struct TimeCase {
    QString changeText;
    QString displayChangeText;  // field 2 of the display text
    QString key;
};

void expectCases(const QLocale& locale, const std::vector<TimeCase>& cases)
{
    const AuditTimeTexts times(locale, kToday);
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.changeText.toStdString());
        EXPECT_EQ(times.displayText(record(c.changeText)), record(c.displayChangeText));
        EXPECT_EQ(times.sortKey(record(c.changeText)), c.key);
        // The reader's UTF-8 route gives the same texts.
        QByteArray display, key;
        times.textsUtf8(record(c.changeText).toUtf8(), display, key);
        EXPECT_EQ(QString::fromUtf8(display), record(c.displayChangeText));
        EXPECT_EQ(QString::fromUtf8(key), c.key);
    }
}

TEST(AuditTime, UnitedStatesTimeTexts)
{
    expectCases(kUnitedStates,
                {
                    {"2021-03-14 09:05:07 -- Matter Created", "3/14/21 @ 9:05 AM -- Matter Created", "2021-03-14 09:05:07"},
                    {"2021-03-14 21:05:07 -- x", "3/14/21 @ 9:05 PM -- x", "2021-03-14 21:05:07"},
                    // Without " -- " the whole field is the time text.
                    {"2021-03-14 09:05:07", "3/14/21 @ 9:05 AM", "2021-03-14 09:05:07"},
                    // Display form: kept in the list, its key read back; the year has two digits.
                    {"3/14/21 @ 9:05 PM -- x", "3/14/21 @ 9:05 PM -- x", "2021-03-14 21:05:00"},
                    {"3/14/21 @ 9:05:07 PM -- x", "3/14/21 @ 9:05:07 PM -- x", "2021-03-14 21:05:07"},
                    {"3/14/2021 @ 9:05 AM -- x", "3/14/2021 @ 9:05 AM -- x", "2021-03-14 09:05:00"},
                    // The hours written with 12.
                    {"3/14/21 @ 12:30 AM -- x", "3/14/21 @ 12:30 AM -- x", "2021-03-14 00:30:00"},
                    {"3/14/21 @ 12:30 PM -- x", "3/14/21 @ 12:30 PM -- x", "2021-03-14 12:30:00"},
                    {"3/14/21 @ 11:59 pm -- x", "3/14/21 @ 11:59 pm -- x", "2021-03-14 23:59:00"},
                    // AM/PM after a no-break or a narrow no-break space.
                    {u"3/14/21 @ 9:05\u00A0PM -- x"_qs, u"3/14/21 @ 9:05\u00A0PM -- x"_qs, "2021-03-14 21:05:00"},
                    {u"3/14/21 @ 9:05\u202FPM -- x"_qs, u"3/14/21 @ 9:05\u202FPM -- x"_qs, "2021-03-14 21:05:00"},
                    // Two-digit years fall within the last 80 and the next 20 years.
                    {"3/14/46 @ 1:00 AM -- x", "3/14/46 @ 1:00 AM -- x", "2046-03-14 01:00:00"},
                    {"3/14/47 @ 1:00 AM -- x", "3/14/47 @ 1:00 AM -- x", "1947-03-14 01:00:00"},
                    {"3/14/99 @ 1:00 AM -- x", "3/14/99 @ 1:00 AM -- x", "1999-03-14 01:00:00"},
                    // A date part that does not read keeps today's date.
                    {"Pi Day @ 9:05 AM -- x", "Pi Day @ 9:05 AM -- x", "2026-12-12 09:05:00"},
                    {"2/30/21 @ 9:05 AM -- x", "2/30/21 @ 9:05 AM -- x", "2026-12-12 09:05:00"},
                    // Time pieces that do not read count 0; pieces past their range carry over.
                    {"3/14/21 @ noon -- x", "3/14/21 @ noon -- x", "2021-03-14 00:00:00"},
                    {"3/14/21 @ 23:75 -- x", "3/14/21 @ 23:75 -- x", "2021-03-15 00:15:00"},
                    // Neither form: the record stays and the time text is its own key.
                    {"yesterday -- x", "yesterday -- x", "yesterday"},
                    {"2021-02-30 09:05:07 -- x", "2021-02-30 09:05:07 -- x", "2021-02-30 09:05:07"},
                    {" -- Matter Created", " -- Matter Created", ""},
                    // An SQL time is the time text only where " -- " or the field's end follows it.
                    {"2021-03-14 09:05 -- x", "3/14/21 @ 9:05 AM -- x", "2021-03-14 09:05"},
                    {"2021-03-14 09:05:07x -- y", "2021-03-14 09:05:07x -- y", "2021-03-14 09:05:07x"},
                    {"2021-03-14 09:05 @ 9:05 PM", "2021-03-14 09:05 @ 9:05 PM", "2026-12-12 21:05:00"},
                    {"2021-03-14 09:05:07 - x", "2021-03-14 09:05:07 - x", "2021-03-14 09:05:07 - x"},
                });
}

TEST(AuditTime, GermanTimeTexts)
{
    expectCases(kGermany,
                {
                    {"2021-03-14 09:05:07 -- x", "14.03.21 @ 09:05 -- x", "2021-03-14 09:05:07"},
                    {"2021-03-14 21:05:07 -- x", "14.03.21 @ 21:05 -- x", "2021-03-14 21:05:07"},
                    {"14.03.21 @ 21:05 -- x", "14.03.21 @ 21:05 -- x", "2021-03-14 21:05:00"},
                    {"3/14/21 @ 9:05 PM -- x", "3/14/21 @ 9:05 PM -- x", "2026-12-12 21:05:00"},
                });
}

// A year of more than four digits, or a negative one, is no date a key can hold: the time is kept as
// stored, as any time text that does not read is. So is a time carried past the year 9999.
TEST(AuditTime, YearsBeyondFourDigitsKeepTheTimeAsStored)
{
    const struct {
        QLocale locale;
        const char* timeText;
        const char* key;
    } cases[] = {
        {kUnitedStates, "1/1/100000 @ 1:00 AM", "1/1/100000 @ 1:00 AM"},
        {kUnitedStates, "1/1/-2021 @ 1:00 AM", "1/1/-2021 @ 1:00 AM"},
        {kUnitedStates, "12/31/9999 @ 24:00", "12/31/9999 @ 24:00"},
        {kUnitedStates, "12/31/9999 @ 11:00 PM", "9999-12-31 23:00:00"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "-2021/03/14 @ 9:05", "-2021/03/14 @ 9:05"},
        {QLocale(QLocale::Dutch, QLocale::Netherlands), "14-03--2021 @ 09:05", "14-03--2021 @ 09:05"},
        {QLocale(QLocale::Dutch, QLocale::Netherlands), "14-03-2021 @ 09:05", "2021-03-14 09:05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeText);
        const AuditTimeTexts times(c.locale, kToday);
        const QString in = record(QString::fromUtf8(c.timeText) + QStringLiteral(" -- x"));
        EXPECT_EQ(times.sortKey(in), QString::fromUtf8(c.key));
        EXPECT_EQ(times.displayText(in), in);
    }
}

TEST(AuditTime, OnlyTheTimeAtTheStartOfTheChangeTextIsRewritten)
{
    const AuditTimeTexts times(kUnitedStates, kToday);
    // A client and a matter named like the time keep their names.
    const QString in = QStringLiteral("2021-03-14 09:05:07{==}2021-03-14 09:05:07{==}2021-03-14 09:05:07 -- "
                                      "was 2021-03-14 09:05:07{==}user1{==}Payment{==}2021-03-14 09:05:07");
    EXPECT_EQ(times.displayText(in), QStringLiteral("2021-03-14 09:05:07{==}2021-03-14 09:05:07{==}3/14/21 @ 9:05 AM -- "
                                                    "was 2021-03-14 09:05:07{==}user1{==}Payment{==}2021-03-14 09:05:07"));
    EXPECT_EQ(times.sortKey(in), QStringLiteral("2021-03-14 09:05:07"));
    // No field 2: nothing to read.
    EXPECT_EQ(times.displayText(u"a{==}b"), QStringLiteral("a{==}b"));
    EXPECT_EQ(times.sortKey(u"a{==}b"), QString());
}

// The text forms and the reader's UTF-8 forms of the same record must not differ: a leading
// byte-order mark of a record or of its time text is kept by both.
TEST(AuditTime, TextAndUtf8FormsAgreeOnAByteOrderMark)
{
    const AuditTimeTexts times(kUnitedStates, kToday);
    for (const QString& in : {QStringLiteral("\uFEFFClient{==}Matter{==}2021-03-14 09:05:07{==}u{==}Basic"),
                              record(QStringLiteral("\uFEFFnot a time"))}) {
        SCOPED_TRACE(in.toStdString());
        QByteArray display, key;
        times.textsUtf8(in.toUtf8(), display, key);
        EXPECT_EQ(times.displayText(in).toUtf8(), display);
        EXPECT_EQ(times.sortKey(in).toUtf8(), key);
    }
}

TEST(AuditTime, FreeFunctionsFollowTheDefaultLocale)
{
    const QLocale saved;
    QLocale::setDefault(kGermany);
    EXPECT_EQ(fixDateText(record("2021-03-14 09:05:07 -- x")), record("14.03.21 @ 09:05 -- x"));
    EXPECT_EQ(getSortString(record("14.03.21 @ 21:05 -- x")), QStringLiteral("2021-03-14 21:05:00"));
    QLocale::setDefault(kUnitedStates);
    EXPECT_EQ(fixDateText(record("2021-03-14 09:05:07 -- x")), record("3/14/21 @ 9:05 AM -- x"));
    QLocale::setDefault(saved);
}

// The display time is written without a general format run; it must be what the locale writes, and
// its key must give the time back (to the minute: the short time shows no seconds), whatever digits
// and separators the locale writes ("09 h 05", "21.05", "٩:٠٥ م").
TEST(AuditTime, DisplayTimesMatchTheLocaleAndReadBack)
{
    const QLocale locales[] = {kUnitedStates,
                               kGermany,
                               QLocale(QLocale::English, QLocale::UnitedKingdom),
                               QLocale(QLocale::French, QLocale::France),
                               QLocale(QLocale::Japanese, QLocale::Japan),
                               QLocale(QLocale::Korean, QLocale::SouthKorea),
                               QLocale(QLocale::Chinese, QLocale::China),
                               QLocale(QLocale::Dutch, QLocale::Netherlands),
                               QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::French, QLocale::Canada),
                               QLocale(QLocale::Finnish, QLocale::Finland),
                               QLocale(QLocale::Persian, QLocale::Iran),
                               QLocale(QLocale::Bangla, QLocale::Bangladesh),
                               QLocale(QLocale::Assamese, QLocale::India),
                               QLocale(QLocale::Burmese, QLocale::Myanmar),
                               QLocale(QLocale::Dzongkha, QLocale::Bhutan)};
    const QDate dates[] = {QDate(2021, 3, 14), QDate(2009, 11, 2), QDate(2030, 12, 31)};
    for (const QLocale& locale : locales) {
        const AuditTimeTexts times(locale, kToday);
        for (const QDate& date : dates) {
            for (int hour = 0; hour < 24; hour += 1) {
                const QTime time(hour, (hour * 7) % 60, 9);
                SCOPED_TRACE((locale.name() + u' ' + date.toString(Qt::ISODate) + u' ' + time.toString()).toStdString());
                const QString sql = date.toString(Qt::ISODate) + u' ' + time.toString(u"HH:mm:ss");
                const QString shown = locale.toString(date, QLocale::ShortFormat) + QStringLiteral(" @ ") +
                                      locale.toString(time, QLocale::ShortFormat);
                EXPECT_EQ(times.displayText(record(sql + " -- x")), record(shown + " -- x"));
                EXPECT_EQ(times.sortKey(record(shown + " -- x")), sql.left(17) + "00");
            }
        }
    }
}

// Runs the records in sequence through one memory, as a reading thread does, and compares each
// record's texts with those made without one.
void expectRememberedTextsAsFresh(const std::vector<std::pair<const AuditTimeTexts*, QString>>& records)
{
    AuditTimeTexts::Memory memory;
    // Twice over: the second pass starts with what the end of the first left.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [times, in] : records) {
            SCOPED_TRACE((times->locale().name() + u' ' + in).toStdString());
            const QByteArray text = in.toUtf8();
            const auto fields = splitAuditRecordUtf8(text);
            ASSERT_TRUE(fields);
            QByteArray display, key, freshDisplay, freshKey;
            times->textsUtf8(text, (*fields)[2], display, key, memory);
            times->textsUtf8(text, (*fields)[2], freshDisplay, freshKey);
            EXPECT_EQ(display, freshDisplay);
            EXPECT_EQ(key, freshKey);
        }
    }
}

// What a reader remembers from record to record (the last date, the last time text) must never show in
// its texts: the same date or time again, a change of date, a text that does not read between two that
// do, the same text in another record.
TEST(AuditTime, RememberedTextsAreTheTextsMadeAfresh)
{
    // The C locale writes the names of months (the locale writes its dates) and a short time with seconds.
    const QLocale locales[] = {kUnitedStates, kGermany, QLocale(QLocale::Korean, QLocale::SouthKorea),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale::c()};
    for (const QLocale& locale : locales) {
        const AuditTimeTexts times(locale, kToday);
        auto shown = [&locale](QDate date, QTime time) {
            return locale.toString(date, QLocale::ShortFormat) + QStringLiteral(" @ ") +
                   locale.toString(time, QLocale::ShortFormat);
        };
        const QDate day(2021, 3, 14);
        const QString changeTexts[] = {
            // SQL form: a time again, the date again, a time that does not read after its date did.
            "2021-03-14 09:05:07 -- a", "2021-03-14 09:05:07 -- b", "2021-03-14 21:05:07 -- c", "2021-03-14 21:05 -- d",
            "2021-03-14 21:06:07 -- d",
            "2021-03-14 25:05:07 -- e", "2021-03-14x21:05:07 -- f", "2021-03-14 21:05:0 -- g", "2021-03-14 21:05:07",
            "2021-03-15 00:00:00 -- h", "2021-02-30 09:05:07 -- i", "2021-02-30 10:05:07 -- j", "2021-03-15 00:00:00",
            "2021-03-1 -- k", "",
            // Display form, as the locale writes it and as others do, between the SQL ones.
            shown(day, QTime(9, 5)) + " -- l", shown(day, QTime(9, 5)) + " -- m", shown(day, QTime(21, 5)) + " -- n",
            "2021-03-14 21:05:07 -- o", shown(day.addDays(1), QTime(0, 1)) + " -- p",
            shown(QDate(2046, 3, 14), QTime(1, 0)), shown(QDate(1947, 3, 14), QTime(1, 0)),
            "3/14/46 @ 1:00 AM", "3/14/47 @ 1:00 AM", "3/14/47 @ 1:00 PM", "14.03.47 @ 13:00",
            // A date that does not read, a time cut short, a time carried into the next day or past 9999.
            "Pi Day @ 9:05 AM -- q", "Pi Day @ 9:06 AM -- q", "3/14/21 @ 9:0 -- r", "3/14/21 @ 9: -- r", "3/14/21 @ ",
            "3/14/21 @ 23:75 -- s", "3/14/21 @ 23:15 -- s", "12/31/9999 @ 11:00 PM", "12/31/9999 @ 24:00",
            "1/1/100000 @ 1:00 AM", "1/1/100000 @ 2:00 AM", "3/14/21 @ 9:05 PM @ x"};
        std::vector<std::pair<const AuditTimeTexts*, QString>> records;
        int n = 0;
        for (const QString& changeText : changeTexts)
            records.emplace_back(&times, record(changeText, QStringLiteral("Client %1").arg(n++ % 3)));
        // A long run of times in no order, which the memory stops keeping every one of (display-form
        // dates among five, met again while it does not keep), then times each met twice.
        for (int i = 0; i < 140; ++i) {
            const QTime time(i % 24, i * 7 % 60, i % 7);
            const bool displayForm = i % 3 == 0;
            const QDate date = displayForm ? day.addDays(i / 3 % 5) : day.addDays(100 + i * 37 % 400);
            const QString changeText = displayForm ? shown(date, time)
                                                   : date.toString(Qt::ISODate) + u' ' + time.toString(u"HH:mm:ss");
            for (int copies = i < 100 ? 1 : 2; copies > 0; --copies)
                records.emplace_back(&times, record(changeText + " -- t"));
        }
        expectRememberedTextsAsFresh(records);
    }
}

// Makers of two locales taking turns on one thread with one memory: neither may get the other's texts.
TEST(AuditTime, OneMemoryServesTwoMakersInTurn)
{
    const AuditTimeTexts unitedStates(kUnitedStates, kToday);
    const AuditTimeTexts germany(kGermany, kToday);
    std::vector<std::pair<const AuditTimeTexts*, QString>> records;
    for (const QString changeText : {"2021-03-14 21:05:07 -- x", "2021-03-14 22:05:07 -- x", "3/14/21 @ 9:05 PM -- x",
                                     "3/14/21 @ 10:05 PM -- x", "14.03.21 @ 21:05 -- x"})
        for (const AuditTimeTexts* times : {&unitedStates, &germany, &unitedStates})
            records.emplace_back(times, record(changeText));
    expectRememberedTextsAsFresh(records);
}

}  // namespace
}  // namespace qmk
