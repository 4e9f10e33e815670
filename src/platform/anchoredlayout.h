#pragma once

// Places a window's controls from its table of coordinates and keeps their anchored edges on resize.
//
// Usage. A window creates its controls (members named like the table, objectName set to the same name)
// and then hands the table to one AnchoredLayout that it owns, rows in creation order:
//
//     using enum qmk::Anchor;
//     layout_ = new qmk::AnchoredLayout(contentWidget, QSize(671, 563));   // design size of the content
//     layout_->add({
//         // control      container     page  left  top  width height  locked edges
//         {PagePanel1,    nullptr,      -1,   {-1,  31,  671,  532},   Left | Top | Right | Bottom},
//         {GroupBox1,     PagePanel1,    0,   {272, 105, 391,  105},   Left | Top | Right},
//         {fldPassword,   PagePanel3,    0,   {280, 137, 375,  28},    Left | Top | Right},
//         {TabPanel2,     PagePanel1,    1,   {9,   97,  649,  447},   Left | Top | Right | Bottom},
//         {boxMatters,    TabPanel2,     1,   {18,  192, 632,  145},   Left | Top | Right},
//         {barCombine,    lblAStatus,   -1,   {471, 56,  179,  22},    Left | Top | Right},  // overlay
//     });
//
// - Coordinates are always those of the table: device-independent pixels from the top-left corner of
//   the content area, also for controls inside a group box, a page or a tab.
// - container: nullptr for the content area; a QGroupBox (the control becomes its child); a
//   QStackedWidget or QTabWidget with page = the page or tab index (the control becomes a child of that
//   page, which must exist); any other control: the row is an overlay, a sibling of that control drawn
//   above it and shown or hidden on its own. A container must have its own row earlier in the table.
// - Locked edges keep their distance to the same edge of the container (not of the window): Left and
//   Right stretch, Right alone moves with the right edge, neither keeps the place; likewise Top/Bottom.
// - Rows are stacked in table order: a later row is drawn above an earlier one it overlaps.
// - A QLabel laid over an earlier control of the same parent lets the mouse through to that control.
// - A control that the window keeps somewhere else than its anchors say (a button kept centred in its
//   group) gets an adjuster: adjust(btnPassword, [](QRect anchored) { ...; return centred; }). Its
//   overlays follow the adjusted place.
// - The layout follows every resize of the content area and of the containers by itself; relayout()
//   does it on demand (a hidden window gets no resize events until it is shown).

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <initializer_list>
#include <vector>

class QWidget;

namespace qmk {

enum class Anchor : unsigned { None = 0, Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

struct LayoutRow {
    QWidget* control = nullptr;
    QWidget* container = nullptr;  // nullptr: the content area
    int page = -1;                 // page or tab of a QStackedWidget / QTabWidget container
    QRect rect;                    // left, top, width, height in content coordinates
    Anchors anchors;
};

class AnchoredLayout : public QObject {
    Q_OBJECT
public:
    AnchoredLayout(QWidget* content, QSize designSize);

    // Adds rows in creation order; may be called more than once (later rows stack above earlier ones).
    void add(std::initializer_list<LayoutRow> rows);
    void add(const LayoutRow& row);

    // The rect the anchors give (content coordinates) passes through fn before the control is placed.
    void adjust(QWidget* control, std::function<QRect(const QRect& anchored)> fn);

    // Places every control for the current size of the content area and its containers.
    void relayout();

    // Where a control is now, in content coordinates (for tests and for windows that centre a control).
    QRect contentRect(const QWidget* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> control;
        QPointer<QWidget> anchorTo;  // nullptr: the content area
        QRect design;                // the row's rect
        QRect containerDesign;       // the container's rect when the row was added
        Anchors anchors;
        bool inContainer = false;
        std::function<QRect(const QRect&)> adjuster;
    };

    QRect currentContainerRect(const Entry& e) const;
    const Entry* entryFor(const QWidget* w) const;
    void watchChain(QWidget* from);

    QPointer<QWidget> content_;
    QSize designSize_;
    std::vector<Entry> entries_;
    bool busy_ = false;
};

}  // namespace qmk
