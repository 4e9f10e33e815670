// The matter change lists of the Auditing page, driven as the administrator drives them: the client
// pop-up, the matters list and the search field, over record lists installed directly.

#include "mainwindow/winmain_fixture.h"

#include "audit/auditclientindex.h"
#include "audit/task.h"
#include "auditview/auditbrowsing.h"
#include "auditview/listboxextensions.h"
#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>

#include <stdexcept>

using namespace qmk;
using namespace qmk::auditview;

namespace {

// One audit record as the tests build it. The first five fields become the record's text, and key
// is the sort key it is stored under.
struct Record {
    QString client, matter, change, user, kind, key;
};

// With the index by client the reader gives every snapshot, or without, when the fills look at every record.
AuditSnapshotPtr snapshotOf(const std::vector<Record>& records, bool indexed = true)
{
    auto snapshot = std::make_shared<AuditSnapshot>();
    for (const Record& r : records) {
        // Fields are joined in the order client, matter, change, user, kind. Each record goes to
        // the list that auditKindOf picks from its kind, together with its key.
        const QString text = QStringList{r.client, r.matter, r.change, r.user, r.kind}.join(kAuditFieldSeparator);
        snapshot->list(auditKindOf(r.kind)).append(text, r.key);
    }
    // Sorting by key comes after every append, so the records can be listed in any order.
    for (AuditRecordList& list : snapshot->lists)
        list.sortByKey();
    // The loop condition tests indexed, so with indexed false no kind is indexed at all. The tests
    // run each case both ways.
    for (int k = 0; indexed && k < kAuditKindCount; ++k)
        indexAuditClients(*snapshot, AuditSnapshot{}, static_cast<AuditKind>(k));
    return snapshot;
}

// Turns i into minutes i/60 and seconds i%60, each padded to two digits. For example, key(75) is
// "2021-01-01 00:01:15". As text these keys sort in the order of i only while i/60 has two digits,
// that is for i below 6000.
QString key(int i)
{
    return QStringLiteral("2021-01-01 00:%1:%2").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
}

const QString kCL = QStringLiteral("-.-CLIENT LEVEL-.-");

// Keys in the order listed: t1 is the oldest.
std::vector<Record> sampleRecords()
{
    const std::vector<std::array<const char*, 5>> rows = {
        {"Smith", "M1", "t1 -- Matter Created", "Ann", "Matter Basic"},
        {"Jones", "M1", "t2 -- Matter Created", "Bob", "Matter Basic"},
        {"Smith", "--NM--", "t3 -- Matter Deleted", "Bob", "Matter Basic"},
        {"Smith", "M1", "t4 -- Slip Created", "Ann", "Matter Slip"},
        {"A & B", "Case", "t5 -- Invoice Created", "Bob", "Matter Invoice"},
        {"Smith", "-.-CLIENT LEVEL-.-", "t6 -- Funds Refunded", "Ann", "Payment"},
        {"Jones", "-.-CLIENT LEVEL-.-", "t7 -- Funds Refunded", "Bob", "Payment"},
        {"all", "X", "t8 -- Payment Edited", "Bob", "Payment"},
        {"smith", "m1", "t9 -- Payment Edited", "Ann", "Payment"},
        {"Smith", "-client level-", "t10 -- Matter Renamed", "Bob", "Matter Basic"},
        {"Jones", "Y", "t11--nospace", "Cy", "Matter Slip"},
    };
    std::vector<Record> records;
    for (size_t i = 0; i < rows.size(); ++i)
        records.push_back({rows[i][0], rows[i][1], rows[i][2], rows[i][3], rows[i][4], key(static_cast<int>(i + 1))});
    return records;
}

// The column-0 texts in row order. The search tests rely on rowCount counting only shown rows: a
// row hidden by the search is left out.
QStringList changes(const ListBox& list)
{
    QStringList texts;
    for (int r = 0; r < list.rowCount(); ++r)
        texts << list.cell(r, 0);
    return texts;
}

// page() installs the records and fills the two controls. choose() drives them as the
// administrator does and waits for the fill, and allChanges() reads the results. Every helper uses
// w, so page() or samplePage() must run first.
class MatterChangesTest : public test::MainWindowTest {
protected:
    // The page as the reader leaves it: the records, the pop-up ("ALL", a separator, the clients)
    // and the matters list (the two title rows, then each matter with its client).
    winMain* page(const std::vector<Record>& records, const QStringList& clients,
                  const std::vector<std::pair<QString, QString>>& matters)
    {
        w = frontWindow();
        // On the Auditing page, as read already: the page switch starts no reader.
        w->loadedDB = true;
        // Index 1 of TabPanel2 is the tab that holds the matter change lists.
        w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
        w->TabPanel2->setCurrentIndex(1);
        w->auditSnapshot = snapshotOf(records);
        {
            // Blocking signals means adding the entries and selecting ALL starts nothing. The
            // tests themselves make the first choice.
            const QSignalBlocker quiet(w->popClient);
            w->popClient->addRow(QStringLiteral("ALL"));
            w->popClient->addSeparator();
            for (const QString& c : clients)
                w->popClient->addRow(QString(c).replace(QStringLiteral("&"), QStringLiteral("&&")));
            w->popClient->setListIndex(0);
        }
        for (const QString& title : {QStringLiteral("-ALL MATTERS-"), QStringLiteral("-CLIENT LEVEL-")}) {
            w->boxMatters->addRow(title);
            // The title rows carry no cell tag. matterRow finds them only when no client is given,
            // and shownMatters prints them as "-ALL MATTERS-/".
            w->boxMatters->setCellBold(w->boxMatters->rowCount() - 1, 0, true);
        }
        for (const auto& [matter, client] : matters) {
            // Matter rows keep the matter as text and help tag, and the client in the cell tag.
            // The narrowing test expects "Y", tagged "SMITH", under the Smith entry, so the tag is
            // compared without letter case.
            const int row = w->boxMatters->addRow(matter);
            w->boxMatters->setCellTag(row, 0, client);
            w->boxMatters->setCellHelpTag(row, 0, matter);
        }
        return w;
    }

