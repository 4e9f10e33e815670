/*
 * Checks the Auditing page's change lists as drawn and as sorted. The colour test fills a list
 * with two rows through addChange, grabs its viewport and compares pixels with the colours
 * Libraries gives, first under the application palette and then under a dark one. The sort tests
 * read the order back through the cell texts and through auditview::compareChangeRows, which must
 * agree with the sort keys held in cell 1's tag. The lists all belong to the one winMain instance.
 */
#include "mainwindow/winmain_fixture.h"
#include "changerows.h"

#include "auditview/changelists.h"
#include "store/rowcolours.h"

#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace qmk::test {
namespace {

using ChangeListsTest = MainWindowTest;

// Each value is turned into a colour by expected(): Stripe is the alternate row colour, Nothing
// the viewport's Base colour, the rest the row colours of one kind of change.
enum class Expect { Stripe, Nothing, Green, Red, Orange };

// What one row looks like in the list as drawn: a pixel of column 0 and one of column 1, each away
// from any text.
struct RowPixels {
    // A pixel near the right edge of column 0.
    QColor change;
    // A pixel near the right edge of column 1, or the same pixel as change when the list has a
    // single column.
    QColor changedBy;
};

// Renders the whole viewport and samples 2 pixels below the row's top and 3 pixels left of each
// column's right edge, away from left-aligned text. For example, with columns 200 and 80 wide, x
// is 197 for column 0 and 277 for column 1.
RowPixels renderedRow(ListBox& list, int row)
{
    const QImage image = list.viewport()->grab().toImage();
    const int y = list.visualRect(list.listModel()->index(row, 0)).top() + 2;
    const int changeRight = list.columnWidth(0) - 3;
    const int byRight = list.columnCount() > 1 ? list.columnWidth(0) + list.columnWidth(1) - 3 : changeRight;
    return {image.pixelColor(changeRight, y), image.pixelColor(byRight, y)};
}

// Nothing is read from the viewport's own palette, so it follows the dark palette set in the test,
// while the other colours come from Libraries.
QColor expected(Expect e, const ListBox& list)
{
    switch (e) {
    case Expect::Stripe: return Libraries::getAlternateRowColor();
    case Expect::Nothing: return list.viewport()->palette().color(QPalette::Base);
    case Expect::Green: return Libraries::getGreenRowColor();
    case Expect::Red: return Libraries::getRedRowColor();
    case Expect::Orange: return Libraries::getOrangeRowColor();
    }
    return {};
}

// Starts from the current application palette and darkens only Window, Base and Text; the test
// then asserts that Libraries reports a dark appearance under it.
QPalette darkPalette()
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Base, QColor(0x1A, 0x1A, 0x1A));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    return p;
}

