/*
 * Checks without an X server how an X key map is read and that the watched-key table holds
 * distinct positions, none of them Return, Escape, digits, function keys or modifiers.
 */
#include "platform/xcbinputprobe.h"
#include "signin/idlelock.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <set>

namespace qmk::test {
namespace {

TEST(XcbInputProbe, KeyMapBitsAreReadLowBitFirst)
{
    unsigned char keys[32] = {};
    // Bit code % 8 of byte code / 8: byte 4, bit 6 gives 4 * 8 + 6 = 38; byte 31, bit 7 gives 255.
    // Codes -1 and 256 fall outside and read as up.
    keys[4] = 0x40;  // key code 38
    keys[31] = 0x80;  // key code 255
    for (int code = -1; code <= 256; ++code)
        EXPECT_EQ(keyDownInKeymap(keys, code), code == 38 || code == 255) << code;
}

TEST(XcbInputProbe, WithoutAnXServerTheEventProbeIsUsed)
{
    // Holds only when the platform is not xcb; there the factory returns null.
    ASSERT_NE(QGuiApplication::platformName(), "xcb");
    EXPECT_EQ(makeXcbInputProbe(), nullptr);
}

TEST(XcbInputProbe, WatchedKeysAreDistinctPositions)
{
    std::set<int> virtualCodes;
    std::set<int> xCodes;
    for (const WatchedKey& key : kWatchedKeys) {
        virtualCodes.insert(key.virtualCode);
        xCodes.insert(key.xKeyCode);
    }
    // Equal sizes mean no two entries share a code.
    EXPECT_EQ(virtualCodes.size(), kWatchedKeys.size());
    EXPECT_EQ(xCodes.size(), kWatchedKeys.size());
    // Never Return, Escape, the main-row digits, F1 to F12 or the modifiers.
    for (const int unwatched : {36, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76,
                                95, 96, 50, 62, 37, 105, 64, 108, 133, 134, 66})
        EXPECT_EQ(xCodes.count(unwatched), 0u) << unwatched;
}

}  // namespace
}  // namespace qmk::test
