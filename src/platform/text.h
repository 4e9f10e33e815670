#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace qmk {

// Names, passwords, folder names and keywords are compared without regard to letter case.
bool textEquals(const QString& a, const QString& b);
// Negative, zero or positive, letter case ignored.
int textCompare(const QString& a, const QString& b);
struct TextLess {
    bool operator()(const QString& a, const QString& b) const { return textCompare(a, b) < 0; }
};

// Splits at a separator of any length. An empty text has no fields; otherwise empty fields are kept.
QStringList splitFields(const QString& text, const QString& separator);
QString joinFields(const QStringList& fields, const QString& separator);
// Calls `f` with each field splitFields gives, as a view into `text`, until `f` returns false. Nothing
// is copied: a text of millions of fields costs no memory to be walked.
template <typename F>
void forEachField(QStringView text, QStringView separator, F&& f)
{
    if (text.isEmpty())
        return;
    for (qsizetype start = 0;;) {
        const qsizetype end = text.indexOf(separator, start);
        if (!f(text.sliced(start, (end < 0 ? text.size() : end) - start)) || end < 0)
            return;
        start = end + separator.size();
    }
}
// The fields splitFields gives, counted without building them, and no further than one past `most`:
// a text of millions of empty fields costs no memory to be found out.
qsizetype countFields(QStringView text, QStringView separator, qsizetype most);
// Whether splitFields gives more than `most` fields: a text too short to hold `most` separators is not
// walked at all.
bool moreFieldsThan(QStringView text, QStringView separator, qsizetype most);
// The first `count` fields splitFields gives (fewer when there are fewer); the rest is not split.
QStringList firstFields(QStringView text, QStringView separator, qsizetype count);
// Field `index` of what splitFields gives, or the empty text when there is none.
QStringView fieldAt(QStringView text, QStringView separator, qsizetype index);

// The text of bytes that are wholly UTF-8, else nothing: a sequence cut short at the end is not
// UTF-8 either, so no half character is silently dropped or replaced.
std::optional<QString> strictUtf8(QByteArrayView bytes);

// Lines of UTF-8 text ending in LF, CRLF or CR; a final line end does not add an empty line.
QStringList splitLines(const QString& text);
// The first `count` lines of UTF-8 bytes as splitLines gives them (fewer when there are fewer), as
// views into the bytes: nothing after them is looked at, and no line is copied.
QList<QByteArrayView> firstLines(QByteArrayView bytes, qsizetype count);
// Reads a whole text file as UTF-8 and splits it into lines; raises FileError when it cannot be read.
QStringList readTextLines(const QString& path);

// UTF-8 bytes as text, keeping a leading byte-order mark as the character it is (QString::fromUtf8
// drops it): a field or record that begins with one converts back to the same bytes. Bytes that are
// not UTF-8 become replacement characters.
QString textFromUtf8(QByteArrayView utf8);

}  // namespace qmk