// Row 0 lies on the stripe and row 1 does not, so a kind's colour must cover the stripe and an
// unmatched row must show the stripe or plain Base. The cases show that a phrase counts only after
// " -- ", that letter case is ignored, that the slip edit needs six spaces before "Old Slip
// Settings" where five give nothing, that the first kind named in a change decides, and that the
// Preferences and matters lists never colour a row.
TEST_F(ChangeListsTest, RowsShowTheStripeAndTheColourOfTheFirstKindTheyNameInEitherAppearance)
{
    winMain* w = winMain::instance();
    struct Case {
        ListBox* list;
        QString change;
        int row;
        Expect look;
    };
    const QString time = QStringLiteral("1/2/26 9:00 AM");
    const Case cases[] = {
        {w->boxClientChanges, time + " -- New Client Created: Smith", 1, Expect::Green},
        {w->boxClientChanges, time + " -- Existing Client Deleted: Smith", 0, Expect::Red},  // over the stripe
        {w->boxClientChanges, time + " -- existing client modified: Smith", 1, Expect::Orange},  // letter case ignored
        {w->boxClientChanges, time + " -- Client Note Added", 0, Expect::Stripe},
        {w->boxClientChanges, time + " -- Client Note Added", 1, Expect::Nothing},
        {w->boxClientChanges, time + " -- Matter Created", 1, Expect::Nothing},  // another list's kind
        {w->boxMatterBasicChanges, time + " -- Matter Renamed from A to B", 1, Expect::Orange},
        {w->boxMatterBasicChanges, time + " -- Matter Settings Edited", 0, Expect::Orange},
        {w->boxMatterBasicChanges, time + " Matter Created", 1, Expect::Nothing},  // the phrase needs " -- "
        {w->boxMatterSlipChanges, time + " -- Slip Edited      Old Slip Settings", 1, Expect::Orange},
        {w->boxMatterSlipChanges, time + " -- Slip Edited     Old Slip Settings", 1, Expect::Nothing},
        {w->boxMatterSlipChanges, time + " -- Slip Edited     Old Slip Settings", 0, Expect::Stripe},
        {w->boxMatterSlipChanges, time + " -- Slip Created for Ann", 1, Expect::Green},
        {w->boxMatterSlipChanges, time + " -- Slip Deleted by Ann", 1, Expect::Red},
        {w->boxMatterSlipChanges, time + " -- Slips Moved to Jones", 1, Expect::Orange},
        {w->boxMatterInvoiceChanges, time + " -- Invoice Created #12", 1, Expect::Green},
        {w->boxMatterInvoiceChanges, time + " -- Invoice Deleted #12", 0, Expect::Red},
        {w->boxMatterPaymentChanges, time + " -- Payment from Smith Deleted", 1, Expect::Red},
        {w->boxMatterPaymentChanges, time + " -- Payment from Smith", 1, Expect::Nothing},
        {w->boxMatterPaymentChanges, time + " -- Payment from Smith -- Payment Edited", 1, Expect::Orange},
        {w->boxMatterPaymentChanges, time + " -- Payment Applied to #3 -- Payment Deleted", 1, Expect::Green},
        {w->boxMatterPaymentChanges, time + " -- Deposit Edited      Old Deposit Settings", 1, Expect::Orange},
        {w->boxMatterPaymentChanges, time + " -- Withdrawal from Trust", 1, Expect::Red},
        {w->boxPrefsChanges, time + " -- New Client Created: Smith", 1, Expect::Nothing},
        {w->boxPrefsChanges, time + " -- New Client Created: Smith", 0, Expect::Stripe},
        {w->boxMatters, QStringLiteral("-ALL MATTERS-"), 0, Expect::Stripe},
        {w->boxMatters, QStringLiteral("Smith v Jones -- Matter Deleted"), 1, Expect::Nothing},
    };

    // Kept so the application palette can be put back once both appearances have run.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : light);
        // A failed check stops the test here, because a palette that does not switch the
        // appearance would make every pixel comparison below meaningless.
        ASSERT_EQ(Libraries::isDarkAppearance(), dark);
        for (const Case& c : cases) {
            SCOPED_TRACE((c.list->objectName() + " row " + QString::number(c.row) + ": " + c.change +
                          (dark ? " (dark)" : " (light)")).toStdString());
            // Each case starts from an empty list and adds exactly two rows, the case's change at
            // its row and a filler change that names no kind at the other.
            c.list->deleteAllRows();
            for (int r = 0; r < 2; ++r)
                addChange(*c.list, r == c.row ? c.change : QStringLiteral("1/1/26 8:00 AM -- Other"));
            // Index -1 selects no row, so the sampled pixels show the row's own colour and not a
            // selection highlight.
            c.list->setListIndex(-1);
            const RowPixels pixels = renderedRow(*c.list, c.row);
            // Comparing names (#rrggbb) ignores alpha, so only the visible colour matters.
            EXPECT_EQ(pixels.change.name(), expected(c.look, *c.list).name());
            EXPECT_EQ(pixels.changedBy.name(), pixels.change.name()) << "the whole row has one colour";
        }
    }
    QApplication::setPalette(light);
}

