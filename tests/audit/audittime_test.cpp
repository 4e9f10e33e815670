#include "audit/audittime.h"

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

}  // namespace
}  // namespace qmk