    winMain* samplePage()
    {
        return page(sampleRecords(), {"A & B", "all", "Jones", "Smith"},
                    {{"M1", "Smith"}, {"M1", "Jones"}, {"Case", "A & B"}, {"X", "all"}, {"-client level-", "Smith"},
                     {"Y", "SMITH"}});
    }

    // Looks for an exact match on the entry text, where row 0 is ALL and row 1 the separator. When
    // nothing matches it records a failure and returns 0, so the test carries on with ALL.
    int entry(const QString& client) const
    {
        for (int i = 0; i < w->popClient->rowCount(); ++i)
            if (w->popClient->rowText(i) == client)
                return i;
        ADD_FAILURE() << "no entry " << client.toStdString();
        return 0;
    }

    // The shown row of the matters list with this text (and client, for matters).
    int matterRow(const QString& text, const QString& client = QString()) const
    {
        // A null client matches any tag. An empty QString() is null, so callers that pass no
        // client match titles and matters alike.
        for (int r = 0; r < w->boxMatters->rowCount(); ++r)
            if (w->boxMatters->cell(r, 0) == text &&
                (client.isNull() || w->boxMatters->cellTag(r, 0).toString() == client))
                return r;
        ADD_FAILURE() << "no matter row " << text.toStdString();
        return 0;
    }

    bool settled() const { return !w->auditBrowsing->filling() && !w->auditBrowsing->searching(); }
    // An ASSERT in a void helper leaves only the helper. After a timeout the test goes on, with
    // the failure recorded.
    void waitSettled() { ASSERT_TRUE(test::waitFor([this] { return settled(); })); }

    void choose(const QString& client, const QString& matter, const QString& matterClient = QString())
    {
        // The client is set first because it narrows the matters list. The matter row is then
        // looked up in the narrowed list.
        w->popClient->setListIndex(entry(client));
        w->boxMatters->setListIndex(matterRow(matter, matterClient));
        waitSettled();
    }

