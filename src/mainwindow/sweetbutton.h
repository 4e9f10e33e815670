#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The console's own push button: a rounded rectangle that shows only its outline at rest, fills with
// bgColor while the pointer hovers over it and with clickColor while it is held down. It draws no
// text; the owner lays a label over it and may recolour that label from the signals.
//
// The properties are plain members: the owner sets them at any time, and a new value shows at the
// next paint (setting one does not repaint by itself).
class SweetButton : public QWidget {
    Q_OBJECT
public:
    explicit SweetButton(QWidget* parent = nullptr);

    QColor bgColor{0x62, 0x62, 0x62};
    bool showClickGuide = false;        // hovered
    bool showClickGuideActive = false;  // a press that began here is under way and is inside
    QColor clickColor{0x31, 0x31, 0x31};
    QString tag;
    QColor outlineColor{0x9C, 0x9C, 0x9C};
    bool alwaysDrawBG = false;
    QString caption;                          // kept for the owner, never drawn
    QColor captionColor{0xFF, 0xFF, 0xFF};  // kept for the owner, never drawn

signals:
    void MouseIn();
    void MouseOut();
    void MouseClicked();
    void Open();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Event_Paint();
    void Event_MouseEnter();
    void Event_MouseExit();
    void Event_MouseDown();
    void Event_MouseDrag(QPoint pos);
    void Event_MouseUp(QPoint pos);
    void Event_Open();
    bool isInside(QPoint pos) const;

    bool pressUnderWay_ = false;
    bool opened_ = false;
};
