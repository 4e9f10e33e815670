#pragma once

// The security and auditing switches: what each state shows, and the canvas the switch pictures and
// their click targets are drawn on.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace qmk {

using PictureAccessor = const QPixmap& (*)();

// What one switch shows in one state.
struct SwitchLook {
    PictureAccessor picture;
    QString caption;
    QColor captionColour;
    QString status;
};

SwitchLook securityLook(bool on);
SwitchLook auditingLook(bool on);

// A custom-drawn canvas that draws its backdrop picture at the picture's own size from its top-left
// corner, or nothing without one, and reports every button press on it.
class SwitchCanvas : public QWidget {
    Q_OBJECT
public:
    explicit SwitchCanvas(QWidget* parent = nullptr);

    // The picture is looked up at every paint, so one that turns up later is shown then.
    void setBackdrop(PictureAccessor picture);
    PictureAccessor backdrop() const { return backdrop_; }

signals:
    void mouseDown(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PictureAccessor backdrop_ = nullptr;
};

// Shows one state of a switch on its picture, caption and status text.
void showSwitch(SwitchCanvas* picture, QLabel* caption, QLabel* status, const SwitchLook& look);

}  // namespace qmk
