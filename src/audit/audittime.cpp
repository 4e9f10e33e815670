#include "audit/audittime.h"

#include "audit/auditrecord.h"

#include <cmath>

namespace qmk {

namespace {

const QString kTimeSeparator = QStringLiteral(" -- ");
const QString kDisplaySeparator = QStringLiteral(" @ ");

// Field 2 of a record: from just after the second separator to the third (or the end); empty and
// false when the record has no field 2.
bool fieldTwo(QStringView record, qsizetype& begin, qsizetype& end)
{
    const qsizetype first = record.indexOf(kAuditFieldSeparator);
    if (first < 0)
        return false;
    const qsizetype second = record.indexOf(kAuditFieldSeparator, first + kAuditFieldSeparator.size());
    if (second < 0)
        return false;
    begin = second + kAuditFieldSeparator.size();
    const qsizetype third = record.indexOf(kAuditFieldSeparator, begin);
    end = third < 0 ? record.size() : third;
    return true;
}

// Digits at text[at..], as a number; false when none stand there or there are too many.
bool readDigits(QStringView text, qsizetype& at, int& value, int& count)
{
    value = 0;
    count = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        if (++count > 9)
            return false;
        value = value * 10 + (text[at].unicode() - u'0');
        ++at;
    }
    return count > 0;
}

// The whole part of the number a piece of a time text begins with; 0 when it begins with none.
qint64 leadingNumber(QStringView piece)
{
    piece = piece.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < piece.size() && (piece[at] == u'-' || piece[at] == u'+'))
        negative = piece[at++] == u'-';
    qint64 value = 0;
    int digits = 0;
    while (at < piece.size() && piece[at] >= u'0' && piece[at] <= u'9') {
        if (digits++ < 12)
            value = value * 10 + (piece[at].unicode() - u'0');
        ++at;
    }
    return negative ? -value : value;
}

// "AM" or "PM" after a space of any width, letter case ignored.
bool hasMarker(QStringView time, QStringView marker)
{
    static const char16_t spaces[] = {u' ', u'\u00A0', u'\u202F'};
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = time.indexOf(marker, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        if (at > 0) {
            for (char16_t space : spaces)
                if (time[at - 1] == space)
                    return true;
        }
        from = at + 1;
    }
}

void appendNumber(QString& out, qint64 value, int width)
{
    QString digits = QString::number(value < 0 ? -value : value);
    if (value < 0)
        out += u'-';
    for (qsizetype i = digits.size(); i < width; ++i)
        out += u'0';
    out += digits;
}

