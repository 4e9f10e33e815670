/*
 * Checks the auditing page of the main window in three ways. The first test checks the rectangle
 * of every control in the content area at the design, smallest and larger sizes. The second checks
 * which parent each control has and how the controls stack. The third checks what the page shows
 * before anything is pressed. Placements go through checkPlacements, which resizes the window and
 * ends back at the design size. The other two tests read the same winMain::instance() window.
 */
#include "pages_fixture_geometry.h"

#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "resources/pictures.h"
#include "security/switches.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>

namespace qmk::test {
namespace {

using AuditingPageTest = PagesTest;

// Lists one row per control with its rectangle at each of the three sizes. Controls that stay put
// repeat one rectangle three times, while controls anchored to the right or bottom edge change
// width or height. For example, pBarAuditDB is 587 wide at the design size, 586 at the smallest
// and 787 at the larger.
TEST_F(AuditingPageTest, EveryControlStandsWhereItsTableSaysAndFollowsTheWindow)
{
    winMain* w = winMain::instance();
    // Widths grow by 200 and shrink by 1, heights grow by 100 and shrink by 143 from design to the
    // larger and the smallest size.
    const std::vector<Placement> matterLists = {
        {w->boxMatterBasicChanges, {}, {}, {}},   {w->lblFilterFirstMatters, {}, {}, {}},
        {w->boxMatterSlipChanges, {}, {}, {}},    {w->lblFilterFirstSlips, {}, {}, {}},
        {w->boxMatterInvoiceChanges, {}, {}, {}}, {w->lblFilterFirstInvoices, {}, {}, {}},
        {w->boxMatterPaymentChanges, {}, {}, {}}, {w->lblFilterFirstPayments, {}, {}, {}},
    };
    // Not const, because the four matter lists and their notices are appended below.
    std::vector<Placement> rows = {
        // control               design                  minimum                 larger
        {w->Canvas3,             {112, 52, 164, 32},     {112, 52, 164, 32},     {112, 52, 164, 32}},
        {w->cnvAuditingPower,    {12, 45, 99, 47},       {12, 45, 99, 47},       {12, 45, 99, 47}},
        {w->lblAStatus,          {283, 49, 375, 42},     {283, 49, 374, 42},     {283, 49, 575, 42}},
        {w->barCombine,          {471, 56, 179, 22},     {471, 56, 178, 22},     {471, 56, 379, 22}},
        {w->lblAuditing,         {114, 50, 164, 32},     {114, 50, 164, 32},     {114, 50, 164, 32}},
        {w->whlLoading,          {13, 132, 44, 36},      {13, 132, 44, 36},      {13, 132, 44, 36}},
        {w->pBarAuditDB,         {63, 137, 587, 20},     {63, 137, 586, 20},     {63, 137, 787, 20}},
        {w->lblLoading,          {63, 164, 169, 20},     {63, 164, 169, 20},     {63, 164, 169, 20}},
        {w->barFile,             {345, 164, 305, 20},    {345, 164, 304, 20},    {345, 164, 505, 20}},
        {w->TabPanel2,           {9, 97, 649, 447},      {9, 97, 648, 304},      {9, 97, 849, 547}},
        {w->StaticText3,         {18, 134, 48, 20},      {18, 134, 48, 20},      {18, 134, 48, 20}},
        {w->popClient,           {72, 134, 578, 20},     {72, 134, 577, 20},     {72, 134, 778, 20}},
        {w->StaticText4,         {18, 129, 188, 20},     {18, 129, 188, 20},     {18, 129, 188, 20}},
        {w->boxClientChanges,    {18, 348, 632, 187},    {18, 348, 631, 44},     {18, 348, 832, 287}},
        {w->StaticText5,         {18, 326, 188, 20},     {18, 326, 188, 20},     {18, 326, 188, 20}},
        {w->StaticText6,         {18, 164, 48, 20},      {18, 164, 48, 20},      {18, 164, 48, 20}},
        {w->fldSearch,           {72, 163, 578, 22},     {72, 163, 577, 22},     {72, 163, 778, 22}},
        {w->boxMatters,          {18, 192, 632, 145},    {18, 192, 631, 145},    {18, 192, 832, 145}},
        {w->grpMatterChanges,    {19, 339, 631, 193},    {19, 339, 630, 50},     {19, 339, 831, 293}},
        {w->boxPrefsChanges,     {18, 151, 632, 175},    {18, 151, 631, 175},    {18, 151, 832, 175}},
        {w->lblProcessing,       {281, 56, 183, 22},     {281, 56, 183, 22},     {281, 56, 183, 22}},
        {w->whlMatterChange,     {640, 93, 18, 18},      {639, 93, 18, 18},      {840, 93, 18, 18}},
    };
    // The four matter change lists and their notices share one place.
    for (Placement p : matterLists) {
        // Each copy gets the shared rectangle: width 613 becomes 612 and 813, and height 154 drops
        // by 143 to 11 at the smallest size.
        p.design = {28, 372, 613, 154};
        p.minimum = {28, 372, 612, 11};
        p.larger = {28, 372, 813, 254};
        // p is a copy, so the {} rectangles in matterLists stay empty and only the pushed rows
        // carry placements.
        rows.push_back(p);
    }
    // Goes through design, smallest, larger and design again, checking every row at each size.
    checkPlacements(w, rows);
}

// A control moved onto another page or tab fails the parent check here, and the stacking checks
// decide what a press at a point reaches.
TEST_F(AuditingPageTest, ControlsSitOnTheirTabsAndTheNoticesCoverTheirLists)
{
    winMain* w = winMain::instance();
    // widget(1) of the stacked PagePanel1 holds the page's top controls; the tab pages of
    // TabPanel2 and grpMatterChanges hold the rest.
    QWidget* page1 = w->PagePanel1->widget(1);
    struct Where {
        QWidget* control;
        QWidget* parent;
    };
    const Where where[] = {
        {w->cnvAuditingPower, page1}, {w->lblAuditing, page1}, {w->Canvas3, page1}, {w->lblAStatus, page1},
        {w->barCombine, page1}, {w->lblProcessing, page1}, {w->whlLoading, page1}, {w->whlMatterChange, page1},
        {w->TabPanel2, page1}, {w->boxPrefsChanges, w->TabPanel2->widget(0)},
        {w->boxClientChanges, w->TabPanel2->widget(0)}, {w->popClient, w->TabPanel2->widget(1)},
        {w->boxMatters, w->TabPanel2->widget(1)}, {w->grpMatterChanges, w->TabPanel2->widget(1)},
        {w->boxMatterBasicChanges, w->grpMatterChanges->widget(0)},
        {w->lblFilterFirstSlips, w->grpMatterChanges->widget(1)},
        {w->boxMatterInvoiceChanges, w->grpMatterChanges->widget(2)},
        {w->lblFilterFirstPayments, w->grpMatterChanges->widget(3)},
    };
    // The object name in the failure message tells which control has the wrong parent.
    for (const Where& c : where)
        EXPECT_EQ(c.control->parentWidget(), c.parent) << c.control->objectName().toStdString();

    // Each notice lies above its list (and lets the pointer through to it); the wheel lies above the
    // tab panel's corner.
    auto above = [](QWidget* upper, QWidget* lower) {
        // A parent's children list runs from the bottom to the top of the stacking order, so a
        // later index means painted above and hit first.
        const QObjectList& order = upper->parentWidget()->children();
        return order.indexOf(upper) > order.indexOf(lower);
    };
    EXPECT_TRUE(above(w->lblFilterFirstMatters, w->boxMatterBasicChanges));
    EXPECT_TRUE(above(w->lblFilterFirstSlips, w->boxMatterSlipChanges));
    EXPECT_TRUE(above(w->lblFilterFirstInvoices, w->boxMatterInvoiceChanges));
    EXPECT_TRUE(above(w->lblFilterFirstPayments, w->boxMatterPaymentChanges));
    EXPECT_TRUE(w->lblFilterFirstSlips->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The auditing page is made current before probing, so childAt looks at the page as it is
    // shown.
    w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    // childAt at the wheel's centre returns the wheel only if nothing stacked above it covers that
    // point.
    EXPECT_EQ(page1->childAt(w->whlMatterChange->geometry().center()), w->whlMatterChange);
    // The caption lies above its click target and lets the press through to it.
    EXPECT_TRUE(w->lblAuditing->testAttribute(Qt::WA_TransparentForMouseEvents));
    // childAt skips widgets that are transparent for mouse events, so the caption's centre
    // resolves to Canvas3 beneath it; a caption that caught presses would return itself.
    EXPECT_EQ(page1->childAt(w->lblAuditing->geometry().center()), w->Canvas3);
}

TEST_F(AuditingPageTest, ThePageShowsItsInitialState)
{
    winMain* w = winMain::instance();
    // The power picture is compared by identity with the poweroff resource, and Canvas3 carries no
    // backdrop at all.
    EXPECT_EQ(w->cnvAuditingPower->backdrop(), &poweroff);
    EXPECT_EQ(w->Canvas3->backdrop(), nullptr);
    EXPECT_EQ(w->lblAuditing->text(), QStringLiteral("Auditing Disabled"));
    EXPECT_EQ(w->lblAuditing->palette().color(QPalette::WindowText), QColor(0x6D, 0x6C, 0x6D));
    EXPECT_TRUE(w->lblAuditing->font().bold());
    // The caption font is capped at 20 pixels, yet both the on and the off caption must fit the
    // label's width in the label's own font.
    EXPECT_LE(w->lblAuditing->font().pixelSize(), 20);
    for (bool on : {true, false})
        EXPECT_LE(w->lblAuditing->fontMetrics().horizontalAdvance(auditingLook(on).caption), w->lblAuditing->width());
    EXPECT_EQ(w->lblAStatus->text(), QStringLiteral("Auditing is disabled. Quillmark will not log changes made in the "
                                                    "system to the Auditing Database."));
    EXPECT_FALSE(w->lblAStatus->isHidden());

    // Loading indicators, consolidation progress and notices hidden; the matter wheel shown but still.
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             w->barCombine, w->lblProcessing, w->whlLoading, w->pBarAuditDB, w->lblLoading, w->barFile,
             w->lblFilterFirstMatters, w->lblFilterFirstSlips, w->lblFilterFirstInvoices, w->lblFilterFirstPayments})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    // All three progress bars run from 0 to 100 and start at 0.
    for (QProgressBar* bar : {w->barCombine, w->pBarAuditDB, w->barFile}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_FALSE(w->whlMatterChange->isHidden());
    // The matter wheel is visible but disabled and not spinning.
    EXPECT_FALSE(w->whlMatterChange->isEnabled());
    EXPECT_FALSE(w->whlMatterChange->isSpinning());
    EXPECT_EQ(w->lblLoading->text(), QStringLiteral("Loading Audit Database\u2026"));
    EXPECT_EQ(w->lblLoading->palette().color(QPalette::WindowText), QColor(0x58, 0x58, 0x58));
    EXPECT_EQ(w->lblProcessing->text(), QStringLiteral("Processing Database (1/3)\u2026"));
    EXPECT_EQ(w->lblFilterFirstSlips->text(), QStringLiteral("Please Select a Client or Matter First"));
    EXPECT_TRUE(w->lblFilterFirstSlips->font().bold());

    // The tab panels on their first tab; every list and the pop-up empty under their headings.
    auto tabsOf = [](QTabWidget* panel) {
        QStringList tabs;
        for (int i = 0; i < panel->count(); ++i)
            tabs << panel->tabText(i);
        return tabs;
    };
    // In a tab title, && is Qt's escape for one literal ampersand, since a single & marks a
    // mnemonic.
    EXPECT_EQ(tabsOf(w->TabPanel2), (QStringList{"System", "Clients && Matters"}));
    EXPECT_EQ(tabsOf(w->grpMatterChanges), (QStringList{"Matters", "Slips", "Invoices", "Payments"}));
    EXPECT_EQ(w->TabPanel2->currentIndex(), 0);
    EXPECT_EQ(w->grpMatterChanges->currentIndex(), 0);
    EXPECT_FALSE(w->TabPanel2->isHidden());
    EXPECT_EQ(w->popClient->rowCount(), 0);
    EXPECT_TRUE(w->popClient->font().bold());
    EXPECT_TRUE(w->fldSearch->text().isEmpty());
    // Reads each column's horizontal header text from the list's model, in column order.
    auto headings = [](ListBox* list) {
        QStringList texts;
        for (int c = 0; c < list->columnCount(); ++c)
            texts << list->model()->headerData(c, Qt::Horizontal).toString();
        return texts;
    };
    EXPECT_EQ(headings(w->boxMatters), QStringList{"Matter"});
    // Every list starts with no rows and 22-pixel rows; boxMatters has only a Matter column, while
    // the change lists have Change and Changed By with a 150-pixel second column.
    for (ListBox* list : {w->boxPrefsChanges, w->boxClientChanges, w->boxMatterBasicChanges, w->boxMatterSlipChanges,
                          w->boxMatterInvoiceChanges, w->boxMatterPaymentChanges, w->boxMatters}) {
        // Names the list in any failure inside this iteration.
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_EQ(list->rowCount(), 0);
        EXPECT_EQ(list->defaultRowHeight(), 22);
        if (list != w->boxMatters) {
            EXPECT_EQ(headings(list), (QStringList{"Change", "Changed By"}));
            EXPECT_EQ(list->columnWidth(1), 150);
        }
    }
    // Client: is bold while Search: is not.
    EXPECT_TRUE(w->StaticText3->font().bold());
    EXPECT_EQ(w->StaticText3->text(), QStringLiteral("Client:"));
    EXPECT_FALSE(w->StaticText6->font().bold());
    EXPECT_EQ(w->StaticText6->text(), QStringLiteral("Search:"));
    EXPECT_EQ(w->StaticText4->text(), QStringLiteral("Major Preferences Changes"));
    EXPECT_EQ(w->StaticText5->text(), QStringLiteral("Major Client Changes"));
}

}  // namespace
}  // namespace qmk::test