    // Lists come in changeLists order: basic, slips, invoices, payments.
    std::array<QStringList, 4> allChanges() const
    {
        std::array<QStringList, 4> all;
        for (size_t k = 0; k < 4; ++k)
            all[k] = changes(*w->auditBrowsing->changeLists()[k]);
        return all;
    }

    // Set by page(); null until then.
    winMain* w = nullptr;
};

using Lists = std::array<QStringList, 4>;

// Expects each pop-up and matters choice to fill the four lists, newest first, with both snapshot
// forms. Sample trace: Smith with every matter takes t1, t3, t4 and t10, takes t9 too although its
// client is "smith", and leaves out the client-level t6. The basic list then reads t10, t3, t1.
TEST_F(MatterChangesTest, EachChoiceListsItsChangesNewestFirst)
{
    samplePage();
    struct Case {
        const char* name;
        QString client, matter, matterClient;
        Lists expected;  // basic, slips, invoices, payments
    };
    // The client-level choice under ALL lists only t7 and t6. "all" is a client, so it takes t8
    // alone. "everything" leaves out t6 and t7 and keeps t11, whose change has no blanks around
    // the dashes.
    const Case cases[] = {
        {"every client, client level", "ALL", "-CLIENT LEVEL-", {}, {{{}, {}, {}, {"t7 -- Funds Refunded", "t6 -- Funds Refunded"}}}},
        {"one client, every matter: no-matter rows in, client-level rows out", "Smith", "-ALL MATTERS-", {},
         {{{"t10 -- Matter Renamed", "t3 -- Matter Deleted", "t1 -- Matter Created"}, {"t4 -- Slip Created"}, {},
           {"t9 -- Payment Edited"}}}},
        {"a matter another client also has, in any letter case", "Smith", "M1", "Smith",
         {{{"t1 -- Matter Created"}, {"t4 -- Slip Created"}, {}, {"t9 -- Payment Edited"}}}},
        {"a client recorded with one ampersand", "A && B", "-ALL MATTERS-", {}, {{{}, {}, {"t5 -- Invoice Created"}, {}}}},
        {"a client named all is that client only", "all", "-ALL MATTERS-", {}, {{{}, {}, {}, {"t8 -- Payment Edited"}}}},
        {"a matter named like a title row", "Smith", "-client level-", {}, {{{"t10 -- Matter Renamed"}, {}, {}, {}}}},
        {"everything", "ALL", "-ALL MATTERS-", {},
         {{{"t10 -- Matter Renamed", "t3 -- Matter Deleted", "t2 -- Matter Created", "t1 -- Matter Created"},
           {"t11--nospace", "t4 -- Slip Created"}, {"t5 -- Invoice Created"},
           {"t9 -- Payment Edited", "t8 -- Payment Edited"}}}},
    };
    // The snapshot is swapped in place between rounds. Every case must then give its own lists,
    // whatever the case before it chose.
    for (const bool indexed : {true, false}) {
        w->auditSnapshot = snapshotOf(sampleRecords(), indexed);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", by the index" : ", every record looked at"));
            choose(c.client, c.matter, c.matterClient);
            EXPECT_EQ(allChanges(), c.expected);
            // After every settled choice these four notices stay hidden, as does the wheel,
            // because no list here comes near the record limit.
            for (QLabel* notice : {w->lblFilterFirstMatters, w->lblFilterFirstSlips, w->lblFilterFirstInvoices,
                                   w->lblFilterFirstPayments})
                EXPECT_TRUE(notice->isHidden());
            EXPECT_TRUE(w->whlMatterChange->isHidden());
        }
    }

    // The row as the other handlers read it.
    const ListBox& payments = *w->boxMatterPaymentChanges;
    // The last case was "everything", so payment row 0 is t9. Its matter tag keeps the recorded
    // letters, "m1", and its user cell's tag is the key key(9).
    EXPECT_EQ(payments.cellTag(0, 0).toString(), "m1");
    EXPECT_EQ(payments.cellHelpTag(0, 0), "t9 -- Payment Edited");
    EXPECT_EQ(payments.cell(0, 1), "Ann");
    EXPECT_EQ(payments.cellTag(0, 1).toString(), key(9));
}

