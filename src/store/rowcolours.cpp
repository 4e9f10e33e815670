/*
 * Picks each row colour from a light and a dark value, asking the palette afresh at every call
 * which appearance holds.
 */
#include "store/rowcolours.h"

#include <QGuiApplication>
#include <QPalette>

namespace Libraries {

bool isDarkAppearance()
{
    // Lightness runs 0 to 255, so below 128 is the darker half.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

namespace {

QColor pick(QRgb light, QRgb dark) { return QColor::fromRgb(isDarkAppearance() ? dark : light); }

}  // namespace

QColor getAlternateRowColor() { return pick(0xF5F5F5, 0x262727); }
QColor getGreenRowColor() { return pick(0x3AA76B, 0x094B26); }
QColor getRedRowColor() { return pick(0xFBD1CB, 0x3F0F14); }
QColor getOrangeRowColor() { return pick(0x0CE7E3, 0x10807D); }

}  // namespace Libraries
