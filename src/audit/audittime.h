#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

#include <vector>

namespace qmk {

// The two texts made from an audit record's time: the display text (the record with an SQL time
// rewritten to the locale's short date " @ " short time) and the sort key (the record's time as an SQL
// date-time, so that text order is time order). Both take the record exactly as deciphered and never
// fail. One maker serves many records with one locale; it is only read, so threads may share it.
class AuditTimeTexts {
public:
    explicit AuditTimeTexts(const QLocale& locale = QLocale(), QDate today = QDate::currentDate());

    QString displayText(QStringView record) const;
    QString sortKey(QStringView record) const;
    // The same on UTF-8 text, into out (replaced), for readers that keep records as UTF-8.
    void displayTextUtf8(QByteArrayView record, QByteArray& out) const;
    void sortKeyUtf8(QByteArrayView record, QByteArray& out) const;
    // Both at once, finding the time text once: what a reader filing many records calls.
    void textsUtf8(QByteArrayView record, QByteArray& display, QByteArray& key) const;
    // The same for a record already split: changeText is its field 2, a view into record.
    void textsUtf8(QByteArrayView record, QByteArrayView changeText, QByteArray& display, QByteArray& key) const;

    // The locale's short date " @ " short time.
    QString displayTime(QDate date, QTime time) const;

    const QLocale& locale() const { return locale_; }

private:
    struct Token {
        enum Kind { Literal, Day, Month, Year, Hour, Hour12, Minute, Second, AmPm } kind = Literal;
        int width = 1;
        QByteArray text;  // a literal, or the morning text of AmPm in the case the format asks for
        QByteArray pm;    // the afternoon text of AmPm
    };

    static bool tokenize(const QString& format, std::vector<Token>& tokens);
    // A date and time as numbers, as read from an SQL date-time, known to be valid.
    struct Parts {
        int year, month, day, hour, minute, second;
    };
    // Writes at `to`, which has room for maxDisplayTime_ bytes; returns the end.
    static char* writeFormatted(char* to, const std::vector<Token>& tokens, const Parts& p);
    void appendDisplayTime(QByteArray& out, const Parts& p) const;
    // The date part's date; false when it does not read. notADate is set when it reads as a date
    // whose year is not one of four digits (five digits, negative): no date a key can hold.
    bool readDate(QByteArrayView text, QDate& date, bool& notADate) const;
    int windowedYear(int twoDigits) const;
    bool hasMarker(QByteArrayView time, QByteArrayView marker) const;
    void keyOfDisplayForm(QByteArrayView timeText, qsizetype at, QByteArray& out) const;

    QLocale locale_;
    QDate today_;
    QString shortDateFormat_;
    QString shortTimeFormat_;
    // The two short formats taken apart, to write them without a general format run per record;
    // empty when the locale writes something these cannot (names of months, other digits).
    std::vector<Token> dateTokens_;
    std::vector<Token> timeTokens_;
    bool handFormat_ = false;
    qsizetype maxDisplayTime_ = 0;  // the longest display time the tokens write
    // Where day, month and year stand among the three numbers of a short date; -1 when the locale's
    // short date is not three numbers (it is then read by the locale).
    int dayAt_ = -1, monthAt_ = -1, yearAt_ = -1;
    QByteArray amText_, pmText_;  // the locale's, in UTF-8
    // What the locale writes between hour and minute and between minute and second ("h" of "09 h 05",
    // "." of "21.05"), trimmed; empty where that is only spaces. A time part is also cut at ":".
    QByteArray hourSeparator_, minuteSeparator_;
    bool textBeforeHour_ = false;  // the short time writes something before the hour
};

// The record's time text: field 2 up to its first " -- " (all of it when there is none).
QStringView auditTimeText(QStringView record);

// With the default locale (QLocale()) and today's date.
QString fixDateText(QStringView record);
QString getSortString(QStringView record);

}  // namespace qmk