TEST_F(MatterChangesTest, LongFillsGiveEveryRowItsOwnTexts)
{
    // Lengths around the stretches and groups a fill is built in, more matters and users than a
    // helper keeps texts for, letters beyond ASCII, and another client's records in between.
    const char* const kinds[] = {"Matter Basic", "Matter Slip", "Matter Invoice", "Payment"};
    // Row counts per kind, in the order of kinds: basic, slips, invoices, payments.
    const int lengths[] = {1, 1025, 17, 2100};
    std::vector<Record> records;
    std::array<std::vector<Record>, 4> expected;
    // One counter runs over both clients' records. Keys therefore rise in push order and never
    // repeat; the largest t stays well below 6000.
    int t = 0;
    for (size_t k = 0; k < 4; ++k) {
        for (int i = 0; i < lengths[k]; ++i) {
            const int n = t;
            // n % 1500 and n % 1100 make matter and user texts repeat across rows, so each row
            // must still show the text of its own record.
            const Record r{"Smith", QStringLiteral("M\u00e4tter %1").arg(n % 1500),
                           QStringLiteral("c%1 -- Slip Created \u00e9").arg(n), QStringLiteral("User %1").arg(n % 1100),
                           kinds[k], key(t++)};
            records.push_back(r);
            // Keys rise, so putting each record at the front leaves expected[k] newest first.
            expected[k].insert(expected[k].begin(), r);  // newest first
            // Every third Smith record is followed by a Jones record with the next key, which the
            // Smith choice must skip.
            if (i % 3 == 0)
                records.push_back({"Jones", "M1", QStringLiteral("j%1 -- Slip Created").arg(i), "Bob", kinds[k], key(t++)});
        }
    }
    page(records, {"Jones", "Smith"}, {{"M1", "Jones"}});
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "by the index" : "every record looked at");
        w->auditSnapshot = snapshotOf(records, indexed);
        // Choosing the client-level row under ALL first lists nothing here. The Smith choice that
        // follows is then a new choice in both rounds.
        choose("ALL", "-CLIENT LEVEL-");
        choose("Smith", "-ALL MATTERS-");
        for (size_t k = 0; k < 4; ++k) {
            const ListBox& list = *w->auditBrowsing->changeLists()[k];
            // For Smith alone the expected counts are 1, 1025, 17 and 2100.
            ASSERT_EQ(list.rowCount(), static_cast<int>(expected[k].size())) << kinds[k];
            for (int row = 0; row < list.rowCount(); ++row) {
                const Record& r = expected[k][static_cast<size_t>(row)];
                ASSERT_EQ(list.cell(row, 0), r.change) << kinds[k] << " row " << row;
                ASSERT_EQ(list.cellHelpTag(row, 0), r.change);
                ASSERT_EQ(list.cellTag(row, 0).toString(), r.matter) << r.change.toStdString();
                ASSERT_EQ(list.cell(row, 1), r.user) << r.change.toStdString();
                ASSERT_EQ(list.cellTag(row, 1).toString(), r.key);
            }
        }
    }
}

// The change text holds "<C>" three times. The test expects it whole in column 0, with matter,
// user and key still taken from their own fields.
TEST_F(MatterChangesTest, TextsHoldingTheOldCellSeparatorStayInTheirCells)
{
    page({{"Smith", "M1", "t1 -- Slips Moved <C>M2<C>x<C>Eve", "Ann", "Matter Slip", key(1)}}, {"Smith"}, {{"M1", "Smith"}});
    choose("ALL", "-ALL MATTERS-");
    ASSERT_EQ(w->boxMatterSlipChanges->rowCount(), 1);
    EXPECT_EQ(w->boxMatterSlipChanges->cell(0, 0), "t1 -- Slips Moved <C>M2<C>x<C>Eve");
    EXPECT_EQ(w->boxMatterSlipChanges->cellTag(0, 0).toString(), "M1");
    EXPECT_EQ(w->boxMatterSlipChanges->cell(0, 1), "Ann");
    EXPECT_EQ(w->boxMatterSlipChanges->cellTag(0, 1).toString(), key(1));
}

