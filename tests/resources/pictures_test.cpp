/*
 * Tests the picture accessors and the lookup by name. Each accessor must give back the same held
 * QPixmap, laid out at its expected size in points and pixel ratio, with at least one pixel not
 * fully transparent. findPicture gives a null pixmap for unknown and empty names, and
 * PictureHolder keeps a picture once found but looks again on every use while it is missing.
 */
#include "resources/pictures.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// One row of the table: a name for the trace, the accessor to call, the layout size and the pixel
// ratio.
struct Expected {
    const char* name;
    const QPixmap& (*accessor)();
    QSize size;   // in points, as the windows lay the picture out
    qreal ratio;  // 2 for the pictures drawn at double resolution
};

// The layout size is the pixel size divided by the ratio, so clienticon2x at 20 by 20 points with
// ratio 2 holds 40 by 40 pixels.
const Expected kPictures[] = {
    {"ActionIcon", ActionIcon, {21, 19}, 1},
    {"ActionIconClicked", ActionIconClicked, {21, 19}, 1},
    {"CCIcon", CCIcon, {256, 256}, 1},
    {"poweron", poweron, {99, 47}, 1},
    {"poweroff", poweroff, {99, 47}, 1},
    {"prefs", prefs, {32, 32}, 1},
    {"notesicon", notesicon, {32, 32}, 1},
    {"helpicon", helpicon, {32, 32}, 1},
    {"refreshicon", refreshicon, {32, 32}, 1},
    {"clienticondarkmode2x", clienticondarkmode2x, {20, 20}, 2},
    {"clienticon", clienticon, {20, 20}, 1},
    {"clienticon2x", clienticon2x, {20, 20}, 2},
    {"CCIconsmall", CCIconsmall, {128, 128}, 1},
    {"GreenCheck1", GreenCheck1, {18, 16}, 1},
    {"cclock", cclock, {32, 32}, 1},
    {"lockdisabledlg", lockdisabledlg, {256, 256}, 1},
    {"lockenabledlg", lockenabledlg, {256, 256}, 1},
};

TEST(Pictures, EveryAccessorHoldsItsPictureAtTheSizeItIsShownAt)
{
    for (const Expected& e : kPictures) {
        SCOPED_TRACE(e.name);
        const QPixmap& first = e.accessor();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.deviceIndependentSize().toSize(), e.size);
        EXPECT_EQ(first.devicePixelRatio(), e.ratio);
        // Held, not loaded again: the very same picture comes back.
        const QPixmap& second = e.accessor();
        // The same address shows that the accessor hands back one held object rather than a fresh
        // one.
        EXPECT_EQ(&first, &second);
        EXPECT_EQ(first.cacheKey(), second.cacheKey());
        // Drawn, not blank: some pixel is visible.
        const QImage img = first.toImage();
        bool visible = false;
        // The scan stops at the first pixel whose alpha is above zero.
        for (int y = 0; y < img.height() && !visible; ++y)
            for (int x = 0; x < img.width() && !visible; ++x)
                visible = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(visible);
    }
}

TEST(Pictures, LookupByNameFindsOnlyTheConsolesOwnPictures)
{
    EXPECT_FALSE(qmk::findPicture(QStringLiteral("poweron")).isNull());
    EXPECT_TRUE(qmk::findPicture(QStringLiteral("nosuchpicture")).isNull());
    EXPECT_TRUE(qmk::findPicture(QString()).isNull());
}

TEST(Pictures, FoundPictureIsHeldMissingOneIsLookedForAtEveryUse)
{
    int lookups = 0;
    bool present = false;
    qmk::PictureHolder holder(QStringLiteral("ActionIcon"), [&](const QString& name) {
        ++lookups;
        return present ? qmk::findPicture(name) : QPixmap();
    });

    EXPECT_TRUE(holder.get().isNull());
    EXPECT_TRUE(holder.get().isNull());
    // While the lookup finds nothing, each get asks again: two gets, two lookups.
    EXPECT_EQ(lookups, 2);

    present = true;
    const qint64 key = holder.get().cacheKey();
    EXPECT_FALSE(holder.get().isNull());
    EXPECT_EQ(holder.get().cacheKey(), key);
    // The first get after the picture appears looks it up (the third lookup); later gets reuse it,
    // keeping the count and the cache key.
    EXPECT_EQ(lookups, 3);
}

TEST(Pictures, HolderAsksForItsOwnName)
{
    QStringList asked;
    qmk::PictureHolder holder(QStringLiteral("GreenCheck1"), [&](const QString& name) {
        asked << name;
        return QPixmap();
    });
    holder.get();
    // The holder passes its own name to the lookup, exactly once for one get.
    EXPECT_EQ(asked, QStringList{QStringLiteral("GreenCheck1")});
}

}  // namespace
