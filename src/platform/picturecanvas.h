#pragma once

#include <QPixmap>
#include <QWidget>

namespace qmk {

// One of the console's pictures, by the accessor that holds it for the run.
using PictureAccessor = const QPixmap& (*)();

// A custom-drawn canvas whose content is one picture at its own size from the top-left corner, or
// nothing without one. The picture is looked up at every paint, so one that turns up later is shown
// then. A press of the main button on it is reported with its position.
class PictureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PictureCanvas(QWidget* parent = nullptr, PictureAccessor picture = nullptr);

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

}  // namespace qmk