TEST_F(ChangeListsTest, ChangeListsOpenSortedLatestFirstAndTheMattersListUnsorted)
{
    winMain* w = winMain::instance();
    for (ListBox* list : {w->boxClientChanges, w->boxPrefsChanges, w->boxMatterBasicChanges, w->boxMatterSlipChanges,
                          w->boxMatterInvoiceChanges, w->boxMatterPaymentChanges}) {
        SCOPED_TRACE(list->objectName().toStdString());
        // Each change list opens sorted on column 0 with direction -1, shown as a descending
        // indicator in the header.
        EXPECT_EQ(list->sortedColumn(), 0);
        EXPECT_EQ(list->columnSortDirection(0), -1);
        EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    // The matters list has no sorted column at all.
    EXPECT_EQ(w->boxMatters->sortedColumn(), -1);
    EXPECT_EQ(w->boxMatters->columnSortDirection(0), -1);
}

QStringList column(const ListBox& list, int c)
{
    QStringList texts;
    for (int r = 0; r < list.rowCount(); ++r)
        texts << list.cell(r, c);
    return texts;
}

// The time column shows dates such as "10/1/26" and "9/1/26", which would order differently as
// text, so only sorting by the key in cell 1's tag gives the expected order.
TEST_F(ChangeListsTest, HeadingsSortTheTimeColumnByItsKeyAndTheUsersByTheirText)
{
    winMain* w = winMain::instance();
    ListBox& list = *w->boxMatterSlipChanges;
    // The displayed times would order otherwise than the keys ("10/..." before "9/...").
    addChange(list, "9/1/26 -- b", "bob", "2026-09-01 10:00:00");
    addChange(list, "10/1/26 -- c", "Carl", "2026-10-01 10:00:00");
    addChange(list, "9/1/26 -- a1", "ann", "2026-09-01 08:00:00");
    addChange(list, "9/1/26 -- a2", "Ann", "2026-09-01 08:00:00");
    addChange(list, "1/1/26 -- z", "zed", "2026-01-01 00:00:00");

    // Through the heading, as the user clicks it: the sorted column flips to ascending.
    auto click = [&](int c) {
        // A point 5 pixels inside section c at mid-height of the header, clicked on the header's
        // viewport as a mouse click would be.
        const QPoint at(list.header()->sectionViewportPosition(c) + 5, list.header()->height() / 2);
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, at);
    };
    click(0);
    // Ascending by key; "a1" and "a2" share a key and stay in the order they were added.
    EXPECT_EQ(column(list, 0), QStringList({"1/1/26 -- z", "9/1/26 -- a1", "9/1/26 -- a2", "9/1/26 -- b", "10/1/26 -- c"}));
    click(0);
    // Sorting descending does not reverse equal keys: "a1" still comes before "a2", so the sort is
    // stable.
    EXPECT_EQ(column(list, 0), QStringList({"10/1/26 -- c", "9/1/26 -- b", "9/1/26 -- a1", "9/1/26 -- a2", "1/1/26 -- z"}))
        << "equal keys keep their order";
    click(1);
    EXPECT_EQ(list.sortedColumn(), 1);
    // Users sort by text with letter case ignored; "ann" and "Ann" compare equal and keep their
    // earlier order.
    EXPECT_EQ(column(list, 1), QStringList({"ann", "Ann", "bob", "Carl", "zed"}));

    // The row comparison gives the order the keys give.
    std::vector<int> rows{0, 1, 2, 3, 4};
    // stable_sort over row numbers with compareChangeRows as the comparison; the EXPECT_TRUE
    // inside checks that the function handles column 0 for every pair it is given.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        int result = 0;
        EXPECT_TRUE(auditview::compareChangeRows(list, a, b, 0, result));
        return result < 0;
    });
    QStringList byComparison;
    for (int r : rows)
        byComparison << list.cellTag(r, 1).toString();
    EXPECT_EQ(byComparison, QStringList({"2026-01-01 00:00:00", "2026-09-01 08:00:00", "2026-09-01 08:00:00",
                                         "2026-09-01 10:00:00", "2026-10-01 10:00:00"}));
    // Set to a value the call must overwrite, so a call that leaves result untouched would fail
    // the check below.
    int result = 7;
    // After the sort by user, rows 0 and 1 are "ann" and "Ann", which share one time key, so the
    // comparison gives 0.
    EXPECT_TRUE(auditview::compareChangeRows(list, 0, 1, 0, result));  // ann and Ann, one time
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(auditview::compareChangeRows(list, 0, 1, 1, result)) << "other columns are the list's own";
}

}  // namespace
}  // namespace qmk::test
