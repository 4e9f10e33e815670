#pragma once

#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace qmk {

// A canvas whose only content is a picture drawn at its own size from the top-left corner. The
// picture is asked for at every paint, so one that turns up later is shown then.
class PictureCanvas : public QWidget {
public:
    PictureCanvas(QWidget* parent, std::function<const QPixmap&()> picture)
        : QWidget(parent), picture_(std::move(picture))
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QPixmap& pm = picture_();
        if (pm.isNull())
            return;
        QPainter p(this);
        const qreal ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
        p.drawPixmap(QRectF(0, 0, pm.width() / ratio, pm.height() / ratio), pm, QRectF(pm.rect()));
    }

private:
    std::function<const QPixmap&()> picture_;
};

}  // namespace qmk
