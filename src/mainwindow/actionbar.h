#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// The strip of small buttons under a list: "+", "-" and an action button with a picture, packed from
// the left edge, 35 points each with a separator on the right. The owner picks which are shown and
// gets one signal per button. The action button fires as soon as it is pressed; "+" and "-" fire
// when the press ends over the bar.
//
// The properties are plain members that the owner may set at any time; a new value shows at the
// next paint. The six hit ranges are written by the paint, for the buttons it draws.
class ActionBar : public QWidget {
    Q_OBJECT
public:
    explicit ActionBar(QWidget* parent = nullptr);

    bool hasAddButton = false;
    bool hasRemoveButton = false;
    bool hasActionMenu = false;
    bool showClickGuide = false;
    QString WhichButtonClicked;  // "Add", "Remove", "Action" or empty
    qint64 buttonSize = 0;       // every paint sets it to 35
    QColor separatorColor{0x61, 0x61, 0x65};
    qint64 ActionX = 0;
    qint64 ActionXEnd = 0;
    QColor bgColor{0x76, 0x76, 0x76};
    qint64 AddX = 0;
    qint64 AddXEnd = 0;
    qint64 DeleteX = 0;
    qint64 DeleteXEnd = 0;

    // Names the button under the pointer's present horizontal position; over no button the name
    // stays as it was.
    void FindWhichButton();

signals:
    void RemoveButtonPressed();
    void AddButtonPressed();
    void ActionButtonAction();
    // Raised at the end of every paint with the painter, so the owner can draw over the bar.
    void CustomPaint(QPainter* g);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void Event_Paint(QPainter& g);
    bool Event_MouseDown(int x);  // whether the press is taken
    void Event_MouseUp(QPoint pos);
    void Event_MouseDrag(QPoint pos);
    void Event_MouseExit();
    void findWhichButtonAt(qint64 x);
    bool isInside(QPoint pos) const;

    bool pressUnderWay_ = false;
};
