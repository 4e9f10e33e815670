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
        if (!c.fields.isEmpty()) {
            EXPECT_EQ(joinFields(c.fields, c.sep), c.text);
        }
    }
}

TEST(Text, LinesWithAnyLineEnd)
{
    const QStringList expected = {"true", "", "third"};
    for (const char* text : {"true\n\nthird", "true\r\n\r\nthird\r\n", "true\r\rthird\r", "true\n\r\nthird\n"})
        EXPECT_EQ(splitLines(QString::fromLatin1(text)), expected) << text;
    EXPECT_EQ(splitLines(""), QStringList());
    EXPECT_EQ(splitLines("\n"), QStringList({""}));

    QTemporaryDir dir;
    QFile f(dir.filePath("t.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8("Zoë\r\nAnn\rBob").toUtf8());
    f.close();
    EXPECT_EQ(readTextLines(f.fileName()), QStringList({QString::fromUtf8("Zoë"), "Ann", "Bob"}));
    EXPECT_THROW(readTextLines(dir.filePath("missing.txt")), FileError);
}
