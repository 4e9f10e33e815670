/*
 * Tests that the row colours follow the application palette's Window colour at every call, giving
 * the light or dark shade as the appearance changes. Dark appearance is taken to mean a Window
 * lightness below half. Appearance swaps the palette for one test and puts it back on destruction.
 */
#include "store/rowcolours.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

namespace {

// Switches the application's appearance for one test and restores it afterwards.
class Appearance {
public:
    Appearance() : saved_(QGuiApplication::palette()) {}
    // Restoring in the destructor keeps the changed palette from reaching later tests, even when
    // an assertion ends this one early.
    ~Appearance() { QGuiApplication::setPalette(saved_); }
    void set(QColor window)
    {
        // Starting from the saved palette changes only the Window role.
        QPalette p = saved_;
        p.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(p);
    }

private:
    QPalette saved_;
};

TEST(RowColours, FollowTheAppearanceAtEveryCall)
{
    struct Case {
        const char* name;
        QColor (*colour)();
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {"alternate", Libraries::getAlternateRowColor, 0xF5F5F5, 0x262727},
        {"green", Libraries::getGreenRowColor, 0x3AA76B, 0x094B26},
        {"red", Libraries::getRedRowColor, 0xFBD1CB, 0x3F0F14},
        {"orange (a cyan)", Libraries::getOrangeRowColor, 0x0CE7E3, 0x10807D},
    };
    Appearance appearance;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going dark, light, then dark again shows that the colour is worked out at each call and
        // not kept from the first one.
        appearance.set(QColor(0x1E, 0x1E, 0x1E));
        EXPECT_EQ(c.colour(), QColor::fromRgb(c.dark));
        appearance.set(QColor(0xEC, 0xEC, 0xEC));
        EXPECT_EQ(c.colour(), QColor::fromRgb(c.light));
        appearance.set(QColor(0x1E, 0x1E, 0x1E));
        EXPECT_EQ(c.colour(), QColor::fromRgb(c.dark));
        EXPECT_EQ(c.colour().alpha(), 255);
    }
}

TEST(RowColours, DarkMeansWindowLightnessBelowHalf)
{
    Appearance appearance;
    // Lightness runs 0 to 255, so half is 127.5: 127 counts as dark and 128 as light.
    appearance.set(QColor::fromHsl(0, 0, 127));
    EXPECT_TRUE(Libraries::isDarkAppearance());
    appearance.set(QColor::fromHsl(0, 0, 128));
    EXPECT_FALSE(Libraries::isDarkAppearance());
}

}  // namespace
