// Draws the console's pictures into PNG files. The artwork is ours and lives in this program: run
//   drawpictures src/resources/pictures
// after changing a drawing and commit the PNG files it writes.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// Builds an opaque colour from a 0xRRGGBB value by shifting out each byte and ignoring bits above
// the low 24, so 0x123456 gives red 0x12, green 0x34 and blue 0x56.
QColor rgb(unsigned v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// Renders one picture and writes it as folder/file. If the write fails it prints the path and
// returns false, so the caller can go on with the other pictures.
bool save(const QString& folder, const QString& file, int w, int h, int scale, const Draw& draw)
{
    // The pixel size is the logical size times scale. A 20 x 20 picture at scale 2 becomes 40 x 40
    // pixels, while the drawing code keeps working in 20 x 20 coordinates because of the scale set
    // below.
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts uninitialised, so it is cleared first; anything the drawing leaves
    // untouched stays transparent in the PNG.
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block, so it is destroyed, which ends painting, before the
        // image is saved.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    const QString path = QDir(folder).filePath(file);
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// --- shared shapes ------------------------------------------------------------------------------

// A padlock inside the box (x, y, w, h); the shackle swings open to the right when open is true.
void padlock(QPainter& p, QRectF box, bool open, QColor body, QColor bodyDark, QColor shackle,
             qreal shackleWidth)
{
    // The body fills the lower 55% of the box, and the shackle's legs reach down into it.
    const QRectF bodyRect(box.left(), box.top() + box.height() * 0.45, box.width(),
                          box.height() * 0.55);
    // The shackle is 62% of the box width and centred. Opening it slides it right by 36% of the
    // width: with a box 20 wide, the closed shackle spans 3.8 to 16.2 from the box's left edge and
    // the open one spans 11 to 23.4.
    const qreal sw = box.width() * 0.62;
    const qreal sx = box.left() + (box.width() - sw) / 2 + (open ? box.width() * 0.36 : 0);
    const qreal lift = open ? box.height() * 0.10 : 0;
    QPainterPath arch;
    // In both states the arc's top ends up half a pen width below the box top, which keeps the
    // stroke's outer edge inside the box.
    const qreal top = box.top() + shackleWidth / 2 - lift + (open ? box.height() * 0.10 : 0);
    // The legs end one pen width inside the body, and the body painted afterwards covers their
    // ends.
    const qreal legBottom = bodyRect.top() + shackleWidth;
    // When open, the left leg starts 6% of the box height above the body, leaving a visible gap;
    // when closed, it starts inside the body like the right leg.
    arch.moveTo(sx, open ? bodyRect.top() - box.height() * 0.06 : legBottom);
    arch.lineTo(sx, top + sw / 2);
    // Runs from 180 degrees over the top to 0 degrees, joining the left leg to the right one.
    arch.arcTo(QRectF(sx, top, sw, sw), 180, -180);
    arch.lineTo(sx + sw, legBottom);
    // Flat caps stop the stroke from reaching past the legs' end points.
    QPen pen(shackle, shackleWidth, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arch);

    QLinearGradient g(bodyRect.topLeft(), bodyRect.bottomLeft());
    g.setColorAt(0, body);
    g.setColorAt(1, bodyDark);
    // The outline is a sixtieth of the box width but never thinner than 1: it is 1 for the 20-wide
    // tool icon and about 2.67 for the 160-wide large locks.
    p.setPen(QPen(bodyDark.darker(140), std::max<qreal>(1.0, box.width() / 60)));
    p.setBrush(g);
    const qreal r = box.width() * 0.10;
    p.drawRoundedRect(bodyRect, r, r);

    // keyhole
    const QPointF c(bodyRect.center().x(), bodyRect.top() + bodyRect.height() * 0.42);
    // The keyhole radius is 7% of the box width. The slot widens from half to 0.8 of that radius
    // and reaches 2.6 radii down, so it starts inside the circle.
    const qreal kr = box.width() * 0.07;
    p.setPen(Qt::NoPen);
    p.setBrush(bodyDark.darker(220));
    p.drawEllipse(c, kr, kr);
    QPainterPath slot;
    slot.moveTo(c.x() - kr * 0.5, c.y());
    slot.lineTo(c.x() + kr * 0.5, c.y());
    slot.lineTo(c.x() + kr * 0.8, c.y() + kr * 2.6);
    slot.lineTo(c.x() - kr * 0.8, c.y() + kr * 2.6);
    slot.closeSubpath();
    p.drawPath(slot);
}

// Head and shoulders of a person inside the box.
void person(QPainter& p, QRectF box, QColor fill, QColor edge)
{
    p.setPen(QPen(edge, box.width() / 20));
    p.setBrush(fill);
    const qreal w = box.width(), h = box.height();
    // The head is 38% wide and 40% tall, and it is centred because 31% + 38%/2 = 50%.
    p.drawEllipse(QRectF(box.left() + w * 0.31, box.top() + h * 0.06, w * 0.38, h * 0.40));
    QPainterPath body;
    // The shoulders are a cubic curve that rises from 8% and 92% of the width to halfway up the
    // box; closing the path adds the flat bottom edge.
    body.moveTo(box.left() + w * 0.08, box.bottom() - h * 0.04);
    body.cubicTo(box.left() + w * 0.08, box.top() + h * 0.50, box.left() + w * 0.92,
                 box.top() + h * 0.50, box.left() + w * 0.92, box.bottom() - h * 0.04);
    body.closeSubpath();
    p.drawPath(body);
}

// A toggle switch: a pill-shaped track with a round knob on the left (off) or right (on).
void powerSwitch(QPainter& p, bool on)
{
    // The coordinates are fixed for the 99 x 47 picture, and the half-unit offsets put the 1-wide
    // outline on pixel centres. A radius of 19 is half the track height of 38, which rounds the
    // ends fully; the track's centre line is 4.5 + 19 = 23.5.
    const QRectF track(3.5, 4.5, 92, 38);
    QLinearGradient g(track.topLeft(), track.bottomLeft());
    g.setColorAt(0, on ? rgb(0x0074D9) : rgb(0x4A4A4C));
    g.setColorAt(1, on ? rgb(0x1A9BFF) : rgb(0x66666A));
    p.setPen(QPen(on ? rgb(0x005BB0) : rgb(0x38383A), 1));
    p.setBrush(g);
    p.drawRoundedRect(track, 19, 19);

    // the power mark on the free side
    const QPointF mark(on ? 29 : 70, 23.5);
    // The power mark sits on the side the knob has left: at x 29 when on and x 70 when off.
    QPen markPen(on ? rgb(0xFFFFFF) : rgb(0xA8A8AC), 2.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(markPen);
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree. Starting at 120 and spanning 300 degrees leaves a
    // 60-degree gap centred on the top, where the vertical stroke passes.
    p.drawArc(QRectF(mark.x() - 8, mark.y() - 8, 16, 16), 120 * 16, 300 * 16);
    p.drawLine(QPointF(mark.x(), mark.y() - 10), QPointF(mark.x(), mark.y() - 1));

    // knob with a soft shadow
    const QPointF knob(on ? 75.5 : 23.5, 23.5);
    // The shadow is drawn first and 1.5 units lower, so the knob hides all but its lower rim. The
    // gradient keeps one shade out to 75% of the radius and then fades to clear.
    QRadialGradient shadow(knob + QPointF(0, 1.5), 19);
    shadow.setColorAt(0.75, QColor(0, 0, 0, 90));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(knob + QPointF(0, 1.5), 19, 19);
    // The knob centres sit 20 units inside the track ends (3.5 + 20 and 95.5 - 20), so a radius of
    // 16 leaves 3 units of track around the knob.
    QLinearGradient kg(knob - QPointF(0, 16), knob + QPointF(0, 16));
    kg.setColorAt(0, rgb(0xFFFFFF));
    kg.setColorAt(1, rgb(0xDCDCE0));
    p.setPen(QPen(rgb(0xB4B4B8), 1));
    p.setBrush(kg);
    p.drawEllipse(knob, 16, 16);
}

// The console's mark: a blue rounded square carrying a white shield with a keyhole.
void logo(QPainter& p, qreal size)
{
    const qreal m = size * 0.06;
    // The 6% margin on each side leaves room for the shadow, and the corners are rounded by 20% of
    // the size.
    const QRectF tile(m, m, size - 2 * m, size - 2 * m);
    const qreal r = size * 0.2;
    QRadialGradient shadow(QPointF(size / 2, size / 2 + size * 0.03), size * 0.52);
    shadow.setColorAt(0.85, QColor(0, 0, 0, 110));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // The shadow is the tile moved down 2% of the size and grown by half a margin on every side,
    // so it shows around the tile and mostly below it.
    p.drawRoundedRect(tile.translated(0, size * 0.02).adjusted(-m / 2, -m / 2, m / 2, m / 2), r, r);

    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, rgb(0x4FC3F7));
    g.setColorAt(1, rgb(0x1565C0));
    p.setBrush(g);
    // The outline width is size/128: 2 for the 256 picture and 1 for the 128 one.
    p.setPen(QPen(rgb(0x0D47A1), size / 128));
    p.drawRoundedRect(tile, r, r);

    // shield
    const qreal cx = size / 2;
    // The shield spans 20% to 82% of the height, and its half-width is 25%. The path goes
    // clockwise from the top centre through the shoulders 6% lower, down straight sides to 30%
    // below the top, and along curves to the bottom point, mirroring each segment about cx.
    const qreal top = size * 0.20, bottom = size * 0.82, half = size * 0.25;
    QPainterPath shield;
    shield.moveTo(cx, top);
    shield.cubicTo(cx + half * 0.55, top + size * 0.06, cx + half, top + size * 0.06, cx + half,
                   top + size * 0.06);
    shield.lineTo(cx + half, top + size * 0.30);
    shield.cubicTo(cx + half, top + size * 0.48, cx + half * 0.45, bottom - size * 0.06, cx, bottom);
    shield.cubicTo(cx - half * 0.45, bottom - size * 0.06, cx - half, top + size * 0.48, cx - half,
                   top + size * 0.30);
    shield.lineTo(cx - half, top + size * 0.06);
    shield.cubicTo(cx - half, top + size * 0.06, cx - half * 0.55, top + size * 0.06, cx, top);
    QLinearGradient sg(QPointF(0, top), QPointF(0, bottom));
    sg.setColorAt(0, rgb(0xFFFFFF));
    sg.setColorAt(1, rgb(0xD6E6F5));
    p.setBrush(sg);
    p.setPen(QPen(rgb(0x0D47A1).lighter(120), size / 96));
    p.drawPath(shield);

    // keyhole
    const QPointF k(cx, size * 0.45);
    // The keyhole is centred at 45% of the height and sized by the whole picture.
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0x1565C0));
    p.drawEllipse(k, size * 0.065, size * 0.065);
    QPainterPath slot;
    slot.moveTo(k.x() - size * 0.03, k.y());
    slot.lineTo(k.x() + size * 0.03, k.y());
    slot.lineTo(k.x() + size * 0.05, k.y() + size * 0.17);
    slot.lineTo(k.x() - size * 0.05, k.y() + size * 0.17);
    slot.closeSubpath();
    p.drawPath(slot);
}