// With one slip and 99999 or 100000 payments, choosing every matter of every client should list
// 99999 payments. At 100000 it should list none and show the payments notice instead. The slip
// list fills either way.
TEST_F(MatterChangesTest, EveryMatterOfEveryClientStopsAtOneHundredThousandRecords)
{
    for (const int payments : {99999, 100000}) {
        SCOPED_TRACE(payments);
        std::vector<Record> records{{"Smith", "M1", "t -- Slip Created", "Ann", "Matter Slip", key(1)}};
        for (int i = 0; i < payments; ++i)
            records.push_back({"Smith", "M1", "p -- Payment Edited", "Ann", "Payment", key(2)});
        page(records, {"Smith"}, {{"M1", "Smith"}});
        choose("ALL", "-ALL MATTERS-");
        const bool guarded = payments == 100000;
        EXPECT_EQ(w->boxMatterPaymentChanges->rowCount(), guarded ? 0 : payments);
        EXPECT_EQ(w->lblFilterFirstPayments->isHidden(), !guarded);
        EXPECT_EQ(w->boxMatterSlipChanges->rowCount(), 1);
        EXPECT_TRUE(w->lblFilterFirstSlips->isHidden());
        if (guarded) {
            // The same 100000 payments chosen for Smith alone are expected in full, with the
            // notice hidden.
            choose("Smith", "-ALL MATTERS-");
            EXPECT_EQ(w->boxMatterPaymentChanges->rowCount(), payments) << "one client has no limit";
            EXPECT_TRUE(w->lblFilterFirstPayments->isHidden());
        }
        // page() appends to the pop-up and the matters list, so each count starts from a fresh
        // fixture.
        TearDown();
        SetUp();
    }
}

TEST_F(MatterChangesTest, AnotherChoiceDuringAFillListsOnlyTheNewChoice)
{
    std::vector<Record> records;
    // 60000 rows are enough for the fill to be caught running. Their keys cycle over 3000 values.
    for (int i = 0; i < 60000; ++i)
        records.push_back({"Smith", "M1", QStringLiteral("s%1 -- Slip Created").arg(i), "Ann", "Matter Slip", key(i % 3000)});
    records.push_back({"Jones", "M2", "j -- Slip Created", "Bob", "Matter Slip", key(1)});
    page(records, {"Jones", "Smith"}, {{"M1", "Smith"}, {"M2", "Jones"}});

    // The pop-up stays on ALL and only the matter changes. Right after the call the fill is still
    // running, with the wheel shown and enabled.
    w->boxMatters->setListIndex(matterRow("M1"));
    EXPECT_TRUE(w->auditBrowsing->filling());
    EXPECT_FALSE(w->whlMatterChange->isHidden());
    EXPECT_TRUE(w->whlMatterChange->isEnabled()) << "the wheel turns while the lists fill";
    QCoreApplication::processEvents();  // some rows of the first fill may arrive
    // Switching to M2 mid-fill must leave only Jones' row, with none of the rows the M1 fill had
    // delivered.
    w->boxMatters->setListIndex(matterRow("M2"));
    waitSettled();
    EXPECT_EQ(changes(*w->boxMatterSlipChanges), QStringList{"j -- Slip Created"});
    EXPECT_TRUE(w->whlMatterChange->isHidden());
}

