/*
 * Text helpers: a widget's text colour set through its palette, and a label's pixel font size
 * shrunk until every given text fits the label's width on one line.
 */
#include "platform/labeltext.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

namespace qmk {

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void fitFontToWidth(QLabel* label, const QStringList& texts, int maxPixels)
{
    QFont font = label->font();
    font.setPixelSize(fittingPixelSize(label, texts, maxPixels));
    label->setFont(font);
}

int fittingPixelSize(const QLabel* label, const QStringList& texts, int maxPixels)
{
    QFont font = label->font();
    if (maxPixels > 0)
        font.setPixelSize(maxPixels);
    auto fits = [&] {
        const QFontMetrics metrics(font);
        for (const QString& text : texts)
            if (metrics.horizontalAdvance(text) > label->width())
                return false;
        return true;
    };
    // Steps down one pixel at a time and stops at 9 pixels even when a text still does not fit.
    while (font.pixelSize() > 9 && !fits())
        font.setPixelSize(font.pixelSize() - 1);
    return font.pixelSize();
}

}  // namespace qmk
