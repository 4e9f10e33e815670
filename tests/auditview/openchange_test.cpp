/*
 * Tests how a change row is opened in its detail sheet. changeDetailText builds the sheet text
 * from one row of a list and a DetailKind. The OpenChangeTest cases drive double-clicks on the
 * Auditing page's lists. A polling SheetWatch records what each visible winChangeDetail shows and
 * closes it through a given action.
 */
#include "mainwindow/winmain_fixture.h"
#include "changerows.h"

#include "auditview/openchange.h"
#include "auditview/winchangedetail.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace qmk::test {
namespace {

using auditview::DetailKind;

// Runs of three blanks become one line end, and what is left of the run stays. So four blanks give
// a line end and a blank, six give two line ends, and two stay as they are. MatterBasic adds the
// row's matter name. Slip turns "<br>" in any letter case into a line end, in the user too. Every
// text ends with "Change Made by " and the user.
TEST(ChangeDetailText, BlanksBreakLinesTheMatterIsNamedAndSlipsBreakAtBr)
{
    struct Case {
        const char* name;
        DetailKind kind;
        QString change, user;
        QString text;
    };
    const Case cases[] = {
        {"one line", DetailKind::Plain, "t -- Client Modified", "Ann", "t -- Client Modified\r\rChange Made by Ann"},
        {"three blanks", DetailKind::Plain, "t -- A   B", "Ann", "t -- A\rB\r\rChange Made by Ann"},
        {"four blanks", DetailKind::Plain, "A    B", "Ann", "A\r B\r\rChange Made by Ann"},
        {"six blanks", DetailKind::Plain, "A      B", "Ann", "A\r\rB\r\rChange Made by Ann"},
        {"two blanks", DetailKind::Plain, "A  B", "Ann", "A  B\r\rChange Made by Ann"},
        {"matter line", DetailKind::MatterBasic, "t -- Matter Renamed   to B", "Ann",
         "t -- Matter Renamed\rto B\r\rMatter Name: Smith v Jones\r\rChange Made by Ann"},
        {"empty user", DetailKind::Plain, "A", "", "A\r\rChange Made by "},
        {"br outside slips", DetailKind::Plain, "A<br>B", "Ann<BR>", "A<br>B\r\rChange Made by Ann<BR>"},
        {"br in slips, any case, the user too", DetailKind::Slip, "A<br>B<BR>C   D", "Ann<Br>",
         "A\rB\rC\rD\r\rChange Made by Ann\r"},
        {"markup is text", DetailKind::Plain, "<b>Rate</b> &amp; <i>", "Ann", "<b>Rate</b> &amp; <i>\r\rChange Made by Ann"},
    };
    ListBox list;
    list.setColumnCount(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.deleteAllRows();
        // An unrelated row comes first, so the text must be read from row 1 and not from row 0.
        addChange(list, "other", "Bob", "2026-01-01 00:00:00", "Other matter");
        // The matter name passed here is what the MatterBasic text shows after "Matter Name:".
        addChange(list, c.change, c.user, "2026-01-02 00:00:00", "Smith v Jones");
        EXPECT_EQ(auditview::changeDetailText(list, 1, c.kind), c.text);
    }
}

using OpenChangeTest = MainWindowTest;

// What a sheet showed while it was open.
struct Seen {
    // Number of looks that found a visible sheet. Tests expect exactly one per open.
    int sheets = 0;
    QString detail;
    QString shown;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool accepted = false;
};

// Watches the window for a shown sheet, notes what it shows and hands it to `act` (which closes it).
class SheetWatch {
public:
    // The timer polls every millisecond for as long as the watch lives.
    SheetWatch(winMain* w, std::function<void(winChangeDetail*)> act) : window_(w), act_(std::move(act))
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    Seen seen;

private:
    void look()
    {
        // window_ is a QPointer, so once the window is deleted the look finds nothing to search.
        if (!window_)
            return;
        for (winChangeDetail* sheet : window_->findChildren<winChangeDetail*>()) {
            if (!sheet->isVisible())
                continue;
            // act_ must close or hide the sheet. A sheet still visible at the next tick would be
            // counted again.
            ++seen.sheets;
            seen.detail = sheet->detailText();
            seen.shown = sheet->fldChangeDetail->toPlainText();
            seen.parent = sheet->parentWidget();
            seen.modality = sheet->windowModality();
            // Connected before act_ runs, so an acceptance caused by act_ is noted.
            QObject::connect(sheet, &QDialog::accepted, sheet, [this] { seen.accepted = true; });
            act_(sheet);
        }
    }
    QPointer<winMain> window_;
    std::function<void(winChangeDetail*)> act_;
    QTimer timer_;
};

void pressOk(winChangeDetail* sheet)
{
    sheet->PushButton1->click();
}

// What a user's double-click on a row delivers: press, release, double-click, release.
void doubleClickRow(ListBox& list, int row)
{
    // Mouse events take viewport coordinates: the center of the row's first cell.
    const QPoint at = list.visualRect(list.listModel()->index(row, 0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
}

// The main window on the Auditing page's tab of slip changes, with rows of our own: no reader runs.
ListBox& slipChanges(winMain* w)
{
    w->loadedDB = true;
    w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    w->TabPanel2->setCurrentIndex(1);
    // Index 1 of grpMatterChanges shows the slip list, so the list is visible to the mouse.
    w->grpMatterChanges->setCurrentIndex(1);
    return *w->boxMatterSlipChanges;
}

TEST_F(OpenChangeTest, DoubleClickingARowShowsItsChangeInASheetOverTheMainWindow)
{
    winMain* w = frontWindow();
    ListBox& slips = slipChanges(w);
    // Six blanks after "Slip Edited" give two line ends, and "<BR>" gives one line end for a slip.
    // "<b>call</b>" stays as text.
    addChange(slips, "1/2/26 9:00 AM -- Slip Edited      Note: <b>call</b><BR>client", "Ann", "2026-01-02 09:00:00",
              "Smith v Jones");
    addChange(slips, "1/2/26 9:05 AM -- Slip Deleted ", "Bob", "2026-01-02 09:05:00", "Smith v Jones");
    ASSERT_TRUE(slips.isVisible());

    SheetWatch watch(w, pressOk);
    doubleClickRow(slips, 0);
    ASSERT_TRUE(waitFor([&] { return watch.seen.sheets > 0; }));
    settle();

    const QString expected = "1/2/26 9:00 AM -- Slip Edited\r\rNote: <b>call</b>\rclient\r\rChange Made by Ann";
    EXPECT_EQ(watch.seen.sheets, 1);
    EXPECT_EQ(watch.seen.detail, expected);
    // The sheet shows plain text with each CR as a newline.
    EXPECT_EQ(watch.seen.shown, QString(expected).replace(u'\r', u'\n')) << "shown as plain text, markup and all";
    EXPECT_EQ(watch.seen.parent, w);
    // The sheet is a child of the main window and window-modal over it.
    EXPECT_EQ(watch.seen.modality, Qt::WindowModal);
    EXPECT_TRUE(watch.seen.accepted);
    EXPECT_TRUE(w->findChildren<winChangeDetail*>().isEmpty()) << "a closed sheet is gone";
}

TEST_F(OpenChangeTest, ADoubleClickWithNoRowSelectedMakesNoSheet)
{
    // Five lists each get a row with nothing selected. A double-click signal emitted on each must
    // open no sheet.
    winMain* w = winMain::instance();
    SheetWatch watch(w, pressOk);
    for (ListBox* list : {w->boxClientChanges, w->boxMatterBasicChanges, w->boxMatterSlipChanges,
                          w->boxMatterInvoiceChanges, w->boxMatterPaymentChanges}) {
        SCOPED_TRACE(list->objectName().toStdString());
        addChange(*list, "t -- A");
        list->setListIndex(-1);
        emit list->doubleClick();
        settle();
        EXPECT_EQ(watch.seen.sheets, 0);
    }
}

TEST_F(OpenChangeTest, TheMainWindowMayGoWhileItsSheetIsOpen)
{
    // A sign-in to another folder during the sheet's wait closes the main window.
    QPointer<winMain> w = frontWindow();
    ListBox& slips = slipChanges(w);
    addChange(slips, "1/2/26 9:00 AM -- Slip Deleted ");
    // Deleting the window while its sheet is open is expected to close both without trouble. The
    // QPointer lets the wait see the deletion.
    SheetWatch watch(w, [w](winChangeDetail*) { delete w.data(); });
    doubleClickRow(slips, 0);
    ASSERT_TRUE(waitFor([&] { return w.isNull(); }));
    settle();
    EXPECT_EQ(watch.seen.sheets, 1);
}

}  // namespace
}  // namespace qmk::test
