#pragma once

// Small builders shared by the main window's page layouts: every control gets its name, and each
// kind starts from the look the layouts take as its default.

#include "platform/labeltext.h"
#include "platform/listbox.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QCheckBox;
class SweetButton;
class QLabel;
class QProgressBar;
class QTabWidget;
class QWidget;

namespace qmk::pagekit {

using qmk::setTextColour;

// The small system font, in pixels.
inline constexpr int kSmallFontPixels = 11;

template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The system font; a size of 0 keeps its own size.
QFont systemFont(int pixelSize = 0, bool bold = false);

// A one-line label of plain text (a caption's "&" is text, not an access key).
QLabel* label(const char* name, const QString& text);
// A check box of the small system font, unchecked.
QCheckBox* checkBox(const char* name, const QString& caption);
// A grey custom button of the users page (Password, Presets), its caption drawn in white.
SweetButton* greyButton(const char* name);
// A list with its columns; an empty widths text keeps one column taking the whole width.
qmk::ListBox* list(const char* name, const QStringList& headings, const QString& widths, int rowHeight);
// A progress bar from 0 to 100 at 0, hidden.
QProgressBar* progressBar(const char* name);
// A tab panel with its tabs, the first selected; the captions' font is 14 pixels, the pages keep the
// system font.
QTabWidget* tabPanel(const char* name, const QStringList& tabs);
// The caption keeps to the visibility of the control it is laid on.
void showWith(QWidget* control, QWidget* caption);

}  // namespace qmk::pagekit
