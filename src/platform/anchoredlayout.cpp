/*
 * Places each registered control in a content widget from its design rectangle and anchor flags,
 * and places them all again whenever the content area or a container is resized or moved. add()
 * turns a row into an Entry holding the control's design rectangle and its container's design
 * rectangle, reparents the control, installs the layout as event filter on the parent chain up to
 * the content area and on the container, then lays everything out. relayout() walks the entries in
 * table order, works out each axis from the container's current rectangle in content coordinates,
 * applies any adjuster and converts the result to the parent's coordinates. busy_ keeps the
 * geometry changes it makes from re-entering through the filter.
 */
#include "platform/anchoredlayout.h"

#include "platform/error.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>

namespace qmk {

namespace {

// Page `page` of a stacked or tab widget; nullptr for any other widget type and for an index the
// container does not have, which add() reports as an error.
QWidget* pageOf(QWidget* container, int page)
{
    if (auto* stack = qobject_cast<QStackedWidget*>(container))
        return stack->widget(page);
    if (auto* tabs = qobject_cast<QTabWidget*>(container))
        return tabs->widget(page);
    return nullptr;
}

bool isPaged(const QWidget* w)
{
    return qobject_cast<const QStackedWidget*>(w) || qobject_cast<const QTabWidget*>(w);
}

QString nameOf(const QWidget* w)
{
    return w ? w->objectName() : QStringLiteral("(none)");
}

// One axis of the anchoring rule: start and length of the control for the container's current start
// and length, given its distances to the container's edges in the design.
void anchorAxis(int cStart, int cLength, int nearGap, int farGap, int length, bool nearLocked,
                bool farLocked, int& start, int& outLength)
{
    // Example: a container designed at x 0 width 671 holding a control at x 272 width 391 gives
    // nearGap 272 and farGap 8. At a current width of 800, both edges locked give x 272 width 520;
    // Right alone gives x 800 - 8 - 391 = 401; neither keeps x 272. A container narrower than both
    // gaps gives length 0, never a negative one.
    if (nearLocked && farLocked) {
        start = cStart + nearGap;
        outLength = std::max(0, cLength - nearGap - farGap);
    } else if (farLocked) {
        outLength = length;
        start = cStart + cLength - farGap - length;
    } else {
        start = cStart + nearGap;
        outLength = length;
    }
}

}  // namespace

// The layout is a child of the content widget and is deleted with it; watching the content widget
// makes each resize of it lay the controls out again.
AnchoredLayout::AnchoredLayout(QWidget* content, QSize designSize)
    : QObject(content), content_(content), designSize_(designSize)
{
    if (!content)
        throw Error(QStringLiteral("AnchoredLayout needs a content area"));
    content->installEventFilter(this);
}

void AnchoredLayout::add(std::initializer_list<LayoutRow> rows)
{
    for (const LayoutRow& row : rows)
        add(row);
}

void AnchoredLayout::add(const LayoutRow& row)
{
    if (!row.control)
        throw Error(QStringLiteral("AnchoredLayout: a row without a control"));
    Entry e;
    e.control = row.control;
    e.design = row.rect;
    e.anchors = row.anchors;

    QWidget* parent = content_;
    if (row.container) {
        // A container's own row must already be in entries_, since its design rectangle is what
        // this row's gaps are measured against. The pointer is only read before the push_back
        // below, which may reallocate the vector.
        const Entry* c = entryFor(row.container);
        if (!c)
            throw Error(QStringLiteral("AnchoredLayout: container %1 of %2 has no earlier row")
                            .arg(nameOf(row.container), nameOf(row.control)));
        e.anchorTo = row.container;
        e.inContainer = true;
        e.containerDesign = c->design;
        if (isPaged(row.container)) {
            parent = pageOf(row.container, row.page);
            if (!parent)
                throw Error(QStringLiteral("AnchoredLayout: %1 has no page %2 for %3")
                                .arg(nameOf(row.container))
                                .arg(row.page)
                                .arg(nameOf(row.control)));
        } else if (qobject_cast<QGroupBox*>(row.container)) {
            parent = row.container;
        } else {
            // An overlay is a sibling of what it lies on, so that it can be shown and hidden by itself.
            parent = row.container->parentWidget();
        }
    } else {
        // A row on the content area measures its gaps against the whole design size.
        e.containerDesign = QRect(QPoint(0, 0), designSize_);
    }

    QWidget* control = row.control;
    // setParent() hides a widget, so the control is shown again unless the program had hidden it
    // itself, which Qt records with WA_WState_ExplicitShowHide.
    if (control->parentWidget() != parent) {
        const bool explicitlyHidden =
            control->isHidden() && control->testAttribute(Qt::WA_WState_ExplicitShowHide);
        control->setParent(parent);
        if (!explicitlyHidden)
            control->setVisible(true);
    }
    // Raising each control as it is added gives table-order stacking among siblings.
    control->raise();

    // A caption over a clickable control must not swallow the clicks meant for that control.
    if (qobject_cast<QLabel*>(control)) {
        // Only earlier rows with the same parent and an overlapping design rectangle count, so a
        // label must come after the control it covers; all design rectangles share content
        // coordinates, so they compare directly.
        for (const Entry& other : entries_) {
            if (other.control && other.control->parentWidget() == parent &&
                !qobject_cast<QLabel*>(other.control.data()) && other.design.intersects(e.design)) {
                control->setAttribute(Qt::WA_TransparentForMouseEvents);
                break;
            }
        }
    }

    // Resizes and moves of the new parent, every ancestor up to the content area and, for a row in
    // a container, the container itself now trigger a relayout.
    watchChain(parent);
    if (e.anchorTo)
        e.anchorTo->installEventFilter(this);
    entries_.push_back(e);

    // busy_ is restored to its earlier value rather than cleared, so an add() made while the
    // layout is busy leaves it busy.
    const bool wasBusy = busy_;
    busy_ = true;
    relayout();
    busy_ = wasBusy;
}

void AnchoredLayout::watchChain(QWidget* from)
{
    // Stops at the content area; a widget not under it is watched up to its top-level window.
    for (QWidget* w = from; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        if (w == content_)
            break;
    }
}

// Only the first entry for the control gets the adjuster, replacing any earlier one, and the
// control is placed with it at once.
void AnchoredLayout::adjust(QWidget* control, std::function<QRect(const QRect&)> fn)
{
    for (Entry& e : entries_) {
        if (e.control == control) {
            e.adjuster = std::move(fn);
            relayout();
            return;
        }
    }
    throw Error(QStringLiteral("AnchoredLayout: %1 has no row to adjust").arg(nameOf(control)));
}

const AnchoredLayout::Entry* AnchoredLayout::entryFor(const QWidget* w) const
{
    for (const Entry& e : entries_)
        if (e.control == w)
            return &e;
    return nullptr;
}

QRect AnchoredLayout::currentContainerRect(const Entry& e) const
{
    if (!e.anchorTo)
        return QRect(QPoint(0, 0), content_->size());
    return QRect(e.anchorTo->mapTo(content_, QPoint(0, 0)), e.anchorTo->size());
}

QRect AnchoredLayout::contentRect(const QWidget* control) const
{
    return QRect(control->mapTo(content_, QPoint(0, 0)), control->size());
}

void AnchoredLayout::relayout()
{
    if (!content_)
        return;
    const bool wasBusy = busy_;
    busy_ = true;
    for (const Entry& e : entries_) {
        // Entries whose control or container was destroyed are skipped but stay in entries_.
        if (!e.control || (e.inContainer && !e.anchorTo))
            continue;
        // Entries come in table order, so a container has already been placed when rows inside it
        // read its rectangle through mapTo().
        const QRect c = currentContainerRect(e);
        const QRect& d = e.design;
        const QRect& cd = e.containerDesign;
        int x, y, w, h;
        anchorAxis(c.x(), c.width(), d.x() - cd.x(), (cd.x() + cd.width()) - (d.x() + d.width()),
                   d.width(), e.anchors.testFlag(Anchor::Left), e.anchors.testFlag(Anchor::Right), x, w);
        anchorAxis(c.y(), c.height(), d.y() - cd.y(), (cd.y() + cd.height()) - (d.y() + d.height()),
                   d.height(), e.anchors.testFlag(Anchor::Top), e.anchors.testFlag(Anchor::Bottom), y, h);
        QRect placed(x, y, w, h);
        if (e.adjuster)
            placed = e.adjuster(placed);
        QWidget* parent = e.control->parentWidget();
        // Placement is worked out in content coordinates; subtracting the parent's offset turns it
        // into the parent's coordinates. Example: content x 300 inside a page at content x 20 is
        // set as x 280.
        const QPoint origin = parent && parent != content_ ? parent->mapTo(content_, QPoint(0, 0)) : QPoint();
        e.control->setGeometry(placed.translated(-origin));
    }
    busy_ = wasBusy;
}

// Any watched resize or move lays out every entry; guarded() stops an exception from an adjuster
// at this point, and the event is always passed on.
bool AnchoredLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (!busy_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        guarded(QStringLiteral("AnchoredLayout.relayout"), [this] { relayout(); });
    return QObject::eventFilter(watched, event);
}

}  // namespace qmk
