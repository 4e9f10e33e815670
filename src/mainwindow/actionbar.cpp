/*
 * Paints the action bar and turns left-button presses on it into its three button signals. Each Qt
 * event handler runs its Event_ counterpart inside qmk::guarded under its own label. The paint
 * lays out the shown buttons from the left edge and records their hit ranges, which
 * findWhichButtonAt reads on press and drag. WhichButtonClicked and showClickGuide carry a press
 * from down through drags to release, and pressUnderWay_ records whether the bar took the press.
 */
#include "mainwindow/actionbar.h"

#include "platform/error.h"
#include "platform/text.h"
#include "resources/pictures.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr qint64 kButtonWidth = 35;

// Every button-name test goes through qmk::textEquals, so all the checks compare
// WhichButtonClicked the same way.
bool named(const QString& which, const char* name)
{
    return qmk::textEquals(which, QString::fromLatin1(name));
}

}  // namespace

ActionBar::ActionBar(QWidget* parent) : QWidget(parent) {}

void ActionBar::paintEvent(QPaintEvent*)
{
    qmk::guarded(QStringLiteral("ActionBar.Event_Paint"), [this] {
        QPainter g(this);
        Event_Paint(g);
    });
}

void ActionBar::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const int x = e->position().toPoint().x();
    bool taken = false;
    qmk::guarded(QStringLiteral("ActionBar.Event_MouseDown"), [&] { taken = Event_MouseDown(x); });
    // Only a taken press lets the later drags and the release reach the Event_ handlers. A press
    // on the action button is declined because it has already fired.
    pressUnderWay_ = taken;
    // A declined press passes on, so the bar sees neither its drags nor its release.
    e->setAccepted(taken);
}

void ActionBar::mouseReleaseEvent(QMouseEvent* e)
{
    // A release after a declined press, or of another button, is passed on untouched.
    if (!pressUnderWay_ || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    pressUnderWay_ = false;
    const QPoint pos = e->position().toPoint();
    qmk::guarded(QStringLiteral("ActionBar.Event_MouseUp"), [&] { Event_MouseUp(pos); });
}

void ActionBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressUnderWay_) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    qmk::guarded(QStringLiteral("ActionBar.Event_MouseDrag"), [&] { Event_MouseDrag(pos); });
}

void ActionBar::leaveEvent(QEvent*)
{
    qmk::guarded(QStringLiteral("ActionBar.Event_MouseExit"), [this] { Event_MouseExit(); });
}

void ActionBar::Event_Paint(QPainter& g)
{
    buttonSize = kButtonWidth;
    const int w = width(), h = height();
    // A bar 25 high puts the glyph baseline at 20; any other height puts it at 25, so a bar 30
    // high draws at 25.
    const int baseline = h == 25 ? 20 : 25;
    qint64 i = 0;
    g.fillRect(0, 0, w, h, bgColor);

    QFont glyphFont = QApplication::font();  // the system font
    glyphFont.setPixelSize(25);
    g.setFont(glyphFont);
    const QColor pressedGlyph(0x3D, 0x3D, 0x3D);
    const QColor restingGlyph(0xFF, 0xFF, 0xFF);
    auto separator = [&] {
        g.setPen(QPen(separatorColor, 1));
        // Drawn after i has been advanced, so the line falls on the right edge of the button just
        // painted.
        g.drawLine(int(i * buttonSize), 0, int(i * buttonSize), h);
    };

    if (hasAddButton) {
        // Each range starts one past the button's left edge and spans buttonSize inclusive. With
        // all three shown: Add 1 to 36, Remove 36 to 71, Action 71 to 106. At x = 36,
        // findWhichButtonAt tests Add first, so Add wins.
        AddX = i * buttonSize + 1;
        AddXEnd = AddX + buttonSize;
        g.setPen(showClickGuide && named(WhichButtonClicked, "Add") ? pressedGlyph : restingGlyph);
        g.drawText(QPoint(int(i * buttonSize + 11), baseline), QStringLiteral("+"));
        ++i;
        separator();
    }
    if (hasRemoveButton) {
        DeleteX = i * buttonSize + 1;
        DeleteXEnd = DeleteX + buttonSize;
        g.setPen(showClickGuide && named(WhichButtonClicked, "Remove") ? pressedGlyph : restingGlyph);
        g.drawText(QPoint(int(i * buttonSize + 12), baseline), QStringLiteral("-"));
        ++i;
        separator();
    }
    if (hasActionMenu) {
        ActionX = i * buttonSize + 1;
        ActionXEnd = ActionX + buttonSize;
        // The pressed picture sits at 26% of the bar's height; the resting one sits at a fixed 8.
        if (showClickGuide && named(WhichButtonClicked, "Action"))
            g.drawPixmap(QPoint(int(ActionX + 7), int(h * 0.26)), ActionIconClicked());
        else
            g.drawPixmap(QPoint(int(ActionX + 7), 8), ActionIcon());
        ++i;
        separator();
    }
    // Emitted after the buttons, so whatever the owner draws lies on top of them.
    emit CustomPaint(&g);
}

