/*
 * Tests the cubic Bezier easing curves: preset values against hand-worked figures, scaling between
 * start and end values, clamping of time and the short cut for equal values, refusal of unknown
 * presets, and reversal of the inner control points. Evaluate takes a time from 0 to 1 with a
 * start and an end value, and CreateFromPreset returns null for values outside its table.
 */
#include "support/animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using AnimationKit::Curve;
using Presets = AnimationKit::Curve::Presets;

namespace {

// Expected values worked out by hand from y(t) = 3t(1-t)^2 y1 + 3t^2(1-t) y2 + t^3 with the decimal
// control values; the curves hold single-precision constants, hence the tolerance.
struct CurveCase {
    Presets preset;
    double t;
    double expected;
};

const CurveCase kCurveCases[] = {
    {Presets::Linear, 0.25, 0.2265625},
    {Presets::Linear, 0.5, 0.5},
    {Presets::Linear, 0.75, 0.7734375},
    {Presets::EaseIn, 0.25, 0.15625},
    {Presets::EaseOut, 0.25, 0.15625},
    {Presets::EaseInOut, 0.25, 0.15625},
    {Presets::EaseInOut, 0.5, 0.5},
    {Presets::EaseInOutExpo, 0.75, 0.84375},
    {Presets::EaseInBack, 0.25, -0.0961719},
    {Presets::EaseInBack, 0.9, 0.732375},
    {Presets::EaseOutBack, 0.1, 0.25048},
    {Presets::EaseOutBack, 0.25, 0.5682812},
    {Presets::EaseOutBack, 0.5, 0.935},
    {Presets::EaseOutBack, 0.75, 1.0842188},
    {Presets::EaseOutCubic, 0.5, 0.72875},
    {Presets::EaseOutQuad, 0.75, 0.883125},
    {Presets::EaseInOutBack, 0.1, -0.0908},
    {Presets::EaseInOutBack, 0.9, 1.0908},
    {Presets::EaseInOutSine, 0.25, 0.1703125},
    // Every other preset at t = 0.25, where the two inner points weigh differently.
    {Presets::EaseInCirc, 0.25, 0.0796094},
    {Presets::EaseInCubic, 0.25, 0.0655469},
    {Presets::EaseInExpo, 0.25, 0.0416406},
    {Presets::EaseInQuad, 0.25, 0.1260156},
    {Presets::EaseInQuart, 0.25, 0.0592188},
    {Presets::EaseInQuint, 0.25, 0.0451563},
    {Presets::EaseInSine, 0.25, 0.1161719},
    {Presets::EaseOutCirc, 0.25, 0.5021875},
    {Presets::EaseOutExpo, 0.25, 0.578125},
    {Presets::EaseOutQuart, 0.25, 0.510625},
    {Presets::EaseOutQuint, 0.25, 0.578125},
    {Presets::EaseOutSine, 0.25, 0.3988281},
    {Presets::EaseInOutCirc, 0.25, 0.1935156},
    {Presets::EaseInOutCubic, 0.25, 0.1752344},
    {Presets::EaseInOutQuad, 0.25, 0.1625781},
    {Presets::EaseInOutQuart, 0.25, 0.15625},
    {Presets::EaseInOutQuint, 0.25, 0.15625},
};

}  // namespace

TEST(AnimationCurve, PresetValuesFollowTheBezierWeights)
{
    for (const CurveCase& c : kCurveCases) {
        auto curve = Curve::CreateFromPreset(c.preset);
        ASSERT_NE(curve, nullptr);
        // Evaluated from 0 to 1, so the result is the curve's bare progress value; 1e-6 covers the
        // single-precision constants.
        EXPECT_NEAR(curve->Evaluate(c.t, 0, 1), c.expected, 1e-6)
            << "preset " << static_cast<qint64>(c.preset) << " at t = " << c.t;
    }
}

TEST(AnimationCurve, ScalesBetweenStartAndEndValues)
{
    auto back = Curve::CreateFromPreset(Presets::EaseOutBack);
    // The value is start plus progress times the distance: 397 + 0.935 * (80 - 397) = 100.6.
    EXPECT_NEAR(back->Evaluate(0.5, 397, 80), 397 + 0.935 * (80 - 397), 1e-4);
    auto inOutBack = Curve::CreateFromPreset(Presets::EaseInOutBack);
    // Past 1 the curve overshoots the end: 100 - 150 * 1.0908 = -63.62.
    EXPECT_NEAR(inOutBack->Evaluate(0.9, 100, -50), 100 - 150 * 1.0908, 1e-4);
}

TEST(AnimationCurve, ClampsTimeAndShortCutsEqualValues)
{
    auto curve = Curve::CreateFromPreset(Presets::EaseOutBack);
    // Times at or below 0 give the start value, at or above 1 the end value.
    EXPECT_EQ(curve->Evaluate(-0.5, 10, 30), 10);
    EXPECT_EQ(curve->Evaluate(0, 10, 30), 10);
    EXPECT_EQ(curve->Evaluate(1, 10, 30), 30);
    EXPECT_EQ(curve->Evaluate(7, 10, 30), 30);
    // When start equals end that value comes back whatever the time, NaN included.
    EXPECT_EQ(curve->Evaluate(0.4, 12.5, 12.5), 12.5);
    EXPECT_EQ(curve->Evaluate(std::numeric_limits<double>::quiet_NaN(), -3, -3), -3);
}

TEST(AnimationCurve, PresetsOutsideTheTableGiveNoCurve)
{
    // 28 and -1 lie outside the preset table, so no curve is made.
    EXPECT_EQ(Curve::CreateFromPreset(static_cast<Presets>(28)), nullptr);
    EXPECT_EQ(Curve::CreateFromPreset(static_cast<Presets>(-1)), nullptr);
    EXPECT_NE(Curve::CreateFromPreset(Presets::EaseInOutSine), nullptr);
    // Every call makes its own curve.
    EXPECT_NE(Curve::CreateLinear(), Curve::CreateLinear());
}

TEST(AnimationCurve, ReverseMirrorsTheInnerPointsInSinglePrecision)
{
    auto curve = Curve::CreateFromPreset(Presets::EaseOutBack);
    auto reversed = curve->Reverse();
    // Mirrored in double and narrowed to single precision: equal or one single step away.
    const auto withinOneStep = [](double got, float want) {
        const float g = float(got);
        return g == want || g == std::nextafter(want, 2.0f) || g == std::nextafter(want, -2.0f);
    };
    // Reversing EaseOutBack takes 1 minus each coordinate of each inner point: (0.175, 0.885)
    // becomes (0.825, 0.115) and (0.32, 1.275) becomes (0.68, -0.275).
    EXPECT_TRUE(withinOneStep(reversed->C1().x(), 0.825f));
    EXPECT_TRUE(withinOneStep(reversed->C1().y(), 0.115f));
    EXPECT_TRUE(withinOneStep(reversed->C2().x(), 0.68f));
    EXPECT_TRUE(withinOneStep(reversed->C2().y(), -0.275f));
    EXPECT_EQ(float(curve->C1().x()), 0.175f);  // the source is left alone

    // Reversing twice brings back the original points within one single-precision step.
    auto back = reversed->Reverse();
    EXPECT_TRUE(withinOneStep(back->C1().x(), 0.175f));
    EXPECT_TRUE(withinOneStep(back->C1().y(), 0.885f));
    EXPECT_TRUE(withinOneStep(back->C2().x(), 0.32f));
    EXPECT_TRUE(withinOneStep(back->C2().y(), 1.275f));
}