// Reads "yyyy-MM-dd HH:mm:ss" (or without the seconds) by hand: a general format parse costs many
// times the rest of a record's handling.
bool readSqlDateTime(QStringView text, QDate& date, QTime& time)
{
    if (text.size() != 19 && text.size() != 16)
        return false;
    auto num = [&](qsizetype at, qsizetype n, int& v) {
        v = 0;
        for (qsizetype i = at; i < at + n; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return false;
            v = v * 10 + (text[i].unicode() - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, s = 0;
    if (!num(0, 4, y) || text[4] != u'-' || !num(5, 2, mo) || text[7] != u'-' || !num(8, 2, d) ||
        text[10] != u' ' || !num(11, 2, h) || text[13] != u':' || !num(14, 2, mi))
        return false;
    if (text.size() == 19 && (text[16] != u':' || !num(17, 2, s)))
        return false;
    date = QDate(y, mo, d);
    time = QTime(h, mi, s);
    return date.isValid() && time.isValid();
}

}  // namespace

QStringView auditTimeText(QStringView record)
{
    qsizetype begin = 0, end = 0;
    if (!fieldTwo(record, begin, end))
        return {};
    const QStringView field = record.mid(begin, end - begin);
    const qsizetype cut = field.indexOf(kTimeSeparator);
    return cut < 0 ? field : field.left(cut);
}

AuditTimeTexts::AuditTimeTexts(const QLocale& locale, QDate today)
    : locale_(locale),
      today_(today.isValid() ? today : QDate::currentDate()),
      shortDateFormat_(locale.dateFormat(QLocale::ShortFormat)),
      shortTimeFormat_(locale.timeFormat(QLocale::ShortFormat))
{
    // The order of day, month and year in the short date, when it is three numbers.
    int at = 0;
    bool numeric = true;
    for (qsizetype i = 0; i < shortDateFormat_.size();) {
        const QChar c = shortDateFormat_[i];
        qsizetype run = 1;
        while (i + run < shortDateFormat_.size() && shortDateFormat_[i + run] == c)
            ++run;
        if (c == u'd' && run <= 2)
            dayAt_ = at++;
        else if (c == u'M' && run <= 2)
            monthAt_ = at++;
        else if (c == u'y')
            yearAt_ = at++;
        else if (c.isLetter() || c == u'\'')
            numeric = false;
        i += run;
    }
    if (!numeric || at != 3 || dayAt_ < 0 || monthAt_ < 0 || yearAt_ < 0)
        dayAt_ = monthAt_ = yearAt_ = -1;
}

int AuditTimeTexts::windowedYear(int twoDigits) const
{
    // The year ending in these digits within the last 80 and the next 20 years.
    const int top = today_.year() + 20;
    return top - (((top - twoDigits) % 100) + 100) % 100;
}

bool AuditTimeTexts::readDate(QStringView text, QDate& date) const
{
    text = text.trimmed();
    if (dayAt_ >= 0) {
        int values[3];
        int counts[3];
        qsizetype at = 0;
        for (int i = 0; i < 3; ++i) {
            if (!readDigits(text, at, values[i], counts[i]))
                return false;
            if (i == 2)
                break;
            const qsizetype separatorStart = at;
            while (at < text.size() && !(text[at] >= u'0' && text[at] <= u'9'))
                ++at;
            if (at == separatorStart || at - separatorStart > 3)
                return false;
        }
        if (at != text.size())
            return false;
        int year = values[yearAt_];
        if (counts[yearAt_] <= 2)
            year = windowedYear(year);
        date = QDate(year, values[monthAt_], values[dayAt_]);
        return date.isValid();
    }
    const QDate read = locale_.toDate(text.toString(), QLocale::ShortFormat);
    if (!read.isValid())
        return false;
    date = read;
    // Qt puts a two-digit year in the 1900s.
    if (shortDateFormat_.count(u'y') == 2 && read.year() >= 1900 && read.year() < 2000)
        date = QDate(windowedYear(read.year() - 1900), read.month(), read.day());
    return date.isValid();
}

QString AuditTimeTexts::displayTime(QDate date, QTime time) const
{
    return locale_.toString(date, shortDateFormat_) + kDisplaySeparator + locale_.toString(time, shortTimeFormat_);
}

QString AuditTimeTexts::displayText(QStringView record) const
{
    qsizetype begin = 0, end = 0;
    if (!fieldTwo(record, begin, end))
        return record.toString();
    const QStringView field = record.mid(begin, end - begin);
    const qsizetype cut = field.indexOf(kTimeSeparator);
    const QStringView timeText = cut < 0 ? field : field.left(cut);
    if (timeText.contains(kDisplaySeparator))
        return record.toString();
    QDate date;
    QTime time;
    if (!readSqlDateTime(timeText, date, time))
        return record.toString();
    // Only the time at the start of field 2 is rewritten: a client or matter named like the time
    // stays as it is.
    const QString shown = displayTime(date, time);
    QString out;
    out.reserve(record.size() + shown.size());
    out.append(record.left(begin));
    out.append(shown);
    out.append(record.mid(begin + timeText.size()));
    return out;
}

QString AuditTimeTexts::sortKey(QStringView record) const
{
    const QStringView timeText = auditTimeText(record);
    const qsizetype at = timeText.indexOf(kDisplaySeparator);
    if (at < 0)
        return timeText.toString();
    const QStringView datePart = timeText.left(at);
    QStringView timePart = timeText.mid(at + kDisplaySeparator.size());
    const qsizetype second = timePart.indexOf(kDisplaySeparator);
    if (second >= 0)
        timePart = timePart.left(second);

    QDate date = today_;
    QDate read;
    if (readDate(datePart, read))
        date = read;

    qint64 hms[3] = {0, 0, 0};
    qsizetype from = 0;
    for (int i = 0; i < 3 && from <= timePart.size(); ++i) {
        qsizetype colon = timePart.indexOf(u':', from);
        if (colon < 0)
            colon = timePart.size();
        hms[i] = leadingNumber(timePart.mid(from, colon - from));
        from = colon + 1;
    }
    // 12 AM is the hour after midnight and 12 PM the hour after noon.
    if (hasMarker(timePart, u"PM")) {
        if (hms[0] >= 0 && hms[0] < 12)
            hms[0] += 12;
    } else if (hasMarker(timePart, u"AM") && hms[0] == 12) {
        hms[0] = 0;
    }
    // Pieces past their range carry over, as setting them one by one on a date would.
    const qint64 total = hms[0] * 3600 + hms[1] * 60 + hms[2];
    const qint64 days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const qint64 rest = total - days * 86400;
    date = date.addDays(days);

    QString key;
    key.reserve(19);
    appendNumber(key, date.year(), 4);
    key += u'-';
    appendNumber(key, date.month(), 2);
    key += u'-';
    appendNumber(key, date.day(), 2);
    key += u' ';
    appendNumber(key, rest / 3600, 2);
    key += u':';
    appendNumber(key, rest / 60 % 60, 2);
    key += u':';
    appendNumber(key, rest % 60, 2);
    return key;
}

QString fixDateText(QStringView record)
{
    return AuditTimeTexts().displayText(record);
}

QString getSortString(QStringView record)
{
    return AuditTimeTexts().sortKey(record);
}

}  // namespace qmk
