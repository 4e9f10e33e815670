#pragma once

#include <QToolBar>

class QAction;
class QActionGroup;

// The main window's toolbar: three page items that push one another out, Refresh and Guide, with two
// spaces between them. Item i of the page items belongs to page i of the main window's page panel.
class mainToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit mainToolbar(QWidget* parent = nullptr);

    QAction* toolSecurity;
    QAction* toolAuditing;
    QAction* toolLockout;
    QAction* ToolItem3;
    QAction* toolRefresh;
    QAction* ToolItem2;
    QAction* toolHelp;

    // The seven items by index, left to right.
    QAction* item(int index) const;
    static constexpr int kItemCount = 7;

    // Pushes a page item (0 to 2); the other two are released. Nothing ever releases an item alone.
    void push(int index);
    // The pushed page item, or -1.
    int pushedItem() const;

signals:
    // One item was clicked.
    void Action(QAction* item);

private:
    QActionGroup* pages_;
};