bool ActionBar::Event_MouseDown(int x)
{
    // A press over no shown button leaves the name as it was.
    findWhichButtonAt(x);
    showClickGuide = true;
    update();
    // The action button fires on the press itself. Its state is reset at once and the press is
    // declined, so no drag or release follows.
    if (named(WhichButtonClicked, "Action")) {
        // The owner may repaint the bar in its handler to show the pressed picture while it works.
        emit ActionButtonAction();
        showClickGuide = false;
        WhichButtonClicked.clear();
        update();
        return false;
    }
    return true;
}

void ActionBar::Event_MouseDrag(QPoint pos)
{
    // Sliding onto another button renames the press, so the release fires the button under the
    // pointer. Leaving the bar drops the name.
    if (isInside(pos)) {
        showClickGuide = true;
        findWhichButtonAt(pos.x());
    } else {
        showClickGuide = false;
        WhichButtonClicked.clear();
    }
    update();
}

void ActionBar::Event_MouseUp(QPoint pos)
{
    showClickGuide = false;
    update();
    // A release outside the bar fires nothing.
    if (isInside(pos)) {
        if (named(WhichButtonClicked, "Add"))
            emit AddButtonPressed();
        else if (named(WhichButtonClicked, "Remove"))
            emit RemoveButtonPressed();
        else if (named(WhichButtonClicked, "Action"))
            emit ActionButtonAction();
    }
    // Cleared in every case, so the next press starts from no name.
    WhichButtonClicked.clear();
}

void ActionBar::Event_MouseExit()
{
    showClickGuide = false;
    WhichButtonClicked.clear();
    update();
}

void ActionBar::FindWhichButton()
{
    // The global cursor position is mapped into bar coordinates; only x matters.
    findWhichButtonAt(mapFromGlobal(QCursor::pos()).x());
}

void ActionBar::findWhichButtonAt(qint64 x)
{
    // A hidden button keeps the range of its last paint (0 to 0 if it never was painted); only the
    // buttons on show can be hit, or a press at the left edge would name a "+" that is not there.
    if (hasAddButton && AddX <= x && x <= AddXEnd)
        WhichButtonClicked = QStringLiteral("Add");
    else if (hasRemoveButton && DeleteX <= x && x <= DeleteXEnd)
        WhichButtonClicked = QStringLiteral("Remove");
    else if (hasActionMenu && ActionX <= x && x <= ActionXEnd)
        WhichButtonClicked = QStringLiteral("Action");
}

bool ActionBar::isInside(QPoint pos) const
{
    // Both edges are inclusive, so x equal to width() still counts as inside.
    return pos.x() >= 0 && pos.x() <= width() && pos.y() >= 0 && pos.y() <= height();
}
