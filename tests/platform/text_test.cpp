/*
 * Tests the text helpers: letter-case-blind comparison, splitting and joining at multi-character
 * separators, and line splitting over any mix of "\n", "\r\n" and "\r", including reading a file.
 * The walks that stop early (countFields, firstFields, fieldAt, firstLines) are checked against
 * the full split of the same text, so any text the split handles becomes a case for all of them.
 */
#include "platform/error.h"
#include "platform/text.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qmk;

TEST(Text, CaseInsensitiveEqualityAndOrder)
{
    EXPECT_TRUE(textEquals("Quillmark Data", "quillmark data"));
    EXPECT_TRUE(textEquals(QString::fromUtf8("MÜLLER"), QString::fromUtf8("müller")));
    EXPECT_FALSE(textEquals("abc", "abcd"));
    // Holds only when case is ignored: in plain code-unit order 'B' (0x42) sorts before 'a'
    // (0x61).
    EXPECT_LT(textCompare("apple", "Banana"), 0);
    EXPECT_GT(textCompare("Cherry", "banana"), 0);
    EXPECT_EQ(textCompare("JDoe", "jdoe"), 0);
}

TEST(Text, SplitAndJoinAtLongSeparators)
{
    struct Case {
        QString text;
        QString sep;
        QStringList fields;
    };
    // Empty text gives no fields at all, yet a separator at either end gives an empty field there:
    // "{==}b{==}" becomes "", "b", "".
    const Case cases[] = {
        {"", "{==}", {}},
        {"a", "{==}", {"a"}},
        {"a{==}b{==}c", "{==}", {"a", "b", "c"}},
        {"{==}b{==}", "{==}", {"", "b", ""}},
        {"x|-|y", "|-|", {"x", "y"}},
        {"r1<C>r2", "<C>", {"r1", "r2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitFields(c.text, c.sep), c.fields) << c.text.toStdString();
        // The join is checked only where the split gave fields, which leaves out the empty text.
        if (!c.fields.isEmpty()) {
            EXPECT_EQ(joinFields(c.fields, c.sep), c.text);
        }
    }
}

// The walks that count, take the first fields or one field give what splitting the whole text gives,
// separators at either end, next to each other and cut short included.
TEST(Text, FieldWalksAgreeWithTheSplit)
{
    const struct {
        QString text;
        QString sep;
    } cases[] = {
        {"", "!=!"},          {"a", "!=!"},         {"!=!", "!=!"},          {"!=!!=!", "!=!"},
        {"a!=!b!=!", "!=!"},  {"!=!a!=!!=!b", "!=!"}, {"a!=b!=!c", "!=!"},     {"a!=!=!b", "!=!"},
        {"x>.>y>.>z>.>w>.>v", ">.>"}, {"||-|-|", "|-|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList all = splitFields(c.text, c.sep);
        // n runs one past the field count so that both an exact request and one past the end are
        // tested.
        for (qsizetype n = 0; n <= all.size() + 1; ++n) {
            // countFields stops after n + 1 fields: "a!=!b!=!" has 3 fields, so n = 1 expects
            // min(3, 2) = 2.
            EXPECT_EQ(countFields(c.text, c.sep, n), std::min(all.size(), n + 1)) << n;
            EXPECT_EQ(firstFields(c.text, c.sep, n), all.mid(0, n)) << n;
            // QStringList::value gives an empty string past the end, so fieldAt past the last
            // field must also give empty text.
            EXPECT_EQ(fieldAt(c.text, c.sep, n).toString(), all.value(n)) << n;
        }
    }
}

TEST(Text, FirstLinesAgreeWithTheSplit)
{
    // Lone "\r", "\r\n", "\n\r\n" and trailing line ends are mixed; firstLines takes raw bytes and
    // yields byte views, so they are read as Latin-1 before comparing.
    for (const char* text : {"", "\n", "a", "a\n", "a\r\nb", "a\r\rb\n\nc", "a\n\r\nb\r", "\r\n\r\n", "x\ry"}) {
        const QStringList all = splitLines(QString::fromLatin1(text));
        for (qsizetype n = 0; n <= all.size() + 1; ++n) {
            QStringList first;
            for (const QByteArrayView line : firstLines(text, n))
                first.append(QString::fromLatin1(line));
            // Percent-encoding makes CR and LF visible in a failure message.
            EXPECT_EQ(first, all.mid(0, n)) << QByteArray(text).toPercentEncoding().constData() << ' ' << n;
        }
    }
}

TEST(Text, LinesWithAnyLineEnd)
{
    const QStringList expected = {"true", "", "third"};
    // "true\n\r\nthird\n" expects two line ends, "\n" then "\r\n", rather than one "\n\r".
    for (const char* text : {"true\n\nthird", "true\r\n\r\nthird\r\n", "true\r\rthird\r", "true\n\r\nthird\n"})
        EXPECT_EQ(splitLines(QString::fromLatin1(text)), expected) << text;
    EXPECT_EQ(splitLines(""), QStringList());
    // A trailing line end adds no empty last line, so "\n" holds one empty line and "" none.
    EXPECT_EQ(splitLines("\n"), QStringList({""}));

    QTemporaryDir dir;
    QFile f(dir.filePath("t.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8("Zoë\r\nAnn\rBob").toUtf8());
    f.close();
    EXPECT_EQ(readTextLines(f.fileName()), QStringList({QString::fromUtf8("Zoë"), "Ann", "Bob"}));
    // A missing file throws FileError rather than giving an empty list.
    EXPECT_THROW(readTextLines(dir.filePath("missing.txt")), FileError);
}
