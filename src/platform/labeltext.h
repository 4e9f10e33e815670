#pragma once

#include <QColor>
#include <QStringList>

class QLabel;
class QWidget;

namespace qmk {

// The colour of a control's own text.
void setTextColour(QWidget* widget, const QColor& colour);

// The layouts give text boxes sized for a narrower system font than Linux's: rather than clip, a
// label's font steps down from maxPixels (its own size when 0) until each of the texts it shows fits
// its width on one line. Call it once the label has its width.
void fitFontToWidth(QLabel* label, const QStringList& texts, int maxPixels = 0);
// The pixel size fitFontToWidth would choose, without setting it.
int fittingPixelSize(const QLabel* label, const QStringList& texts, int maxPixels = 0);

}  // namespace qmk