// Background of the toolbar icons: none; each is a single figure with a gentle shadow, 32 x 32.
void toolShadow(QPainter& p, const QPainterPath& shape)
{
    // save and restore keep the offset, pen and brush from carrying over to the figure the caller
    // then draws on top.
    p.save();
    // The shadow is the same shape, one unit lower, at an alpha of 45 out of 255.
    p.translate(0, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawPath(shape);
    p.restore();
}

void prefsIcon(QPainter& p)
{
    // two people, the front one with a small key-shaped badge: who may do what
    person(p, QRectF(12, 3, 18, 20), rgb(0x90A4AE), rgb(0x607D8B));
    // This figure is drawn after the smaller, higher one, so it overlaps it; the badge then goes
    // on top at the lower right.
    person(p, QRectF(2, 7, 20, 24), rgb(0x42A5F5), rgb(0x1565C0));
    // badge
    p.setPen(QPen(rgb(0xE65100), 1));
    p.setBrush(rgb(0xFFB300));
    p.drawEllipse(QRectF(20, 19, 10, 10));
    p.setPen(QPen(rgb(0xFFFFFF), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22.8, 24), QPointF(24.6, 25.8));
    p.drawLine(QPointF(24.6, 25.8), QPointF(27.5, 22));
}

void notesIcon(QPainter& p)
{
    // a ruled notepad with a pencil: the audit trail
    QRectF pad(5, 3, 20, 26);
    // The pad's outline also serves as the shadow shape.
    QPainterPath shape;
    shape.addRoundedRect(pad, 2, 2);
    toolShadow(p, shape);
    p.setPen(QPen(rgb(0xB0A060), 1));
    p.setBrush(rgb(0xFFF8D0));
    p.drawRoundedRect(pad, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xE53935));
    p.drawRect(QRectF(5, 3, 20, 4));
    p.setPen(QPen(rgb(0x90A4C8), 1));
    // The rule lines fall at y 11, 14, 17, 20, 23 and 26, each moved half a unit onto pixel
    // centres.
    for (int y = 11; y <= 26; y += 3)
        p.drawLine(QPointF(8, y + 0.5), QPointF(22, y + 0.5));
    // pencil
    p.save();
    // The pencil has its own frame: the origin is at (24,17), turned 35 degrees clockwise because
    // y grows downward. Its body runs from -12 to 4 along that axis, the point from 4 to 9, and
    // the end cap from -14.5 to -12, all drawn with the one pen set next.
    p.translate(24, 17);
    p.rotate(35);
    p.setPen(QPen(rgb(0x8D6E00), 0.8));
    p.setBrush(rgb(0xFBC02D));
    p.drawRect(QRectF(-2.5, -12, 5, 16));
    p.setBrush(rgb(0xF0C8A0));
    QPainterPath tip;
    tip.moveTo(-2.5, 4);
    tip.lineTo(2.5, 4);
    tip.lineTo(0, 9);
    tip.closeSubpath();
    p.drawPath(tip);
    p.setBrush(rgb(0xF48FB1));
    p.drawRect(QRectF(-2.5, -14.5, 5, 2.5));
    p.restore();
}