TEST_F(MatterChangesTest, AFillKeepsTheRecordsAndTheChoiceItStartedWith)
{
    std::vector<Record> records;
    for (int i = 0; i < 20000; ++i)
        records.push_back({"Smith", "M1", QStringLiteral("s%1 -- Slip Created").arg(i), "Ann", "Matter Slip", key(i % 3000)});
    page(records, {"Smith"}, {{"M1", "Smith"}});
    // No matter selected counts as every matter.
    w->loadMatterChanges();
    EXPECT_EQ(w->boxMattersText, "-ALL MATTERS-");
    // A new read installed and the page changed while the fill runs.
    w->auditSnapshot = snapshotOf({{"Jones", "M2", "j -- Slip Created", "Bob", "Matter Slip", key(1)}});
    {
        // With signals blocked, the pop-up change starts no fill. The running fill must still list
        // the 20000 Smith rows of the snapshot it started with, not Jones' single row.
        const QSignalBlocker quiet(w->popClient);
        w->popClient->setListIndex(entry("Smith"));
    }
    waitSettled();
    EXPECT_EQ(w->boxMatterSlipChanges->rowCount(), 20000);
    EXPECT_EQ(w->boxMatterSlipChanges->cell(0, 0).left(1), "s");
}

TEST_F(MatterChangesTest, AFailedFillEndsLikeAFinishedOne)
{
    samplePage();
    // Every fill now throws. The test expects the fill to end with the wheel hidden, and the error
    // to be taken as one unhandled error.
    w->auditBrowsing->fillWork = [](Task&, const AuditSnapshotPtr&, const MatterChangeChoice&) {
        throw std::runtime_error("the record lists could not be read");
    };
    w->boxMatters->setListIndex(0);
    waitSettled();
    EXPECT_TRUE(w->whlMatterChange->isHidden());
    EXPECT_EQ(test::takeUnhandledErrors().size(), 1) << "the error still reaches the error dialog";
}

