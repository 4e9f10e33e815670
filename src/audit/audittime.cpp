#include "audit/audittime.h"

#include "audit/auditrecord.h"
#include "platform/text.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace qmk {

namespace {

constexpr QByteArrayView kSeparator("{==}");
constexpr QByteArrayView kTimeSeparator(" -- ");
constexpr QByteArrayView kDisplaySeparator(" @ ");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Field 2 of a record: from just after the second separator to the third (or the end); false when
// the record has no field 2.
bool fieldTwo(QByteArrayView record, qsizetype& begin, qsizetype& end)
{
    const qsizetype first = auditSeparatorIndex(record);
    if (first < 0)
        return false;
    const qsizetype second = auditSeparatorIndex(record, first + kSeparator.size());
    if (second < 0)
        return false;
    begin = second + kSeparator.size();
    const qsizetype third = auditSeparatorIndex(record, begin);
    end = third < 0 ? record.size() : third;
    return true;
}

// Where a short ASCII marker (" -- ", " @ ") stands, found through its rarest byte at `key`.
qsizetype markerIndex(QByteArrayView text, QByteArrayView marker, qsizetype key, qsizetype from = 0)
{
    // A time text is short and its date has the key byte ("-") twice: the first bytes are looked
    // through here, as a library call for each byte met costs more.
    const qsizetype direct = std::min(text.size() - marker.size() + 1, from + 32);
    for (; from < direct; ++from)
        if (text[from + key] == marker[key] && std::equal(marker.begin(), marker.end(), text.begin() + from))
            return from;
    const char* const begin = text.data();
    for (qsizetype at = from + key; at < text.size(); ++at) {
        const auto* found =
            static_cast<const char*>(std::memchr(begin + at, marker[key], static_cast<size_t>(text.size() - at)));
        if (!found)
            return -1;
        at = found - begin;
        const qsizetype start = at - key;
        if (start >= from && start + marker.size() <= text.size() && text.sliced(start, marker.size()) == marker)
            return start;
    }
    return -1;
}

qsizetype timeSeparatorIndex(QByteArrayView text)
{
    return markerIndex(text, kTimeSeparator, 1);
}

qsizetype displaySeparatorIndex(QByteArrayView text, qsizetype from = 0)
{
    return markerIndex(text, kDisplaySeparator, 1, from);
}

// The size of the SQL date-time ("yyyy-MM-dd HH:mm:ss", or without the seconds) a change text starts
// with, when its time text ends there (at the end or at " -- "); 0 when it does not. Such a time text
// holds no " -- " and no " @ ", so that most records need neither looked for.
qsizetype sqlTimeTextSize(QByteArrayView text)
{
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':')
        return 0;
    for (qsizetype at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
        if (!isDigit(text[at]))
            return 0;
    auto endsAt = [&text](qsizetype size) {
        return text.size() == size ||
               (text.size() >= size + kTimeSeparator.size() &&
                std::equal(kTimeSeparator.begin(), kTimeSeparator.end(), text.begin() + size));
    };
    if (text.size() >= 19 && text[16] == ':' && isDigit(text[17]) && isDigit(text[18]) && endsAt(19))
        return 19;
    return endsAt(16) ? 16 : 0;
}

QByteArrayView timeTextOf(QByteArrayView record, qsizetype& begin)
{
    qsizetype end = 0;
    if (!fieldTwo(record, begin, end))
        return {};
    const QByteArrayView field = record.sliced(begin, end - begin);
    const qsizetype cut = timeSeparatorIndex(field);
    return cut < 0 ? field : field.first(cut);
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The whole part of the number a piece of a time text begins with; 0 when it begins with none.
qint64 leadingNumber(QByteArrayView piece)
{
    piece = trimmed(piece);
    qsizetype at = 0;
    bool negative = false;
    if (at < piece.size() && (piece[at] == '-' || piece[at] == '+'))
        negative = piece[at++] == '-';
    qint64 value = 0;
    int digits = 0;
    for (; at < piece.size() && isDigit(piece[at]); ++at)
        if (digits++ < 12)  // beyond that the hour carries over by centuries; keep it finite
            value = value * 10 + (piece[at] - '0');
    return negative ? -value : value;
}

// Keeps out's storage, unlike clear().
void setTo(QByteArray& out, QByteArrayView text)
{
    out.resize(text.size());
    if (!text.isEmpty())
        std::copy(text.begin(), text.end(), out.begin());
}

bool hasNonAscii(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The text with every decimal digit of any script written as an ASCII one, so that a locale's own
// digits ("٩:٠٥") read as numbers.
QByteArray withAsciiDigits(QByteArrayView text)
{
    QList<uint> points = textFromUtf8(text).toUcs4();
    for (uint& c : points)
        if (QChar::category(char32_t(c)) == QChar::Number_DecimalDigit)
            c = uint('0' + QChar::digitValue(char32_t(c)));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()).toUtf8();
}

// A date-time format taken apart into fields (a run of one letter) and literals (quotes removed).
struct FormatPart {
    QChar field;  // null for a literal
    QString text;
};

std::vector<FormatPart> formatParts(const QString& format)
{
    static const QString fields = QStringLiteral("dMyhHmszaAptT");
    std::vector<FormatPart> parts;
    auto literal = [&parts](const QString& text) {
        if (parts.empty() || !parts.back().field.isNull())
            parts.push_back({QChar(), QString()});
        parts.back().text += text;
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            qsizetype j = i + 1;
            QString text;
            for (; j < format.size(); ++j) {
                if (format[j] == u'\'') {
                    if (j + 1 < format.size() && format[j + 1] == u'\'') {
                        text += u'\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                text += format[j];
            }
            literal(j == i + 1 && j < format.size() ? QStringLiteral("'") : text);
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        if (fields.contains(c))
            parts.push_back({c, format.mid(i, run)});
        else
            literal(format.mid(i, run));
        i += run;
    }
    return parts;
}

// The literal text between a field of `from` and the next field, when that field is one of `to`;
// trimmed, as UTF-8. Empty when there is none or it is only spaces.
QByteArray separatorBetween(const std::vector<FormatPart>& parts, QStringView from, QStringView to)
{
    for (size_t i = 0; i + 2 < parts.size(); ++i)
        if (!parts[i].field.isNull() && from.contains(parts[i].field) && parts[i + 1].field.isNull() &&
            !parts[i + 2].field.isNull() && to.contains(parts[i + 2].field))
            return parts[i + 1].text.trimmed().toUtf8();
    return {};
}

// "yyyy-MM-dd HH:mm:ss", or without the seconds, read by hand: a general format parse costs many
// times the rest of a record's handling. dateRead: the first ten bytes are a valid date already read
// into parts.
template <typename Parts>
bool readSqlDateTime(QByteArrayView text, Parts& parts, bool dateRead = false)
{
    if (text.size() != 19 && text.size() != 16)
        return false;
    auto num = [&](qsizetype at, qsizetype n, int& v) {
        v = 0;
        for (qsizetype i = at; i < at + n; ++i) {
            if (!isDigit(text[i]))
                return false;
            v = v * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = parts.year, mo = parts.month, d = parts.day, h = 0, mi = 0, s = 0;
    // Checked without making a date: that costs a calendar conversion for every record.
    if (!dateRead && (!num(0, 4, y) || text[4] != '-' || !num(5, 2, mo) || text[7] != '-' || !num(8, 2, d) ||
                      !QDate::isValid(y, mo, d)))
        return false;
    if (text[10] != ' ' || !num(11, 2, h) || text[13] != ':' || !num(14, 2, mi))
        return false;
    if (text.size() == 19 && (text[16] != ':' || !num(17, 2, s)))
        return false;
    parts = {y, mo, d, h, mi, s};
    return QTime::isValid(h, mi, s);
}

// QByteArrayView::startsWith, without a library call for a text of a few bytes.
bool startsWith(QByteArrayView text, QByteArrayView start)
{
    return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin());
}

// Writes text at `at`; returns its end.
char* copyInto(char* at, QByteArrayView text)
{
    if (!text.isEmpty())
        std::memcpy(at, text.data(), size_t(text.size()));
    return at + text.size();
}

quint64 wordAt(const char* at)
{
    quint64 word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::atomic<quint64> lastMakerId{0};

}  // namespace

AuditTimeTexts::AuditTimeTexts(const QLocale& locale, QDate today)
    : id_(lastMakerId.fetch_add(1, std::memory_order_relaxed) + 1),
      locale_(locale),
      today_(today.isValid() ? today : QDate::currentDate()),
      shortDateFormat_(locale.dateFormat(QLocale::ShortFormat)),
      shortTimeFormat_(locale.timeFormat(QLocale::ShortFormat)),
      amText_(locale.amText().toUtf8()),
      pmText_(locale.pmText().toUtf8()),
      otherAmText_(amText_ != QByteArrayView("AM")),
      otherPmText_(pmText_ != QByteArrayView("PM"))
{
    const bool latinDigits = locale.zeroDigit() == QLatin1String("0");
    const bool dateTokens = tokenize(shortDateFormat_, dateTokens_);
    handFormat_ = latinDigits && dateTokens && tokenize(shortTimeFormat_, timeTokens_);
    dateTokensDateOnly_ = std::all_of(dateTokens_.begin(), dateTokens_.end(), [](const Token& t) {
        return t.kind == Token::Literal || t.kind == Token::Day || t.kind == Token::Month || t.kind == Token::Year;
    });
    timeTokensToTheMinute_ = std::all_of(timeTokens_.begin(), timeTokens_.end(), [](const Token& t) {
        return t.kind == Token::Literal || t.kind == Token::Hour || t.kind == Token::Hour12 || t.kind == Token::Minute ||
               t.kind == Token::AmPm;
    });
    for (auto* tokens : {&dateTokens_, &timeTokens_}) {
        for (Token& t : *tokens) {
            if (t.kind != Token::AmPm)
                continue;
            t.text = t.width ? locale.amText().toUpper().toUtf8() : locale.amText().toLower().toUtf8();
            t.pm = t.width ? locale.pmText().toUpper().toUtf8() : locale.pmText().toLower().toUtf8();
        }
    }
    maxDisplayTime_ = kDisplaySeparator.size();
    for (const auto* tokens : {&dateTokens_, &timeTokens_})
        for (const Token& t : *tokens)
            maxDisplayTime_ += t.kind == Token::Literal ? t.text.size()
                               : t.kind == Token::AmPm  ? std::max(t.text.size(), t.pm.size())
                                                        : std::max(t.width, 4);
    // How the locale separates the numbers of a time, and whether it writes anything before the hour.
    const std::vector<FormatPart> timeParts = formatParts(shortTimeFormat_);
    hourSeparator_ = separatorBetween(timeParts, u"hH", u"m");
    minuteSeparator_ = separatorBetween(timeParts, u"m", u"s");
    if (minuteSeparator_.isEmpty())
        minuteSeparator_ = hourSeparator_;
    for (const FormatPart& part : timeParts) {
        if (part.field == u'h' || part.field == u'H')
            break;
        if (!part.field.isNull() || !part.text.trimmed().isEmpty())
            textBeforeHour_ = true;
    }
    // The order of day, month and year in the short date, when it is three numbers and nothing else.
    // A locale's own digits are read as ASCII ones first.
    if (dateTokens && !dateTokens_.empty()) {
        int at = 0;
        for (const Token& t : dateTokens_) {
            if (t.kind == Token::Day)
                dayAt_ = at++;
            else if (t.kind == Token::Month)
                monthAt_ = at++;
            else if (t.kind == Token::Year)
                yearAt_ = at++;
            else if (t.kind != Token::Literal)
                at = 99;
        }
        if (at != 3 || dayAt_ < 0 || monthAt_ < 0 || yearAt_ < 0)
            dayAt_ = monthAt_ = yearAt_ = -1;
    }
}

bool AuditTimeTexts::tokenize(const QString& format, std::vector<Token>& tokens)
{
    tokens.clear();
    const bool twelveHour = format.contains(u'a', Qt::CaseInsensitive);
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            // A quoted literal; '' is a quote.
            qsizetype j = i + 1;
            QString literal;
            while (j < format.size()) {
                if (format[j] == u'\'') {
                    if (j + 1 < format.size() && format[j + 1] == u'\'') {
                        literal += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += format[j++];
            }
            if (j == i + 1 && j < format.size())
                literal = QStringLiteral("'");
            tokens.push_back({Token::Literal, 1, literal.toUtf8(), {}});
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        Token t;
        t.width = int(run);
        switch (c.unicode()) {
        case u'd':
            t.kind = Token::Day;
            break;
        case u'M':
            t.kind = Token::Month;
            break;
        case u'y':
            t.kind = Token::Year;
            if (run != 2 && run != 4)
                return false;
            break;
        case u'h':
            t.kind = twelveHour ? Token::Hour12 : Token::Hour;
            break;
        case u'H':
            t.kind = Token::Hour;
            break;
        case u'm':
            t.kind = Token::Minute;
            break;
        case u's':
            t.kind = Token::Second;
            break;
        case u'A':
        case u'a':
            // "AP", "A", "ap" and "a" write the locale's text, upper or lower case.
            t.kind = Token::AmPm;
            t.width = c == u'A' ? 1 : 0;
            run = (i + 1 < format.size() && (format[i + 1] == u'P' || format[i + 1] == u'p')) ? 2 : 1;
            break;
        default:
            if (c.isLetter())
                return false;  // names of days and months, time zones, fractions: the locale writes those
            t.text = QString(run, c).toUtf8();
            break;
        }
        if (t.kind != Token::Literal && t.kind != Token::AmPm && t.kind != Token::Year && run > 2)
            return false;
        tokens.push_back(std::move(t));
        i += run;
    }
    return true;
}

char* AuditTimeTexts::writeFormatted(char* to, const std::vector<Token>& tokens, const Parts& p)
{
    // Numbers here are 0 to 9999; written back to front. Most are below 100, written directly.
    auto number = [&to](int value, int width) {
        if (value >= 0 && value < 100) {
            const int n = value < 10 ? 1 : 2;
            for (int i = n; i < width; ++i)
                *to++ = '0';
            if (n == 2)
                *to++ = char('0' + value / 10);
            *to++ = char('0' + value % 10);
            return;
        }
        char digits[8];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 8);
        for (int i = n; i < width; ++i)
            *to++ = '0';
        while (n > 0)
            *to++ = digits[--n];
    };
    // Literals are a byte or two (":", ". "): copied here rather than by a library call.
    auto copy = [&to](const QByteArray& text) {
        if (text.size() > 8) {
            std::memcpy(to, text.constData(), size_t(text.size()));
            to += text.size();
            return;
        }
        for (char c : text)
            *to++ = c;
    };
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Token::Literal:
            copy(t.text);
            break;
        case Token::Day:
            number(p.day, t.width);
            break;
        case Token::Month:
            number(p.month, t.width);
            break;
        case Token::Year:
            number(t.width == 2 ? p.year % 100 : p.year, t.width);
            break;
        case Token::Hour:
            number(p.hour, t.width);
            break;
        case Token::Hour12:
            number(p.hour % 12 == 0 ? 12 : p.hour % 12, t.width);
            break;
        case Token::Minute:
            number(p.minute, t.width);
            break;
        case Token::Second:
            number(p.second, t.width);
            break;
        case Token::AmPm:
            copy(p.hour < 12 ? t.text : t.pm);
            break;
        }
    }
    return to;
}

void AuditTimeTexts::appendDisplayTime(QByteArray& out, const Parts& p) const
{
    if (!handFormat_) {
        out += displayTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second)).toUtf8();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + maxDisplayTime_);
    char* to = writeFormatted(out.data() + at, dateTokens_, p);
    std::memcpy(to, kDisplaySeparator.data(), size_t(kDisplaySeparator.size()));
    to = writeFormatted(to + kDisplaySeparator.size(), timeTokens_, p);
    out.resize(to - out.constData());
}

QString AuditTimeTexts::displayTime(QDate date, QTime time) const
{
    return locale_.toString(date, shortDateFormat_) + QLatin1String(" @ ") + locale_.toString(time, shortTimeFormat_);
}

int AuditTimeTexts::windowedYear(int twoDigits) const
{
    // The year ending in these digits within the last 80 and the next 20 years.
    const int top = today_.year() + 20;
    return top - (((top - twoDigits) % 100) + 100) % 100;
}

bool AuditTimeTexts::readDate(QByteArrayView text, QDate& date, bool& notADate) const
{
    notADate = false;
    text = trimmed(text);
    if (dayAt_ >= 0) {
        QByteArray ascii;
        if (hasNonAscii(text)) {
            ascii = withAsciiDigits(text);
            text = ascii;
        }
        int values[3] = {0, 0, 0};
        int digits[3] = {0, 0, 0};
        qsizetype starts[3] = {0, 0, 0};
        qsizetype at = 0;
        // A minus before a year that leads the date.
        if (yearAt_ == 0 && text.startsWith('-'))
            at = 1;
        for (int i = 0; i < 3; ++i) {
            starts[i] = at;
            for (; at < text.size() && isDigit(text[at]); ++at) {
                if (++digits[i] > 6)
                    return false;
                values[i] = values[i] * 10 + (text[at] - '0');
            }
            if (digits[i] == 0)
                return false;
            if (i == 2)
                break;
            const qsizetype separator = at;
            while (at < text.size() && !isDigit(text[at]))
                ++at;
            if (at == separator || at - separator > 4)
                return false;
        }
        // A closing literal ("yy. M. d.") may follow the last number.
        const qsizetype closing = at;
        while (at < text.size() && !isDigit(text[at]))
            ++at;
        if (at != text.size() || at - closing > 4)
            return false;
        // A year of more than four digits, or one written with a minus (a separator that ends in "-"
        // where the locale's own does not), is no date.
        const qsizetype yearStart = starts[yearAt_];
        bool negative = yearStart > 0 && text[yearStart - 1] == '-';
        if (negative && yearAt_ > 0) {
            const qsizetype previousEnd = starts[yearAt_ - 1] + digits[yearAt_ - 1];
            const QByteArrayView separator = text.sliced(previousEnd, yearStart - previousEnd);
            negative = separator.size() > 1 && separator[separator.size() - 2] == '-';
            if (!negative) {
                // "-" alone is the locale's separator only where its short date writes one there.
                QByteArray literal;
                int number = 0;
                for (const Token& t : dateTokens_) {
                    if (t.kind == Token::Literal && number == yearAt_)
                        literal += t.text;
                    else if (t.kind != Token::Literal)
                        ++number;
                }
                negative = !trimmed(literal).endsWith('-');
            }
        }
        if (negative || digits[yearAt_] > 4) {
            notADate = true;
            return false;
        }
        int year = values[yearAt_];
        if (digits[yearAt_] <= 2)
            year = windowedYear(year);
        date = QDate(year, values[monthAt_], values[dayAt_]);
        return date.isValid();
    }
    const QDate read = locale_.toDate(QString::fromUtf8(text), QLocale::ShortFormat);
    if (!read.isValid())
        return false;
    if (read.year() < 1 || read.year() > 9999) {
        notADate = true;
        return false;
    }
    date = read;
    // The locale's reading puts a two-digit year in the 1900s.
    if (shortDateFormat_.count(QLatin1String("yyyy")) == 0 && read.year() >= 1900 && read.year() < 2000)
        date = QDate(windowedYear(read.year() - 1900), read.month(), read.day());
    return date.isValid();
}

AuditTimeTexts::DateRead AuditTimeTexts::readDatePart(QByteArrayView datePart) const
{
    DateRead read;
    read.date = today_;
    QDate date;
    if (readDate(datePart, date, read.notADate))
        read.date = date;
    read.date.getDate(&read.year, &read.month, &read.day);
    return read;
}

bool AuditTimeTexts::hasMarker(QByteArrayView time, QByteArrayView marker) const
{
    // After a normal, a no-break or a narrow no-break space, letter case ignored.
    static constexpr QByteArrayView spaces[] = {" ", "\xC2\xA0", "\xE2\x80\xAF"};
    if (marker.isEmpty())
        return false;
    // The two cases of a letter differ in bit 0x20 alone: a byte that differs from the marker's first
    // in any other bit starts no match, and is passed over without a general comparison.
    const auto caseFree = [](char c) { return static_cast<unsigned char>(c) | 0x20u; };
    const unsigned first = caseFree(marker.front());
    // ASCII bytes compared here (every case folding agrees on them), others by the general comparison.
    auto matchesAt = [&](qsizetype at) {
        for (qsizetype i = 0; i < marker.size(); ++i) {
            const auto a = static_cast<unsigned char>(time[at + i]), b = static_cast<unsigned char>(marker[i]);
            if ((a | b) >= 0x80)
                return time.sliced(at, marker.size()).compare(marker, Qt::CaseInsensitive) == 0;
            if (a != b && !(caseFree(char(a)) == caseFree(char(b)) && (caseFree(char(a)) - 'a') < 26u))
                return false;
        }
        return true;
    };
    for (qsizetype at = 0; at + marker.size() <= time.size(); ++at) {
        if (caseFree(time[at]) != first || !matchesAt(at))
            continue;
        // The time part starts after the space of " @ ", where some locales put the marker.
        if (at == 0)
            return true;
        for (QByteArrayView space : spaces)
            if (at >= space.size() && startsWith(time.sliced(at - space.size()), space))
                return true;
    }
    return false;
}

void AuditTimeTexts::displayTextUtf8(QByteArrayView record, QByteArray& out) const
{
    QByteArray key;
    textsUtf8(record, out, key);
}

void AuditTimeTexts::sortKeyUtf8(QByteArrayView record, QByteArray& out) const
{
    qsizetype begin = 0;
    const QByteArrayView timeText = timeTextOf(record, begin);
    const qsizetype at = displaySeparatorIndex(timeText);
    if (at < 0)
        setTo(out, timeText);
    else
        keyOfDisplayForm(timeText, at, out, nullptr);
}

void AuditTimeTexts::textsUtf8(QByteArrayView record, QByteArray& display, QByteArray& key) const
{
    qsizetype begin = 0;
    qsizetype end = 0;
    if (!fieldTwo(record, begin, end)) {
        begin = end = 0;
    }
    textsUtf8(record, record.sliced(begin, end - begin), display, key);
}

void AuditTimeTexts::textsUtf8(QByteArrayView record, QByteArrayView changeText, QByteArray& display,
                               QByteArray& key) const
{
    texts(record, changeText, display, key, nullptr);
}

// Held texts are compared and copied eight bytes at a time, the last eight overlapping: a time text
// is ten to thirty bytes, and every record compares and keeps one, even where none is met again.
inline bool AuditTimeTexts::Memory::Text::holds(QByteArrayView text) const
{
    if (size != text.size())
        return false;
    const char* const other = text.data();
    if (size < 8)
        return std::equal(bytes, bytes + size, other);
    for (qsizetype at = 0; at + 8 < size; at += 8)
        if (wordAt(bytes + at) != wordAt(other + at))
            return false;
    return wordAt(bytes + size - 8) == wordAt(other + size - 8);
}

inline bool AuditTimeTexts::Memory::Text::set(QByteArrayView text)
{
    size = text.size() <= kCapacity ? text.size() : -1;
    const char* const from = text.data();
    if (size < 0)
        return false;
    if (size < 8) {
        std::copy(from, from + size, bytes);
        return true;
    }
    for (qsizetype at = 0; at + 8 < size; at += 8)
        std::memcpy(bytes + at, from + at, 8);
    std::memcpy(bytes + size - 8, from + size - 8, 8);
    return true;
}

void AuditTimeTexts::textsUtf8(QByteArrayView record, QByteArrayView changeText, QByteArray& display,
                               QByteArray& key, Memory& memory) const
{
    if (memory.maker != id_) {
        memory = Memory();
        memory.maker = id_;
    }
    texts(record, changeText, display, key, &memory);
}

void AuditTimeTexts::texts(QByteArrayView record, QByteArrayView changeText, QByteArray& display, QByteArray& key,
                           Memory* memory) const
{
    const qsizetype begin = changeText.data() - record.data();
    QByteArrayView timeText;
    qsizetype at = -1;
    if (const qsizetype size = sqlTimeTextSize(changeText)) {
        timeText = changeText.first(size);
    } else {
        const qsizetype cut = timeSeparatorIndex(changeText);
        timeText = cut < 0 ? changeText : changeText.first(cut);
        at = displaySeparatorIndex(timeText);
    }
    if (at >= 0) {
        setTo(display, record);
        if (!memory) {
            keyOfDisplayForm(timeText, at, key, nullptr);
        } else if (memory->displayTime.holds(timeText)) {
            memory->misses = 0;
            setTo(key, memory->displayKey.view());
        } else {
            keyOfDisplayForm(timeText, at, key, memory);
            if (memory->keeps() && (!memory->displayKey.set(key) || !memory->displayTime.set(timeText)))
                memory->displayTime.size = -1;
        }
        return;
    }
    // The key of an SQL-form record is its stored time text, character for character.
    setTo(key, timeText);
    // Only the time at the start of field 2 is rewritten: a client or matter named like the time
    // stays as it is. Written in place, each part copied once.
    const QByteArrayView rest = record.sliced(begin + timeText.size());
    auto showRemembered = [&] {
        memory->misses = 0;
        display.resize(begin + memory->shownTime.size + rest.size());
        copyInto(copyInto(copyInto(display.data(), record.first(begin)), memory->shownTime.view()), rest);
    };
    if (memory && memory->sqlTime.holds(timeText)) {
        showRemembered();
        return;
    }
    Parts parts{};
    const bool sameDate = memory && memory->sqlTime.size >= 10 && memory->shownDateSize >= 0 && timeText.size() >= 10 &&
                          std::equal(timeText.begin(), timeText.begin() + 10, memory->sqlTime.bytes);
    if (sameDate) {
        parts.year = memory->year;
        parts.month = memory->month;
        parts.day = memory->day;
    }
    if (memory)
        memory->misses = sameDate ? 0 : memory->misses + 1;
    if (!readSqlDateTime(timeText, parts, sameDate)) {
        setTo(display, record);
        return;
    }
    if (!handFormat_) {
        setTo(display, record.first(begin));
        appendDisplayTime(display, parts);
        if (memory && memory->keeps()) {
            memory->shownDateSize = -1;
            if (!memory->shownTime.set(QByteArrayView(display).sliced(begin)) || !memory->sqlTime.set(timeText))
                memory->sqlTime.size = -1;
        }
        display.append(rest);
        return;
    }
    // The same date and minute as the last record kept, where the short time shows no seconds.
    if (sameDate && timeTokensToTheMinute_ && parts.hour == memory->hour && parts.minute == memory->minute) {
        showRemembered();
        return;
    }
    display.resize(begin + maxDisplayTime_ + rest.size());
    char* const shown = copyInto(display.data(), record.first(begin));
    char* to = sameDate ? copyInto(shown, memory->shownTime.view().first(memory->shownDateSize))
                        : writeFormatted(shown, dateTokens_, parts);
    const qsizetype dateSize = to - shown;
    to = copyInto(to, kDisplaySeparator);
    to = writeFormatted(to, timeTokens_, parts);
    if (memory && memory->keeps()) {
        memory->shownDateSize = dateTokensDateOnly_ ? dateSize : -1;
        memory->year = parts.year;
        memory->month = parts.month;
        memory->day = parts.day;
        memory->hour = parts.hour;
        memory->minute = parts.minute;
        if (!memory->shownTime.set(QByteArrayView(shown, to - shown)) || !memory->sqlTime.set(timeText))
            memory->sqlTime.size = -1;
    }
    to = copyInto(to, rest);
    display.resize(to - display.constData());
}

void AuditTimeTexts::keyOfDisplayForm(QByteArrayView timeText, qsizetype at, QByteArray& out, Memory* memory) const
{
    const QByteArrayView datePart = timeText.first(at);
    QByteArrayView timePart = timeText.sliced(at + kDisplaySeparator.size());
    const qsizetype second = displaySeparatorIndex(timePart);
    if (second >= 0)
        timePart = timePart.first(second);

    DateRead read;
    if (!memory) {
        read = readDatePart(datePart);
    } else if (memory->datePart.holds(datePart)) {
        memory->misses = 0;
        read = memory->dateRead;
    } else {
        read = readDatePart(datePart);
        ++memory->misses;
        if (memory->keeps()) {
            memory->dateRead = read;
            memory->datePart.set(datePart);
        }
    }
    if (read.notADate) {
        // Kept as stored, as any time text that does not read is.
        setTo(out, timeText);
        return;
    }

    // A locale's own digits read as numbers.
    QByteArray ascii;
    if (hasNonAscii(timePart)) {
        ascii = withAsciiDigits(timePart);
        timePart = ascii;
    }
    // Locales that write the morning or afternoon text, or other words, before the hour ("오후 9:05").
    QByteArrayView numbers = timePart;
    for (const QByteArray* marker : {&amText_, &pmText_})
        if (!marker->isEmpty() && startsWith(numbers, *marker))
            numbers = numbers.sliced(marker->size());
    if (textBeforeHour_) {
        qsizetype first = 0;
        while (first < numbers.size() && !isDigit(numbers[first]) && numbers[first] != '-')
            ++first;
        if (first < numbers.size())
            numbers = numbers.sliced(first);
    }
    // The pieces end at ":" or at what the locale writes between them ("09 h 05", "21.05").
    auto pieceEnd = [&numbers](qsizetype from, const QByteArray& separator) {
        qsizetype end = from;
        while (end < numbers.size() && numbers[end] != ':')
            ++end;
        if (end == numbers.size())
            end = -1;
        if (!separator.isEmpty() && !(separator.size() == 1 && separator[0] == ':')) {
            const qsizetype other = numbers.indexOf(separator, from);
            if (other >= 0 && (end < 0 || other < end))
                return std::pair{other, separator.size()};
        }
        return std::pair{end < 0 ? numbers.size() : end, qsizetype(1)};
    };
    qint64 hms[3] = {0, 0, 0};
    qsizetype from = 0;
    for (int i = 0; i < 3 && from <= numbers.size(); ++i) {
        const auto [end, width] = pieceEnd(from, i == 0 ? hourSeparator_ : minuteSeparator_);
        hms[i] = leadingNumber(numbers.sliced(from, end - from));
        from = end + width;
    }
    // 12 AM is the hour after midnight and 12 PM the hour after noon.
    constexpr QByteArrayView pm("PM"), am("AM");
    if (hasMarker(timePart, pm) || (otherPmText_ && hasMarker(timePart, pmText_))) {
        if (hms[0] >= 0 && hms[0] < 12)
            hms[0] += 12;
    } else if ((hasMarker(timePart, am) || (otherAmText_ && hasMarker(timePart, amText_))) && hms[0] == 12) {
        hms[0] = 0;
    }
    // Pieces past their range carry over, as setting them one by one on a date would.
    const qint64 total = hms[0] * 3600 + hms[1] * 60 + hms[2];
    const qint64 days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const qint64 rest = total - days * 86400;
    QDate date = read.date;
    int year = read.year, month = read.month, day = read.day;
    if (days != 0) {
        date = date.addDays(days);
        date.getDate(&year, &month, &day);
    }
    if (!date.isValid() || year < 1 || year > 9999) {
        // Carried past the years a key can hold.
        setTo(out, timeText);
        return;
    }

    // "yyyy-MM-dd HH:mm:ss": every number is known to fit its width here.
    char key[] = "0000-00-00 00:00:00";
    auto put = [&key](int at, int value, int width) {
        for (int i = at + width - 1; i >= at; --i, value /= 10)
            key[i] = char('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    const int seconds = int(rest);  // within a day
    put(11, seconds / 3600, 2);
    put(14, seconds / 60 % 60, 2);
    put(17, seconds % 60, 2);
    setTo(out, QByteArrayView(key, sizeof key - 1));
}

QString AuditTimeTexts::displayText(QStringView record) const
{
    QByteArray out;
    displayTextUtf8(record.toUtf8(), out);
    return textFromUtf8(out);
}

QString AuditTimeTexts::sortKey(QStringView record) const
{
    QByteArray out;
    sortKeyUtf8(record.toUtf8(), out);
    return textFromUtf8(out);
}

QStringView auditTimeText(QStringView record)
{
    // Separators and " -- " are ASCII, so the positions are found on the text itself.
    const qsizetype first = record.indexOf(u"{==}");
    if (first < 0)
        return {};
    const qsizetype second = record.indexOf(u"{==}", first + 4);
    if (second < 0)
        return {};
    const qsizetype begin = second + 4;
    const qsizetype third = record.indexOf(u"{==}", begin);
    const QStringView field = record.mid(begin, (third < 0 ? record.size() : third) - begin);
    const qsizetype cut = field.indexOf(u" -- ");
    return cut < 0 ? field : field.left(cut);
}

namespace {

// Taking the locale's formats apart costs more than a record: kept per thread while the default
// locale and the day stay the same.
const AuditTimeTexts& defaultTimeTexts()
{
    thread_local std::optional<AuditTimeTexts> cached;
    thread_local QDate day;
    const QLocale locale;
    const QDate today = QDate::currentDate();
    if (!cached || day != today || cached->locale() != locale) {
        cached.emplace(locale, today);
        day = today;
    }
    return *cached;
}

}  // namespace

QString fixDateText(QStringView record)
{
    return defaultTimeTexts().displayText(record);
}

QString getSortString(QStringView record)
{
    return defaultTimeTexts().sortKey(record);
}

}  // namespace qmk
