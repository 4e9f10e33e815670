/*
 * Makes the Edit menu's Copy and Paste follow the users list while it has the focus: the
 * constructor binds menu enabling to Event_EnableMenuItems, which sets their captions and enabled
 * states, and routes EditCopy to the window's copy of the selected user. Losing the focus puts
 * back the plain captions, unless the Edit menu's own popup took it.
 */
#include "security/copylistbox.h"

#include "app/menus.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QMimeData>

bool clipboardHoldsUserSettings()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasFormat(qmk::kUserSettingsMimeType);
}

copyListBox::copyListBox(QWidget* parent) : qmk::ListBox(parent)
{
    qmk::app::bindEnableMenuItems(this, [this] { Event_EnableMenuItems(); });
    qmk::app::bindMenuHandler(this, QStringLiteral("EditCopy"), [this] { return _EditCopy_Action(); });
}

void copyListBox::Event_EnableMenuItems()
{
    QAction* copy = qmk::app::EditCopy();
    QAction* paste = qmk::app::EditPaste();
    // With no row selected, neither item applies: both are disabled and their captions are left as
    // they stood.
    if (listIndex() < 0) {
        copy->setEnabled(false);
        paste->setEnabled(false);
        return;
    }
    copy->setText(QStringLiteral("Copy User Settings"));
    copy->setEnabled(true);
    // Paste is offered only when the clipboard carries the user-settings format.
    if (clipboardHoldsUserSettings()) {
        paste->setText(QStringLiteral("Paste User Settings"));
        paste->setEnabled(true);
    } else {
        paste->setText(QStringLiteral("Paste"));
        paste->setEnabled(false);
    }
}

void copyListBox::Event_LostFocus()
{
    qmk::app::EditCopy()->setText(QStringLiteral("Copy"));
    qmk::app::EditPaste()->setText(QStringLiteral("Paste"));
}

bool copyListBox::_EditCopy_Action()
{
    // The window copies its selected user; without one (a shortcut that slipped through) nothing.
    if (auto* w = qobject_cast<winMain*>(window()))
        w->copyUserSettings();
    // Reports the action as handled even when the window is not a winMain.
    return true;
}

void copyListBox::focusOutEvent(QFocusEvent* event)
{
    qmk::ListBox::focusOutEvent(event);
    // Opening the Edit menu takes the focus for as long as the menu is open: the list keeps it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    qmk::guarded(QStringLiteral("copyListBox.Event_LostFocus"), [this] { Event_LostFocus(); });
}
