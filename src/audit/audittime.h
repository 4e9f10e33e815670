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
    // A date part of a display-form time as read: the date its key starts from (today's when the part
    // does not read) and that date's numbers; notADate as readDate sets it.
    struct DateRead {
        QDate date;
        int year = 0, month = 0, day = 0;
        bool notADate = false;
    };

public:
    // What one thread remembers of the last time texts it made, for the next record: the records of
    // one file mostly repeat a date, often a whole time. All it holds is what a maker always makes of
    // the same text, so a text met again gives the same result. Owned by the caller, one to a thread
    // (a maker is shared, this is not); it serves one maker at a time and forgets all it knew when
    // passed to another.
    class Memory {
        friend class AuditTimeTexts;
        // A short text held in place (a time text is some twenty bytes): no allocation, and compared
        // without a call. Holds nothing when the text is longer.
        struct Text {
            static constexpr qsizetype kCapacity = 64;
            char bytes[kCapacity] = {};
            qsizetype size = -1;  // -1: nothing held
            bool holds(QByteArrayView text) const;
            bool set(QByteArrayView text);
            QByteArrayView view() const { return {bytes, size}; }
        };
        quint64 maker = 0;  // the maker's id; 0 for none
        // Records met since the last that the memory served. While they keep missing (the times of a
        // file in no order) only one in sixteen is kept: keeping each costs more than it saves.
        quint32 misses = 0;
        bool keeps() const { return misses < 4 || misses % 16 == 0; }
        // SQL form: the last valid time text and its display time, whose first shownDateSize bytes
        // are the date alone (-1 when the locale's date is not written apart from the time).
        Text sqlTime;
        Text shownTime;
        qsizetype shownDateSize = -1;
        int year = 0, month = 0, day = 0, hour = -1, minute = -1;
        // Display form: the last time text and its key; the last date part and what it read as.
        Text displayTime;
        Text displayKey;
        Text datePart;
        DateRead dateRead;
    };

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
    // The same, taking what memory holds of the records before and leaving this record's there.
    void textsUtf8(QByteArrayView record, QByteArrayView changeText, QByteArray& display, QByteArray& key,
                   Memory& memory) const;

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
    DateRead readDatePart(QByteArrayView datePart) const;
    bool hasMarker(QByteArrayView time, QByteArrayView marker) const;
    void keyOfDisplayForm(QByteArrayView timeText, qsizetype at, QByteArray& out, Memory* memory) const;
    // memory is null where nothing is remembered.
    void texts(QByteArrayView record, QByteArrayView changeText, QByteArray& display, QByteArray& key,
               Memory* memory) const;

    // Tells makers apart for a Memory; a copy has the same texts, so it keeps the id.
    quint64 id_ = 0;
    QLocale locale_;
    QDate today_;
    QString shortDateFormat_;
    QString shortTimeFormat_;
    // The two short formats taken apart, to write them without a general format run per record;
    // empty when the locale writes something these cannot (names of months, other digits).
    std::vector<Token> dateTokens_;
    std::vector<Token> timeTokens_;
    bool handFormat_ = false;
    bool dateTokensDateOnly_ = false;  // the short date writes nothing of the time
    bool timeTokensToTheMinute_ = false;  // the short time writes nothing but the hour and the minute
    qsizetype maxDisplayTime_ = 0;  // the longest display time the tokens write
    // Where day, month and year stand among the three numbers of a short date; -1 when the locale's
    // short date is not three numbers (it is then read by the locale).
    int dayAt_ = -1, monthAt_ = -1, yearAt_ = -1;
    QByteArray amText_, pmText_;  // the locale's, in UTF-8
    bool otherAmText_, otherPmText_;  // they are not "AM" and "PM", which every locale reads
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