void lockToolIcon(QPainter& p)
{
    QPainterPath shape;
    // Matches the padlock body for the box below: its top is 2 + 28 × 0.45 = 14.6 and its height
    // is 28 × 0.55 = 15.4.
    shape.addRoundedRect(QRectF(6, 15, 20, 15), 2, 2);
    toolShadow(p, shape);
    padlock(p, QRectF(6, 2, 20, 28), false, rgb(0xFFCA28), rgb(0xF57F17), rgb(0x9E9E9E), 3);
}

void refreshIcon(QPainter& p)
{
    // two arrows chasing each other round a circle
    const QRectF ring(6, 6, 20, 20);
    const QColor c = rgb(0x2E7D32);
    p.setBrush(Qt::NoBrush);
    // The translucent arcs are drawn one unit lower and before the coloured arcs, so they act as a
    // shadow.
    p.setPen(QPen(QColor(0, 0, 0, 45), 3.6, Qt::SolidLine, Qt::FlatCap));
    // The arcs cover 20 to 160 degrees and 200 to 340 degrees, leaving 40-degree gaps on the left
    // and right where the heads sit.
    p.drawArc(ring.translated(0, 1), 20 * 16, 140 * 16);
    p.drawArc(ring.translated(0, 1), 200 * 16, 140 * 16);
    p.setPen(QPen(c, 3.6, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(ring, 20 * 16, 140 * 16);
    p.drawArc(ring, 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Places a triangle at angle deg on the ring's centre line, radius 10 about (16,16). y
    // subtracts the sine because screen y grows downward.
    auto head = [&](qreal deg, qreal dir) {
        const qreal a = deg * M_PI / 180;
        const QPointF at(16 + 10 * std::cos(a), 16 - 10 * std::sin(a));
        // tangent pointing along the direction of travel (counter-clockwise when dir is 1)
        const QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);
        // n points outward. The base spans 4.8 either side of the ring, wider than the 3.6 stroke,
        // and the tip lies 5.5 along the tangent.
        const QPointF n(std::cos(a), -std::sin(a));
        QPainterPath h;
        h.moveTo(at + t * 5.5);
        h.lineTo(at + n * 4.8);
        h.lineTo(at - n * 4.8);
        h.closeSubpath();
        p.drawPath(h);
    };
    // Both heads sit at the counter-clockwise ends of their arcs and point further
    // counter-clockwise, so the arrows chase each other.
    head(160, 1);
    head(340, 1);
}

void helpIcon(QPainter& p)
{
    // a blue disc with a question mark drawn as strokes, so no font decides its look
    QPainterPath disc;
    // The one disc path serves as shadow, fill and outline.
    disc.addEllipse(QRectF(3, 3, 26, 26));
    toolShadow(p, disc);
    QLinearGradient g(QPointF(0, 3), QPointF(0, 29));
    g.setColorAt(0, rgb(0x64B5F6));
    g.setColorAt(1, rgb(0x1976D2));
    p.setPen(QPen(rgb(0x0D47A1), 1));
    p.setBrush(g);
    p.drawPath(disc);
    QPen q(rgb(0xFFFFFF), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(q);
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    // The hook runs from (11.5,12.5) over the top to (20.5,12.5), then bends back to end centred
    // at (16,19), above the dot at y 23.5.
    mark.moveTo(11.5, 12.5);
    mark.cubicTo(11.5, 7.5, 20.5, 7.5, 20.5, 12.5);
    mark.cubicTo(20.5, 15.5, 16, 15.5, 16, 19);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xFFFFFF));
    p.drawEllipse(QPointF(16, 23.5), 2, 2);
}

void greenCheck(QPainter& p)
{
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(7, 13);
    tick.lineTo(15.5, 3);
    p.setBrush(Qt::NoBrush);
    // The tick is stroked twice, wide and dark first, so the narrower light stroke leaves a dark
    // rim of (4.2 - 2.6) / 2 = 0.8 on each side.
    p.setPen(QPen(rgb(0x1B5E20), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(rgb(0x43C44B), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

// The action-menu button of the button bar: a gear with a small menu arrow, light on the dark bar.
void actionIcon(QPainter& p, bool pressed)
{
    const QColor c = pressed ? rgb(0x8C8C90) : rgb(0xEDEDF0);
    const QPointF centre(8.5, 9.5);
    QPainterPath gear;
    const int teeth = 8;
    // There are sixteen steps of 22.5 degrees. Step i draws a chord at radius r from i - 0.5 to i
    // + 0.5 steps, at 8.3 on even steps and 6.2 on odd ones. The joins between steps are radial,
    // which gives eight square teeth.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? 8.3 : 6.2;
        const QPointF p0 = centre + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF p1 = centre + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 2.8, 2.8);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Subtracting the hole leaves it transparent rather than painted.
    p.drawPath(gear.subtracted(hole));
    QPainterPath arrow;
    // A downward triangle, 5.5 wide and 3.5 tall, to the right of the gear.
    arrow.moveTo(15.5, 11.5);
    arrow.lineTo(21, 11.5);
    arrow.lineTo(18.25, 15);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

void clientIcon(QPainter& p, bool dark)
{
    const QRectF disc(0.5, 0.5, 19, 19);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? rgb(0x4A4D52) : rgb(0xDCE3EA));
    p.drawEllipse(disc);
    p.save();
    QPainterPath clip;
    clip.addEllipse(disc);
    // The clip trims the figure, whose box reaches y 20.5, to the disc's edge at 19.5; restore
    // removes the clip again.
    p.setClipPath(clip);
    person(p, QRectF(3, 3.5, 14, 17), dark ? rgb(0xD0D4DA) : rgb(0x6F8090),
           dark ? rgb(0xD0D4DA) : rgb(0x6F8090));
    p.restore();
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The first argument names the output folder, with the current directory as default; any
    // further arguments are ignored.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // mkpath also creates missing parent folders; a failure here shows up later as failed writes.
    QDir().mkpath(folder);
    struct Picture {
        const char* file;
        int w, h, scale;
        Draw draw;
    };
    // The @2x entries keep the 20 x 20 logical size and reach 40 x 40 pixels through scale 2.
    const Picture pictures[] = {
        {"ActionIcon.png", 21, 19, 1, [](QPainter& p) { actionIcon(p, false); }},
        {"ActionIconClicked.png", 21, 19, 1, [](QPainter& p) { actionIcon(p, true); }},
        {"CCIcon.png", 256, 256, 1, [](QPainter& p) { logo(p, 256); }},
        {"CCIconsmall.png", 128, 128, 1, [](QPainter& p) { logo(p, 128); }},
        {"poweron.png", 99, 47, 1, [](QPainter& p) { powerSwitch(p, true); }},
        {"poweroff.png", 99, 47, 1, [](QPainter& p) { powerSwitch(p, false); }},
        {"prefs.png", 32, 32, 1, prefsIcon},
        {"notesicon.png", 32, 32, 1, notesIcon},
        {"cclock.png", 32, 32, 1, lockToolIcon},
        {"refreshicon.png", 32, 32, 1, refreshIcon},
        {"helpicon.png", 32, 32, 1, helpIcon},
        {"clienticon.png", 20, 20, 1, [](QPainter& p) { clientIcon(p, false); }},
        {"clienticon2x@2x.png", 20, 20, 2, [](QPainter& p) { clientIcon(p, false); }},
        {"clienticondarkmode2x@2x.png", 20, 20, 2, [](QPainter& p) { clientIcon(p, true); }},
        {"GreenCheck1.png", 18, 16, 1, greenCheck},
        {"lockdisabledlg.png", 256, 256, 1,
         [](QPainter& p) {
             // The large locks use a 160 x 224 box, centred across 256 (48 + 160 + 48) and 16 from
             // the top and bottom; the two entries differ in open state and colours.
             padlock(p, QRectF(48, 16, 160, 224), true, rgb(0xB0BEC5), rgb(0x607D8B),
                     rgb(0xCFD8DC), 22);
         }},
        {"lockenabledlg.png", 256, 256, 1,
         [](QPainter& p) {
             padlock(p, QRectF(48, 16, 160, 224), false, rgb(0xFFCA28), rgb(0xE65100),
                     rgb(0xCFD8DC), 22);
         }},
    };
    bool ok = true;
    for (const Picture& pic : pictures)
        ok = save(folder, QString::fromLatin1(pic.file), pic.w, pic.h, pic.scale, pic.draw) && ok;
    return ok ? 0 : 1;
}
