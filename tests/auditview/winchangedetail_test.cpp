/*
 * Tests the change detail sheet: where it bolds changed lines of a settings change, its layout,
 * and how it closes from the keyboard. markedBySheet shows a sheet with a text and waits for
 * Timer1 to stop before reading the marks. boldRuns reads the marks back from the text document.
 * One test calls markChangedSettings directly and checks the ranges it returns.
 */
#include "common/test_support.h"

#include "auditview/winchangedetail.h"
#include "platform/timer.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace qmk::test {
namespace {

// The sheet's text with every bold run in brackets and every line end as CR.
QString boldRuns(const QTextEdit& area)
{
    // Reads block by block, with a CR between blocks. A fragment at Bold weight or more is put in
    // brackets, so a bold "Rate: 100" reads "[Rate: 100]".
    QString out;
    const QTextDocument* doc = area.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin())
            out += u'\r';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const bool bold = f.charFormat().fontWeight() >= QFont::Bold;
            out += bold ? u'[' + f.text() + u']' : f.text();
        }
    }
    return out;
}

// A logged settings change: description, old block and new block under the headers of `kind`.
QString settingsChange(const QString& kind, const QString& description, const QString& oldBlock,
                       const QString& newBlock)
{
    // Layout: description, empty line, old header, empty line, old block, empty line, new header,
    // empty line, new block, empty line, then the user line.
    return description + "\r\rOld " + kind + " Settings\r\r" + oldBlock + "\r\rNew " + kind + " Settings\r\r" +
           newBlock + "\r\rChange Made by Ann";
}

// Bracketed text, whether the "Changes are shown in bold" label shows, and whether any text is
// left selected.
struct Marked {
    QString runs;
    bool label;
    bool selection;
};

Marked markedBySheet(const QString& text)
{
    QPointer<winChangeDetail> sheet = new winChangeDetail;
    sheet->setDetailText(text);
    sheet->show();
    // The marks are read only once Timer1 has stopped after show.
    EXPECT_TRUE(waitFor([&] { return !sheet->Timer1->isRunning(); }));
    // isVisibleTo(sheet) tells whether the label would show when the sheet shows.
    Marked m{boldRuns(*sheet->fldChangeDetail), sheet->lblChanges->isVisibleTo(sheet),
             sheet->fldChangeDetail->textCursor().hasSelection()};
    delete sheet.data();
    return m;
}

