/*
 * Builds the main window's controls, each named through named and given the defaults the page
 * layouts expect, and ties a caption's visibility to the control it lies over. The builders are
 * independent and return the new widget unparented. showWith attaches a VisibilityFollower that
 * the control owns and that updates the caption as the control is shown or hidden.
 */
#include "mainwindow/pagekit.h"

#include "mainwindow/sweetbutton.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>

namespace qmk::pagekit {

namespace {

// The caption is held in a QPointer, so if it is deleted first, later events no longer touch it.
class VisibilityFollower : public QObject {
public:
    VisibilityFollower(QWidget* control, QWidget* caption) : QObject(control), caption_(caption)
    {
        control->installEventFilter(this);
        // The filter only sees later show and hide events, so the caption starts from the
        // control's current state. isHidden counts only an explicit hide, so a control whose
        // window has not yet been shown still counts as shown.
        caption->setVisible(!control->isHidden());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (caption_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
            caption_->setVisible(event->type() == QEvent::ShowToParent);
        // Returning the base result never consumes the event, so the control still gets its own
        // show and hide.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> caption_;
};

}  // namespace

QFont systemFont(int pixelSize, bool bold)
{
    QFont f = QApplication::font();
    // A size of 0 or below keeps the application font's own size.
    if (pixelSize > 0)
        f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

SweetButton* greyButton(const char* name)
{
    auto* button = named(new SweetButton, name);
    button->bgColor = QColor(0x62, 0x62, 0x62);
    button->clickColor = QColor(0x31, 0x31, 0x31);
    button->outlineColor = QColor(0x9C, 0x9C, 0x9C);
    button->captionColor = QColor(0xFF, 0xFF, 0xFF);
    button->alwaysDrawBG = false;
    return button;
}

QLabel* label(const char* name, const QString& text)
{
    auto* l = named(new QLabel(text), name);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QCheckBox* checkBox(const char* name, const QString& caption)
{
    auto* box = named(new QCheckBox(caption), name);
    box->setFont(systemFont(kSmallFontPixels));
    box->setChecked(false);
    return box;
}

qmk::ListBox* list(const char* name, const QStringList& headings, const QString& widths, int rowHeight)
{
    auto* box = named(new qmk::ListBox, name);
    box->setFont(systemFont());
    box->setColumnCount(static_cast<int>(headings.size()));
    box->setHeadings(headings);
    if (!widths.isEmpty())
        box->setColumnWidths(widths);
    box->setDefaultRowHeight(rowHeight);
    return box;
}

QProgressBar* progressBar(const char* name)
{
    auto* bar = named(new QProgressBar, name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setVisible(false);
    return bar;
}

QTabWidget* tabPanel(const char* name, const QStringList& tabs)
{
    auto* panel = named(new QTabWidget, name);
    panel->tabBar()->setFont(systemFont(14));
    for (const QString& tab : tabs)
        panel->addTab(new QWidget, tab);
    panel->setCurrentIndex(0);
    return panel;
}

void showWith(QWidget* control, QWidget* caption)
{
    // The follower is parented to the control and is deleted with it; calling this twice for one
    // control adds two followers.
    new VisibilityFollower(control, caption);
}

}  // namespace qmk::pagekit
