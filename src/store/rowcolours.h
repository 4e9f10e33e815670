#pragma once

#include <QColor>

namespace Libraries {

// Whether the dark appearance is in effect now: the palette's window colour is dark. Asked afresh at
// every call, so a change of appearance shows at the next repaint.
bool isDarkAppearance();

// List row colours, in the light or the dark appearance as it is at the moment of the call.
QColor getAlternateRowColor();
QColor getGreenRowColor();
QColor getRedRowColor();
QColor getOrangeRowColor();  // a cyan in fact; the name is kept as the lists know it

}  // namespace Libraries
