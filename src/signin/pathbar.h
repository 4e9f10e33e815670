#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

namespace qmk {

// The dark strip across the top of the sign-in and main windows that shows the data folder in use
// and lights up under the pointer. Each window creates one as its `cnvPath`, with the label
// `fldPath` inside, and decides itself what a press on it does.
class PathBar : public QWidget {
    Q_OBJECT
public:
    // Both rectangles as the window's table gives them, in content coordinates. The window's layout
    // places the bar; the label keeps its left and right distances to the bar's edges.
    PathBar(QWidget* parent, const QRect& barRect, const QRect& labelRect);

    QLabel* fldPath() const { return fldPath_; }
    bool mouseInPath() const { return mouseInPath_; }
    void setMouseInPath(bool inside);

signals:
    // A mouse button went down on the bar (or the label on it).
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* fldPath_;
    QRect labelRect_;  // in the bar's own coordinates
    int labelRightMargin_;
    bool mouseInPath_ = false;
};

// The text the bar shows for a folder's native path: a final ":" is dropped and every other ":"
// becomes " > ".
QString pathBarText(const QString& nativePath);

// The bar's text for the data folder in use at this moment.
QString dataFolderPathText();

}  // namespace qmk