TEST_F(MatterChangesTest, TheClientPopupNarrowsTheMattersList)
{
    samplePage();
    // Each row is rendered as "text/client tag". This shows both which matters remain and which
    // client each belongs to.
    auto shownMatters = [this] {
        QStringList rows;
        for (int r = 0; r < w->boxMatters->rowCount(); ++r)
            rows << w->boxMatters->cell(r, 0) + QLatin1Char('/') + w->boxMatters->cellTag(r, 0).toString();
        return rows;
    };
    const QStringList titles{"-ALL MATTERS-/", "-CLIENT LEVEL-/"};
    struct Case {
        QString entry;
        QStringList matters;
    };
    const Case cases[] = {
        {"Smith", titles + QStringList{"M1/Smith", "-client level-/Smith", "Y/SMITH"}},
        {"A && B", titles + QStringList{"Case/A & B"}},
        {"all", titles + QStringList{"X/all"}},
        {"ALL", titles + QStringList{"M1/Smith", "M1/Jones", "Case/A & B", "X/all", "-client level-/Smith", "Y/SMITH"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        w->popClient->setListIndex(entry(c.entry));
        waitSettled();
        EXPECT_EQ(shownMatters(), c.matters);
    }

    // While the window fills its controls, and for no entry or the separator, nothing happens.
    QSignalSpy fills(w->boxMatterBasicChanges, &ListBox::allRowsDeleted);
    // With userChanged false, a pop-up change must do nothing. With it back on, no entry (-1) and
    // the separator (1) must do nothing too. The matters then stay as ALL left them.
    w->userChanged = false;
    w->popClient->setListIndex(entry("Jones"));
    w->userChanged = true;
    w->popClient->setListIndex(-1);
    w->popClient->setListIndex(1);
    EXPECT_EQ(fills.count(), 0);
    EXPECT_EQ(shownMatters(), cases[3].matters);
}

TEST_F(MatterChangesTest, HidingTheSelectedMatterStartsOneFillForEveryMatter)
{
    samplePage();
    choose("ALL", "M1", "Jones");
    QSignalSpy fills(w->boxMatterBasicChanges, &ListBox::allRowsDeleted);
    // Smith's narrowing hides the chosen Jones M1 row. The test expects one fill for "-ALL
    // MATTERS-", with row 0 selected and Smith's slip t4 listed.
    w->popClient->setListIndex(entry("Smith"));
    waitSettled();
    EXPECT_EQ(fills.count(), 1);
    EXPECT_EQ(w->boxMatters->listIndex(), 0);
    EXPECT_EQ(w->selMatter, 0);
    EXPECT_EQ(w->boxMattersText, "-ALL MATTERS-");
    EXPECT_EQ(changes(*w->boxMatterSlipChanges), QStringList{"t4 -- Slip Created"});

    // An emptied selection turns into "-ALL MATTERS-" with one fill; an empty list does nothing.
    choose("Smith", "M1", "Smith");
    fills.clear();
    // Clearing the selection moves it back to row 0 and starts one fill.
    w->boxMatters->setListIndex(-1);
    waitSettled();
    EXPECT_EQ(fills.count(), 1);
    EXPECT_EQ(w->boxMatters->listIndex(), 0);
    // Once all rows are shown and then deleted, the matters list is empty. Calling the handler
    // directly on it must not clear the basic list.
    ListBoxExtensions::ShowAllHiddenRows(*w->boxMatters);
    w->boxMatters->deleteAllRows();
    fills.clear();
    w->boxMatters_Change();
    EXPECT_EQ(fills.count(), 0);
}

TEST_F(MatterChangesTest, TheSearchNarrowsOnlyTheFourChangeLists)
{
    samplePage();
    // This client change row must stay shown through every search.
    w->boxClientChanges->addRow(QStringList{"c -- New Client Created", "Zed"});
    choose("ALL", "-ALL MATTERS-");
    const Lists everything = allChanges();
    const int matters = w->boxMatters->rowCount();

    struct Case {
        const char* text;
        Lists expected;
    };
    // The search ignores letter case and looks at user ("ann"), matter tag ("M1" takes t2 and "m1"
    // of t9) and change text ("INVOICE"). A single blank hides only t11, whose change, user and
    // matter hold no blank. Empty text shows every row again.
    const Case cases[] = {
        {"ann", {{{"t1 -- Matter Created"}, {"t4 -- Slip Created"}, {}, {"t9 -- Payment Edited"}}}},
        {"M1", {{{"t2 -- Matter Created", "t1 -- Matter Created"}, {"t4 -- Slip Created"}, {}, {"t9 -- Payment Edited"}}}},
        {"INVOICE", {{{}, {}, {"t5 -- Invoice Created"}, {}}}},
        {"--nm", {{{"t3 -- Matter Deleted"}, {}, {}, {}}}},
        {" ", {{everything[0], {"t4 -- Slip Created"}, everything[2], everything[3]}}},
        {"", everything},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            // Blocked so that setText starts no timed search. filterSearch runs the search
            // directly.
            const QSignalBlocker quiet(w->fldSearch);
            w->fldSearch->setText(QString::fromUtf8(c.text));
        }
        w->filterSearch();
        waitSettled();
        EXPECT_EQ(allChanges(), c.expected);
        EXPECT_EQ(w->boxMatters->rowCount(), matters);
        EXPECT_EQ(w->boxClientChanges->rowCount(), 1);
    }
}

TEST_F(MatterChangesTest, QuickEditsRunOneSearchAndEveryFillIsSearchedAtItsEnd)
{
    samplePage();
    choose("ALL", "-ALL MATTERS-");
    QSignalSpy searches(w->tmrSearch, &Timer::action);
    w->fldSearch->setFocus();
    // Keys come 200 ms apart and no search runs while typing. Each edit therefore delays the timed
    // search, and one search follows the last edit.
    for (const char* key : {"B", "o", "b"}) {
        QTest::keyClicks(w->fldSearch, QString::fromLatin1(key));
        QTest::qWait(200);
    }
    EXPECT_EQ(searches.count(), 0);
    ASSERT_TRUE(test::waitFor([&] { return searches.count() == 1 && settled(); }));
    // Another 100 ms with the count still at one shows no second search follows.
    QTest::qWait(100);
    EXPECT_EQ(searches.count(), 1);
    // "Bob" hides Ann's t1 and keeps t10, t3 and t2.
    EXPECT_EQ(changes(*w->boxMatterBasicChanges), (QStringList{"t10 -- Matter Renamed", "t3 -- Matter Deleted", "t2 -- Matter Created"}));

    // A new choice is searched once its rows are in, with no new edit.
    choose("Smith", "-ALL MATTERS-");
    // Smith's new fill is searched when its rows are in: t1 is hidden and the timer has not fired
    // again.
    EXPECT_EQ(changes(*w->boxMatterBasicChanges), (QStringList{"t10 -- Matter Renamed", "t3 -- Matter Deleted"}));
    EXPECT_EQ(ListBoxExtensions::HiddenRowCount(*w->boxMatterBasicChanges), 1);
    EXPECT_EQ(searches.count(), 1);
}

TEST_F(MatterChangesTest, AfterAReloadSelectionsAndScrollPositionsComeBack)
{
    std::vector<Record> records;
    // 200 basic rows give the list room for a saved row at 150 and a scroll position of 120.
    for (int i = 0; i < 200; ++i)
        records.push_back({"Smith", "M1", QStringLiteral("b%1 -- Matter Created").arg(i), "Ann", "Matter Basic", key(i)});
    for (int i = 0; i < 3; ++i)
        records.push_back({"Smith", "M1", QStringLiteral("s%1 -- Slip Created").arg(i), "Ann", "Matter Slip", key(i)});
    records.push_back({"Smith", "M1", "i -- Invoice Created", "Ann", "Matter Invoice", key(1)});
    page(records, {"Smith"}, {{"M1", "Smith"}});
    choose("ALL", "-ALL MATTERS-");
    w->boxMatterInvoiceChanges->setListIndex(0);
    w->boxMatterBasicChanges->setFocus();
    QWidget* focused = QApplication::focusWidget();

    // Saved before the reload: a row, no row, a row past the end, and a row of a list now empty.
    w->selBasic = 150;
    w->scrollBasic = 120;
    w->selSlips = -1;
    w->selInvoices = 5;
    w->selPayments = 0;
    // With reloaded set, the fill's end restores the saved rows. The restore clears reloaded,
    // which the wait below watches for.
    w->reloaded = true;
    w->loadMatterChanges();
    waitSettled();
    ASSERT_TRUE(test::waitFor([&] { return !w->reloaded; }));
    EXPECT_EQ(w->boxMatterBasicChanges->listIndex(), 150);
    EXPECT_EQ(w->boxMatterBasicChanges->scrollPosition(), 120);
    EXPECT_EQ(w->boxMatterSlipChanges->listIndex(), -1);
    // The fill cleared the invoice row chosen earlier, and the out-of-range 5 does not bring it
    // back.
    EXPECT_EQ(w->boxMatterInvoiceChanges->listIndex(), -1) << "a row past the end leaves the selection";
    EXPECT_EQ(w->boxMatterPaymentChanges->listIndex(), -1);
    EXPECT_EQ(QApplication::focusWidget(), focused) << "the lists are repainted without losing the focus";
    EXPECT_FALSE(w->boxMatterBasicChanges->isHidden());
}

TEST_F(MatterChangesTest, ARestoreBelongsToTheFillOfTheChoiceItWasSavedFor)
{
    samplePage();
    choose("ALL", "-ALL MATTERS-");
    w->selBasic = 1;
    w->reloaded = true;
    w->loadMatterChanges();
    waitSettled();
    // The restore waits 10 ms; a fill started meanwhile for another choice must not receive it.
    EXPECT_EQ(w->tmrListboxSelection->mode(), Timer::Mode::Single);
    w->popClient->setListIndex(entry("Smith"));
    EXPECT_EQ(w->tmrListboxSelection->mode(), Timer::Mode::Off);
    waitSettled();
    QTest::qWait(50);
    EXPECT_FALSE(w->reloaded);
    EXPECT_EQ(w->boxMatterBasicChanges->listIndex(), -1);

    // Nor does a fill started before the restore of the same choice run ahead of it.
    w->reloaded = true;
    w->loadMatterChanges();
    w->loadMatterChanges();
    waitSettled();
    ASSERT_TRUE(test::waitFor([&] { return !w->reloaded; }));
    EXPECT_EQ(w->boxMatterBasicChanges->listIndex(), 1);
}

}  // namespace
