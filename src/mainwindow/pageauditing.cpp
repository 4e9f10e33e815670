// The Auditing page: the auditing switch with the consolidation's progress beside it, the loading
// indicators and the tab panel of change lists. The rows are in creation order, so later rows lie
// above earlier ones (the caption over its click target, the notices over their lists).

#include "platform/labeltext.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "mainwindow/pagekit.h"
#include "mainwindow/winmain.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/services.h"
#include "security/switches.h"
#include "store/libraries.h"

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>

namespace {

using namespace qmk::pagekit;

qmk::ListBox* changeList(const char* name)
{
    auto* box = list(name, {QStringLiteral("Change"), QStringLiteral("Changed By")}, QStringLiteral("*,150"), 22);
    box->setFont(systemFont(kSmallFontPixels));
    return box;
}

QLabel* notice(const char* name)
{
    QLabel* l = label(name, QStringLiteral("Please Select a Client or Matter First"));
    l->setAlignment(Qt::AlignCenter);
    l->setFont(systemFont(0, true));
    l->setVisible(false);
    return l;
}

QLabel* boldLabel(const char* name, const QString& text)
{
    QLabel* l = label(name, text);
    l->setFont(systemFont(0, true));
    return l;
}

}  // namespace

void winMain::createAuditingPage()
{
    using enum qmk::Anchor;
    using namespace qmk::pagekit;

    // 7 to 11: the auditing switch, shown off until the window shows the stored state, and the
    // consolidation's progress in the status text's place.
    Canvas3 = named(new qmk::PictureCanvas, "Canvas3");
    cnvAuditingPower = named(new qmk::PictureCanvas, "cnvAuditingPower");
    lblAStatus = label("lblAStatus", QString());
    lblAStatus->setWordWrap(true);
    lblAStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    barCombine = progressBar("barCombine");
    lblAuditing = label("lblAuditing", QString());
    lblAuditing->setFont(systemFont(20, true));

    // 13 to 16: the loading indicators.
    whlLoading = named(new qmk::ProgressWheel, "whlLoading");
    whlLoading->setVisible(false);
    pBarAuditDB = progressBar("pBarAuditDB");
    lblLoading = label("lblLoading", QStringLiteral("Loading Audit Database\u2026"));
    setTextColour(lblLoading, QColor(0x58, 0x58, 0x58));
    lblLoading->setVisible(false);
    barFile = progressBar("barFile");

    // 17 to 35: the tab panel and its lists.
    TabPanel2 = tabPanel("TabPanel2", {QStringLiteral("System"), QStringLiteral("Clients && Matters")});
    StaticText3 = boldLabel("StaticText3", QStringLiteral("Client:"));
    popClient = named(new qmk::PopupMenu, "popClient");
    popClient->setFont(systemFont(0, true));
    StaticText4 = boldLabel("StaticText4", QStringLiteral("Major Preferences Changes"));
    boxClientChanges = changeList("boxClientChanges");
    StaticText5 = boldLabel("StaticText5", QStringLiteral("Major Client Changes"));
    StaticText6 = label("StaticText6", QStringLiteral("Search:"));
    fldSearch = named(new QLineEdit, "fldSearch");
    boxMatters = list("boxMatters", {QStringLiteral("Matter")}, QString(), 22);
    boxMatters->setFont(systemFont(kSmallFontPixels));
    grpMatterChanges = tabPanel("grpMatterChanges", {QStringLiteral("Matters"), QStringLiteral("Slips"),
                                                     QStringLiteral("Invoices"), QStringLiteral("Payments")});
    boxMatterBasicChanges = changeList("boxMatterBasicChanges");
    lblFilterFirstMatters = notice("lblFilterFirstMatters");
    boxMatterSlipChanges = changeList("boxMatterSlipChanges");
    lblFilterFirstSlips = notice("lblFilterFirstSlips");
    boxMatterInvoiceChanges = changeList("boxMatterInvoiceChanges");
    lblFilterFirstInvoices = notice("lblFilterFirstInvoices");
    boxMatterPaymentChanges = changeList("boxMatterPaymentChanges");
    lblFilterFirstPayments = notice("lblFilterFirstPayments");
    boxPrefsChanges = changeList("boxPrefsChanges");

    // 62, 63: the consolidation's step beside its bar, and the wheel that turns while a matter's
    // changes are listed (standing still until then).
    lblProcessing = label("lblProcessing", QStringLiteral("Processing Database (1/3)\u2026"));
    lblProcessing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblProcessing->setVisible(false);
    whlMatterChange = named(new qmk::ProgressWheel, "whlMatterChange");
    whlMatterChange->setEnabled(false);

    const QRect matterList(28, 372, 613, 154);
    const qmk::Anchors all = Left | Top | Right | Bottom;
    layout_->add({
        // control                container          page  left  top  width height  locked edges
        {Canvas3,                 PagePanel1,         1,   {112, 52,  164,  32},    Left | Top},
        {cnvAuditingPower,        PagePanel1,         1,   {12,  45,  99,   47},    Left | Top},
        {lblAStatus,              PagePanel1,         1,   {283, 49,  375,  42},    Left | Top | Right},
        {barCombine,              lblAStatus,        -1,   {471, 56,  179,  22},    Left | Top | Right},
        {lblAuditing,             PagePanel1,         1,   {114, 50,  164,  32},    Left | Top},
        {whlLoading,              PagePanel1,         1,   {13,  132, 44,   36},    Left | Top},
        {pBarAuditDB,             PagePanel1,         1,   {63,  137, 587,  20},    Left | Top | Right},
        {lblLoading,              PagePanel1,         1,   {63,  164, 169,  20},    Left | Top},
        {barFile,                 PagePanel1,         1,   {345, 164, 305,  20},    Left | Top | Right},
        {TabPanel2,               PagePanel1,         1,   {9,   97,  649,  447},   all},
        {StaticText3,             TabPanel2,          1,   {18,  134, 48,   20},    Left | Top},
        {popClient,               TabPanel2,          1,   {72,  134, 578,  20},    Left | Top | Right},
        {StaticText4,             TabPanel2,          0,   {18,  129, 188,  20},    Left | Top},
        {boxClientChanges,        TabPanel2,          0,   {18,  348, 632,  187},   all},
        {StaticText5,             TabPanel2,          0,   {18,  326, 188,  20},    Left | Top},
        {StaticText6,             TabPanel2,          1,   {18,  164, 48,   20},    Left | Top},
        {fldSearch,               TabPanel2,          1,   {72,  163, 578,  22},    Left | Top | Right},
        {boxMatters,              TabPanel2,          1,   {18,  192, 632,  145},   Left | Top | Right},
        {grpMatterChanges,        TabPanel2,          1,   {19,  339, 631,  193},   all},
        {boxMatterBasicChanges,   grpMatterChanges,   0,   matterList,              all},
        {lblFilterFirstMatters,   boxMatterBasicChanges, -1, matterList,            all},
        {boxMatterSlipChanges,    grpMatterChanges,   1,   matterList,              all},
        {lblFilterFirstSlips,     boxMatterSlipChanges, -1, matterList,             all},
        {boxMatterInvoiceChanges, grpMatterChanges,   2,   matterList,              all},
        {lblFilterFirstInvoices,  boxMatterInvoiceChanges, -1, matterList,          all},
        {boxMatterPaymentChanges, grpMatterChanges,   3,   matterList,              all},
        {lblFilterFirstPayments,  boxMatterPaymentChanges, -1, matterList,          all},
        {boxPrefsChanges,         TabPanel2,          0,   {18,  151, 632,  175},   Left | Top | Right},
        {lblProcessing,           PagePanel1,         1,   {281, 56,  183,  22},    Left | Top},
        {whlMatterChange,         PagePanel1,         1,   {640, 93,  18,   18},    Top | Right},
    });

    qmk::fitFontToWidth(lblAuditing, {qmk::auditingLook(true).caption, qmk::auditingLook(false).caption}, 20);
    qmk::showSwitch(cnvAuditingPower, lblAuditing, lblAStatus, qmk::auditingLook(false));

    // Keyboard order on "System": the preference changes, then the client changes.
    QWidget::setTabOrder(boxPrefsChanges, boxClientChanges);

    // A due compression that did not get through (a full disk, a read-only or immutable folder, a lock
    // another console held, a folder that refused) is tried again each time the page is entered, so
    // that doing what its message said gets it going without waiting for the product to add a file.
    // While the reader runs, its end asks for the compression anyway.
    connect(PagePanel1, &QStackedWidget::currentChanged, this,
            qmk::guard(QStringLiteral("winMain.PagePanel1_Change"), [this](int page) {
                if (page != kAuditingPage || !loadedDB || stillConsolidating || thrAuditDB->isRunning() ||
                    !qmk::consolidationDue(Libraries::lastConsolidation, qmk::clock().now()))
                    return;
                thrAuditDB_UpdateUI({{qmk::auditkeys::SetupConsolidate, QString()}});
            }));

    connect(cnvAuditingPower, &qmk::PictureCanvas::mouseDown, this,
            qmk::guard(QStringLiteral("winMain.cnvAuditingPower_MouseDown"),
                       [this](int x, int y) { cnvAuditingPower_MouseDown(x, y); }));
    connect(Canvas3, &qmk::PictureCanvas::mouseDown, this,
            qmk::guard(QStringLiteral("winMain.Canvas3_MouseDown"), [this](int x, int y) { Canvas3_MouseDown(x, y); }));
}

void qmk::tellAuditFolderRefused(QWidget* window, const QString& refused)
{
    static const char* const kTold = "qmkAuditFolderRefusedTold";
    if (window->property(kTold).toString() == refused)
        return;
    window->setProperty(kTold, refused);
    if (refused.isEmpty())
        return;
    const QString text =
        QStringLiteral("Audit Database Not Read\n\n%1.\n\nThe Auditing page keeps what it showed, and nothing is "
                       "compressed, until the audit folder stands under that name again: remove what stands there, "
                       "or put the folder back.")
            .arg(refused);
    // Told after the delivery that brought it, so the page is restored meanwhile.
    QMetaObject::invokeMethod(
        window,
        qmk::guard(QStringLiteral("winMain.tellAuditFolderRefused"),
                   [window, text] { qmk::dialogs().messageBox(text, window); }),
        Qt::QueuedConnection);
}
