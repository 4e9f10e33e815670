#include "auditview/changelists.h"

#include "mainwindow/winmain.h"
#include "platform/listbox.h"
#include "platform/text.h"
#include "store/rowcolours.h"

#include <QPainter>

#include <span>

namespace qmk::auditview {

namespace {

struct KindPhrase {
    QStringView phrase;
    QStringView alsoContained;  // a second phrase the text must hold as well, anywhere
    QColor (*colour)();
};

// The phrases as the product logs them, blanks included, in the order they are tried: the first
// that the text holds gives the colour.
constexpr KindPhrase kClientPhrases[] = {
    {u" -- New Client Created", {}, &Libraries::getGreenRowColor},
    {u" -- Existing Client Deleted", {}, &Libraries::getRedRowColor},
    {u" -- Existing Client Modified", {}, &Libraries::getOrangeRowColor},
};

constexpr KindPhrase kBasicPhrases[] = {
    {u" -- Matter Created", {}, &Libraries::getGreenRowColor},
    {u" -- Matter Deleted", {}, &Libraries::getRedRowColor},
    {u" -- Matter Settings Edited", {}, &Libraries::getOrangeRowColor},
    {u" -- Matter Renamed", {}, &Libraries::getOrangeRowColor},
};

constexpr KindPhrase kSlipPhrases[] = {
    {u" Slip Created ", {}, &Libraries::getGreenRowColor},
    {u" -- Slip Deleted ", {}, &Libraries::getRedRowColor},
    {u"Slip Edited      ", {}, &Libraries::getOrangeRowColor},
    {u"Slip Converted to WIP", {}, &Libraries::getOrangeRowColor},
    {u"Slip Attached to Invoice", {}, &Libraries::getOrangeRowColor},
    {u"Timekeeper Slip Markdown Edited", {}, &Libraries::getOrangeRowColor},
    {u"Timekeeper Slip Rate Edited", {}, &Libraries::getOrangeRowColor},
    {u" -- Slips Moved ", {}, &Libraries::getOrangeRowColor},
};

constexpr KindPhrase kInvoicePhrases[] = {
    {u"Invoice Created", {}, &Libraries::getGreenRowColor},
    {u"Invoice Deleted", {}, &Libraries::getRedRowColor},
};

constexpr KindPhrase kPaymentPhrases[] = {
    {u" -- Payment Applied to", {}, &Libraries::getGreenRowColor},
    {u" Applied to Invoice ", {}, &Libraries::getGreenRowColor},
    {u" -- Withdrawal Reversed", {}, &Libraries::getGreenRowColor},
    {u"Payment Deleted", {}, &Libraries::getRedRowColor},
    {u" -- Deposit Deleted", {}, &Libraries::getRedRowColor},
    {u" -- Funds Refunded", {}, &Libraries::getRedRowColor},
    {u" -- Withdrawal from ", {}, &Libraries::getRedRowColor},
    {u" -- Payment from ", u" Deleted", &Libraries::getRedRowColor},
    {u" -- Funds Transferred", {}, &Libraries::getOrangeRowColor},
    {u" -- Payment Edited", {}, &Libraries::getOrangeRowColor},
    {u" Deposit Edited      ", {}, &Libraries::getOrangeRowColor},
};

std::span<const KindPhrase> phrasesOf(ChangeKinds kinds)
{
    switch (kinds) {
    case ChangeKinds::Client: return kClientPhrases;
    case ChangeKinds::MatterBasic: return kBasicPhrases;
    case ChangeKinds::Slip: return kSlipPhrases;
    case ChangeKinds::Invoice: return kInvoicePhrases;
    case ChangeKinds::Payment: return kPaymentPhrases;
    case ChangeKinds::None: break;
    }
    return {};
}

// The text of cell 1's tag: the change's time as SQL date-time text, whose text order is its time order.
QString sortKey(const ListBox& list, int row)
{
    return list.cellTag(row, 1).toString();
}

}  // namespace

QColor changeKindColour(ChangeKinds kinds, const QString& changeText)
{
    for (const KindPhrase& k : phrasesOf(kinds)) {
        if (!changeText.contains(k.phrase, Qt::CaseInsensitive))
            continue;
        if (!k.alsoContained.isEmpty() && !changeText.contains(k.alsoContained, Qt::CaseInsensitive))
            continue;
        return k.colour();
    }
    return {};
}

bool paintListCell(const ListBox& list, ChangeKinds kinds, QPainter& g, const QRect& area, int row)
{
    if (row % 2 == 0)
        g.fillRect(area, Libraries::getAlternateRowColor());
    if (kinds != ChangeKinds::None && row >= 0 && row < list.rowCount()) {
        const QColor kind = changeKindColour(kinds, list.cellData(row, 0).text);
        if (kind.isValid())
            g.fillRect(area, kind);
    }
    return false;
}

bool compareChangeRows(const ListBox& list, int row1, int row2, int column, int& result)
{
    if (column != 0)
        return false;
    const int order = textCompare(sortKey(list, row1), sortKey(list, row2));
    result = order == 0 ? 0 : order > 0 ? 1 : -1;
    return true;
}

void bindChangeLists(winMain& window)
{
    const struct {
        ListBox* list;
        ChangeKinds kinds;
    } changeLists[] = {
        {window.boxClientChanges, ChangeKinds::Client},
        {window.boxPrefsChanges, ChangeKinds::None},
        {window.boxMatterBasicChanges, ChangeKinds::MatterBasic},
        {window.boxMatterSlipChanges, ChangeKinds::Slip},
        {window.boxMatterInvoiceChanges, ChangeKinds::Invoice},
        {window.boxMatterPaymentChanges, ChangeKinds::Payment},
    };
    for (const auto& [list, kinds] : changeLists) {
        // The hooks belong to the list, so the list outlives every call of them.
        list->onCellBackgroundPaint([list, kinds](QPainter& g, const QRect& area, int row, int) {
            return paintListCell(*list, kinds, g, area, row);
        });
        list->onCompareRows([list](int row1, int row2, int column, int& result) {
            return compareChangeRows(*list, row1, row2, column, result);
        });
        // The same order as the comparison, one key per row: column 0 by its sort key, "Changed By"
        // by its text, as the list itself would compare it.
        list->onSortKey([list](int row, int column, QString& key) {
            key = column == 0 ? sortKey(*list, row) : list->cellData(row, column).text;
            return true;
        });
        // Open: the time column becomes the sort column, latest first. The lists are still empty.
        list->pressHeader(0);
        list->setColumnSortDirection(0, -1);
    }

    ListBox* matters = window.boxMatters;
    matters->onCellBackgroundPaint([matters](QPainter& g, const QRect& area, int row, int) {
        return paintListCell(*matters, ChangeKinds::None, g, area, row);
    });
    // Only the direction: the matters keep the order they come in until a heading is clicked.
    matters->setColumnSortDirection(0, -1);
}

}  // namespace qmk::auditview
