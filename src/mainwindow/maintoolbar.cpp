/*
 * Builds the main toolbar from one table of seven items in left-to-right order. Each item becomes
 * either an action or a plain spacer widget. The three toggle items join an exclusive
 * QActionGroup, so pushing one releases the others. Every click on any item reaches the Action
 * signal through actionTriggered. item, push and pushedItem index the same order as the table.
 */
#include "mainwindow/maintoolbar.h"

#include "resources/pictures.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QSizePolicy>

namespace {

enum class ItemKind { Toggle, Push, FixedSpace, FlexibleSpace };

}  // namespace

mainToolbar::mainToolbar(QWidget* parent) : QToolBar(parent), pages_(new QActionGroup(this))
{
    setObjectName(QStringLiteral("mainToolbar1"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(32, 32));
    setContextMenuPolicy(Qt::PreventContextMenu);
    pages_->setExclusive(true);

    struct ItemDef {
        QAction** slot;
        const char* name;
        const char* caption;
        ItemKind kind;
        const QPixmap& (*icon)();
    };
    // The order here must match the array in item(), because indexes 0 to 2 are taken as the page
    // items.
    const ItemDef items[kItemCount] = {
        {&toolSecurity, "toolSecurity", "User Permissions", ItemKind::Toggle, &prefs},
        {&toolAuditing, "toolAuditing", "Auditing", ItemKind::Toggle, &notesicon},
        {&toolLockout, "toolLockout", "Lockout", ItemKind::Toggle, &cclock},
        // The flexible space keeps Refresh and Guide at the right end, apart from the page items.
        {&ToolItem3, "ToolItem3", "Untitled", ItemKind::FlexibleSpace, nullptr},
        {&toolRefresh, "toolRefresh", "Refresh", ItemKind::Push, &refreshicon},
        {&ToolItem2, "ToolItem2", "Untitled", ItemKind::FixedSpace, nullptr},
        {&toolHelp, "toolHelp", "Guide", ItemKind::Push, &helpicon},
    };
    for (int i = 0; i < kItemCount; ++i) {
        const ItemDef& s = items[i];
        QAction* a = nullptr;
        // A flexible space expands to fill the bar; a fixed one is 12 pixels wide.
        if (s.kind == ItemKind::FixedSpace || s.kind == ItemKind::FlexibleSpace) {
            auto* space = new QWidget(this);
            if (s.kind == ItemKind::FlexibleSpace)
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(12);
            a = addWidget(space);
        } else {
            a = new QAction(this);
            if (s.kind == ItemKind::Toggle) {
                a->setCheckable(true);
                pages_->addAction(a);
                // Only the first toggle starts pushed, so a page item is pushed from the start.
                a->setChecked(i == 0);
            }
            a->setIcon(QIcon(s.icon()));
            addAction(a);
        }
        a->setObjectName(QString::fromLatin1(s.name));
        a->setText(QString::fromLatin1(s.caption));
        a->setEnabled(true);
        a->setToolTip(QString());
        *s.slot = a;
        // The tool button Qt made for the action gets the same object name, so a lookup by that
        // name also finds the widget.
        if (QWidget* button = widgetForAction(a))
            button->setObjectName(QString::fromLatin1(s.name));
    }
    connect(this, &QToolBar::actionTriggered, this, &mainToolbar::Action);
}

QAction* mainToolbar::item(int index) const
{
    QAction* const items[kItemCount] = {toolSecurity, toolAuditing, toolLockout, ToolItem3,
                                        toolRefresh,  ToolItem2,    toolHelp};
    // An index outside 0 to 6 yields null instead of reading past the array.
    return index >= 0 && index < kItemCount ? items[index] : nullptr;
}

void mainToolbar::push(int index)
{
    // Any other index is ignored. The exclusive group releases the previously pushed item.
    if (index >= 0 && index <= 2)
        item(index)->setChecked(true);
}

int mainToolbar::pushedItem() const
{
    // Returns the first checked page item, or -1 if none is checked.
    for (int i = 0; i <= 2; ++i)
        if (item(i)->isChecked())
            return i;
    return -1;
}
