#include "platform/popupmenu.h"

#include <QStandardItemModel>

namespace qmk {

namespace {
constexpr int kRawTextRole = Qt::UserRole + 1;
}

PopupMenu::PopupMenu(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
}

QString PopupMenu::shownText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        shown += text[i];
        if (text[i] == QLatin1Char('&') && i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
            ++i;
    }
    return shown;
}

void PopupMenu::addRow(const QString& text)
{
    // The row goes in whole, its text as added included: each later change of a row's data makes
    // the pop-up and its list look at it again, which hundreds of clients added at every read pay.
    if (auto* items = qobject_cast<QStandardItemModel*>(model())) {
        auto* item = new QStandardItem(shownText(text));
        item->setData(text, Qt::UserRole);
        item->setData(text, kRawTextRole);
        items->appendRow(item);
        return;
    }
    addItem(shownText(text), text);
    setItemData(count() - 1, text, kRawTextRole);
}

void PopupMenu::addSeparator()
{
    insertSeparator(count());
    setItemData(count() - 1, QStringLiteral("-"), kRawTextRole);
}

QString PopupMenu::rowText(int row) const
{
    if (row < 0 || row >= count())
        throw OutOfBoundsError(QStringLiteral("%1: row %2 of %3 rows").arg(objectName()).arg(row).arg(count()));
    return itemData(row, kRawTextRole).toString();
}

QString PopupMenu::text() const
{
    const int row = currentIndex();
    return row < 0 ? QString() : itemData(row, kRawTextRole).toString();
}

void PopupMenu::setListIndex(int row)
{
    if (row < -1 || row >= count())
        throw OutOfBoundsError(QStringLiteral("%1: row %2 of %3 rows").arg(objectName()).arg(row).arg(count()));
    setCurrentIndex(row);
}

}  // namespace qmk