TEST(ChangeDetailMarking, ChangedSettingsLinesAreBoldEachWhereItStands)
{
    struct Case {
        const char* name;
        QString text;
        QString runs;  // the text with its bold runs in brackets
        bool label;
    };
    const QString d = QStringLiteral("1/2/26 9:00 AM -- Slip Edited");
    // Lines pair by position and compare without letter case; both lines of an unequal pair are
    // bold. An extra old line is bold, an extra new line is not, and both still show the label.
    // Only the slip pair is read when both headers appear. A missing new header, or an old header
    // with no empty line after it, marks nothing. Blanks around the new block are not bolded. CR
    // LF in the description reads back as one line end.
    const Case cases[] = {
        {"one changed line", settingsChange("Slip", d, "Rate: 100\rHours: 2", "Rate: 120\rHours: 2"),
         settingsChange("Slip", d, "[Rate: 100]\rHours: 2", "[Rate: 120]\rHours: 2"), true},
        {"equal blocks", settingsChange("Slip", d, "Rate: 100\rHours: 2", "Rate: 100\rHours: 2"),
         settingsChange("Slip", d, "Rate: 100\rHours: 2", "Rate: 100\rHours: 2"), false},
        {"blocks differing in letter case", settingsChange("Slip", d, "Rate: abc\rHours: 2", "RATE: ABC\rhours: 2"),
         settingsChange("Slip", d, "Rate: abc\rHours: 2", "RATE: ABC\rhours: 2"), false},
        {"one line differing in letter case", settingsChange("Payment", d, "Memo: x\rSum: 1", "MEMO: X\rSum: 2"),
         settingsChange("Payment", d, "Memo: x\r[Sum: 1]", "MEMO: X\r[Sum: 2]"), true},
        {"longer new block", settingsChange("Slip", d, "A: 1\rB: 2", "A: 1\rB: 2\rC: 3"),
         settingsChange("Slip", d, "A: 1\rB: 2", "A: 1\rB: 2\rC: 3"), true},
        {"longer old block", settingsChange("Slip", d, "A: 1\rB: 2\rC: 3", "A: 1\rB: 2"),
         settingsChange("Slip", d, "A: 1\rB: 2\r[C: 3]", "A: 1\rB: 2"), true},
        {"an empty line in the old block", settingsChange("Slip", d, "A: 1\r\rC: 3", "A: 1\rB: 2\rC: 3"),
         settingsChange("Slip", d, "A: 1\r\rC: 3", "A: 1\r[B: 2]\rC: 3"), true},
        {"an old line repeated in the description",
         settingsChange("Slip", d + " (Rate: 100)", "Rate: 100\rHours: 2", "Rate: 120\rHours: 2"),
         settingsChange("Slip", d + " (Rate: 100)", "[Rate: 100]\rHours: 2", "[Rate: 120]\rHours: 2"), true},
        {"a new line equal to a later old line", settingsChange("Deposit", d, "X: 1\rX: 2", "X: 2\rX: 2"),
         settingsChange("Deposit", d, "[X: 1]\rX: 2", "[X: 2]\rX: 2"), true},
        {"slip and payment headers: the slip pair is read",
         settingsChange("Slip", settingsChange("Payment", d, "P: 1", "P: 2"), "S: 1", "S: 2"),
         settingsChange("Slip", settingsChange("Payment", d, "P: 1", "P: 2"), "[S: 1]", "[S: 2]"), true},
        {"an old header without its new header",
         d + "\r\rOld Slip Settings\r\rRate: 100\rHours: 2\r\rChange Made by Ann",
         d + "\r\rOld Slip Settings\r\rRate: 100\rHours: 2\r\rChange Made by Ann", false},
        {"no headers", d + "\rRate: 100\r\rChange Made by Ann", d + "\rRate: 100\r\rChange Made by Ann", false},
        {"an old header not followed by an empty line",
         d + "\rOld Slip Settings\rA: 1\r\rNew Slip Settings\r\rA: 2\r\rChange Made by Ann",
         d + "\rOld Slip Settings\rA: 1\r\rNew Slip Settings\r\rA: 2\r\rChange Made by Ann", false},
        {"white space around the new block", settingsChange("Slip", d, "A: 1\rB: 2", " \r A: 9\rB: 2 \r"),
         settingsChange("Slip", d, "[A: 1]\rB: 2", " \r [A: 9]\rB: 2 \r"), true},
        {"CR LF line ends in the description", settingsChange("Slip", "a\r\nb\r\nc", "A: 1", "A: 2"),
         settingsChange("Slip", "a\rb\rc", "[A: 1]", "[A: 2]"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Marked m = markedBySheet(c.text);
        EXPECT_EQ(m.runs, c.runs);
        EXPECT_EQ(m.label, c.label);
        EXPECT_FALSE(m.selection) << "nothing is left selected";
    }
}

TEST(ChangeDetailMarking, InALongBlockOnlyTheChangedLinePairIsMarkedWhereItStands)
{
    // Many equal lines, the same few texts again and again, and one changed last line.
    QStringList lines;
    // 20000 equal lines built from ten repeated texts, with only the last pair differing.
    for (int i = 0; i < 20000; ++i)
        lines << QStringLiteral("Field %1: same").arg(i % 10);
    const QString oldBlock = lines.join(u'\r') + "\rLast: 1";
    const QString newBlock = lines.join(u'\r') + "\rLast: 2";
    const QString text = settingsChange("Slip", "d", oldBlock, newBlock);
    const SettingsMarks marks = markChangedSettings(text);
    ASSERT_TRUE(marks.differ);
    // The ranges index into the whole text: the old "Last: 1", then the new "Last: 2" after it.
    ASSERT_EQ(marks.bold.size(), 2U);
    EXPECT_EQ(text.mid(marks.bold[0].start, marks.bold[0].length), "Last: 1");
    EXPECT_EQ(text.mid(marks.bold[1].start, marks.bold[1].length), "Last: 2");
    EXPECT_GT(marks.bold[1].start, marks.bold[0].start);
}

TEST(ChangeDetailSheet, LaidOutAsASheetWithItsLabelHiddenUntilUsed)
{
    QPointer<winChangeDetail> sheet = new winChangeDetail;
    // The sheet's starting size, limits, title, child geometry, texts and Timer1 settings are
    // fixed values.
    EXPECT_EQ(sheet->size(), QSize(562, 540));
    EXPECT_EQ(sheet->minimumSize(), QSize(64, 64));
    EXPECT_EQ(sheet->maximumSize(), QSize(32000, 32000));
    EXPECT_EQ(sheet->windowTitle(), "Untitled");
    EXPECT_EQ(sheet->fldChangeDetail->geometry(), QRect(14, 14, 534, 481));
    EXPECT_EQ(sheet->PushButton1->geometry(), QRect(393, 505, 155, 20));
    EXPECT_EQ(sheet->lblChanges->geometry(), QRect(14, 505, 187, 20));
    EXPECT_TRUE(sheet->fldChangeDetail->isReadOnly());
    EXPECT_TRUE(sheet->fldChangeDetail->toPlainText().isEmpty());
    EXPECT_TRUE(sheet->PushButton1->isDefault());
    EXPECT_EQ(sheet->PushButton1->text(), "OK");
    EXPECT_EQ(sheet->lblChanges->text(), "Changes are shown in bold");
    EXPECT_TRUE(sheet->lblChanges->font().bold());
    EXPECT_TRUE(sheet->lblChanges->isHidden());
    EXPECT_EQ(sheet->Timer1->period(), 1);
    EXPECT_EQ(sheet->Timer1->mode(), Timer::Mode::Single);

    // The text area grows with the sheet; the button keeps to the bottom right, the label to the bottom left.
    sheet->resize(662, 600);
    sheet->show();
    EXPECT_TRUE(waitFor([&] { return sheet->PushButton1->geometry().topLeft() == QPoint(493, 565); }));
    EXPECT_EQ(sheet->fldChangeDetail->geometry(), QRect(14, 14, 634, 541));
    EXPECT_EQ(sheet->lblChanges->geometry(), QRect(14, 565, 187, 20));
    delete sheet.data();
}

TEST(ChangeDetailSheet, EscapeAndReturnActAsOkAndTheSheetGoes)
{
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return");
        QPointer<winChangeDetail> sheet = new winChangeDetail;
        sheet->setDetailText(QStringLiteral("A\r\rChange Made by Ann"));
        sheet->show();
        sheet->fldChangeDetail->setFocus();
        int accepted = 0;
        QObject::connect(sheet, &QDialog::accepted, [&accepted] { ++accepted; });
        // Either key accepts the sheet exactly once, even with the focus in the text area.
        QTest::keyClick(sheet->fldChangeDetail, key);
        EXPECT_EQ(accepted, 1);
        // Running the deferred deletions shows the accepted sheet had scheduled its own deletion.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
    }
}

}  // namespace
}  // namespace qmk::test
