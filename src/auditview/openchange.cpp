#include "auditview/openchange.h"

#include "auditview/winchangedetail.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/sheet.h"

namespace qmk::auditview {

QString changeDetailText(const ListBox& list, int row, DetailKind kind)
{
    const QString lineEnd(QChar(u'\r'));
    QString text = list.cell(row, 0);
    text.replace(QStringLiteral("   "), lineEnd);
    text += lineEnd + lineEnd;
    if (kind == DetailKind::MatterBasic)
        text += QStringLiteral("Matter Name: ") + list.cellTag(row, 0).toString() + lineEnd + lineEnd;
    text += QStringLiteral("Change Made by ") + list.cell(row, 1);
    if (kind == DetailKind::Slip)
        text.replace(QStringLiteral("<br>"), lineEnd, Qt::CaseInsensitive);
    return text;
}

void openChange(const ListBox& list, DetailKind kind, QWidget* parent)
{
    const int row = list.listIndex();
    if (row < 0)
        return;
    // The text is in place before the event loop runs again: the sheet's marking reads it then.
    auto* sheet = new winChangeDetail;
    sheet->setDetailText(changeDetailText(list, row, kind));
    showSheet(sheet, parent);
}

void bindOpenChange(winMain& window)
{
    const struct {
        ListBox* list;
        const char* handler;
        DetailKind kind;
    } lists[] = {
        {window.boxClientChanges, "winMain.boxClientChanges_DoubleClick", DetailKind::Plain},
        {window.boxMatterBasicChanges, "winMain.boxMatterBasicChanges_DoubleClick", DetailKind::MatterBasic},
        {window.boxMatterSlipChanges, "winMain.boxMatterSlipChanges_DoubleClick", DetailKind::Slip},
        {window.boxMatterInvoiceChanges, "winMain.boxMatterInvoiceChanges_DoubleClick", DetailKind::Plain},
        {window.boxMatterPaymentChanges, "winMain.boxMatterPaymentChanges_DoubleClick", DetailKind::Plain},
    };
    // Queued: the sheet waits in its own event loop, during which a lockdown and a sign-in to
    // another folder may delete the main window; the list's mouse handling must not be on the stack
    // below it then. The window as context drops a double-click that outlives it.
    for (const auto& [list, handler, kind] : lists) {
        QObject::connect(list, &ListBox::doubleClick, &window,
                         guard(QString::fromLatin1(handler), [list, kind, w = &window] { openChange(*list, kind, w); }),
                         Qt::QueuedConnection);
    }
}

}  // namespace qmk::auditview
