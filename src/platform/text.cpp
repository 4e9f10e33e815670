/*
 * Text helpers: comparison that ignores letter case, fields split at a separator string, strict
 * and lenient UTF-8 decoding, and line splitting that treats LF, CRLF and CR alike. The counting,
 * bounded and indexed field functions all walk forEachField from the header, so they find the same
 * fields as splitFields while copying nothing. firstLines applies splitLines' rules to raw bytes.
 * readTextLines throws FileError, unlike the others.
 */
#include "platform/text.h"

#include "platform/error.h"

#include <QFile>
#include <QStringDecoder>

namespace qmk {

bool textEquals(const QString& a, const QString& b)
{
    // Case folding only, not ordering by the user's locale.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int textCompare(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

QStringList splitFields(const QString& text, const QString& separator)
{
    // QString::split would give one empty field for an empty text; here an empty text has none.
    if (text.isEmpty())
        return {};
    return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString joinFields(const QStringList& fields, const QString& separator)
{
    return fields.join(separator);
}

qsizetype countFields(QStringView text, QStringView separator, qsizetype most)
{
    qsizetype fields = 0;
    // The walk stops at the first field past most: with most 2 and "a,b,c,d", the third field
    // returns false and 3 is returned.
    forEachField(text, separator, [&](QStringView) { return ++fields <= most; });
    return fields;
}

bool moreFieldsThan(QStringView text, QStringView separator, qsizetype most)
{
    // More than `most` fields are at least `most` separators, which never overlap.
    if (text.size() < most * separator.size())
        return false;
    // With most 3 and separator ",", "ab" (2 characters) is answered false without a walk, since
    // four fields need three separators.
    return countFields(text, separator, most) > most;
}

QStringList firstFields(QStringView text, QStringView separator, qsizetype count)
{
    QStringList fields;
    // After count fields the lambda returns false, so the remainder is never split.
    if (count <= 0)
        return fields;
    forEachField(text, separator, [&](QStringView field) {
        fields.append(field.toString());
        return fields.size() < count;
    });
    return fields;
}

QStringView fieldAt(QStringView text, QStringView separator, qsizetype index)
{
    QStringView found;
    qsizetype at = 0;
    forEachField(text, separator, [&](QStringView field) {
        // Skips the first index fields; an index past the last field leaves found as an empty
        // view.
        if (at++ < index)
            return true;
        found = field;
        return false;
    });
    return found;
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless: a decoder that keeps state would hold a cut sequence back for a next call that
    // never comes, and report no error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Set by an invalid sequence and, since the decoder keeps no state, by one cut off at the end.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(text.mid(start, i - start));
        // CR followed by LF is one line end: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives
        // "a", "" and "b".
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // A final line end leaves start at n, so no empty last line is added.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QList<QByteArrayView> firstLines(QByteArrayView bytes, qsizetype count)
{
    // A line end is a byte of its own in UTF-8, never part of another character: the bytes split where
    // their text would.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n && lines.size() < count; ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.append(bytes.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // The tail without a line end is a line only while fewer than count have been found.
    if (start < n && lines.size() < count)
        lines.append(bytes.sliced(start));
    return lines;
}

QStringList readTextLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll can stop short on a read error, which shows only in error(), so the bytes are not
    // trusted until this check.
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    return splitLines(QString::fromUtf8(bytes));
}

QString textFromUtf8(QByteArrayView utf8)
{
    // ConvertInitialBom keeps a leading BOM as U+FEFF, and Stateless turns a cut sequence at the
    // end into a replacement character instead of holding it back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder(utf8);
}

}  // namespace qmk
