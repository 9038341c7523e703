#include <gtest/gtest.h>

#include "ui/UiTest.h"
#include "ui/kit/Layer.h"
#include "ui/kit/TimingFunction.h"
#include "ui/kit/View.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

// Progress of the phone toolkit's named curves at a few time fractions,
// found by bisecting the Bézier's x to 1e-15 outside this code.
struct Known {
    const char* name;
    TimingFunction curve;
    Curve viewCurve;
    Timing layerTiming;
    double at[5];
};
constexpr double kTimes[5] = {0.1, 0.25, 0.5, 0.75, 0.9};
const Known kKnown[] = {
    {"ease-in-out", TimingFunction::easeInOut(), Curve::EaseInOut, Timing::EaseInOut,
     {0.019722, 0.129162, 0.5, 0.870838, 0.980278}},
    {"ease-in", TimingFunction::easeIn(), Curve::EaseIn, Timing::EaseIn,
     {0.017027, 0.093465, 0.315357, 0.621862, 0.839428}},
    {"ease-out", TimingFunction::easeOut(), Curve::EaseOut, Timing::EaseOut,
     {0.160572, 0.378138, 0.684643, 0.906535, 0.982973}},
    {"linear", TimingFunction::linear(), Curve::Linear, Timing::Linear,
     {0.1, 0.25, 0.5, 0.75, 0.9}},
};

TEST(TimingFunctionTest, NamedCurvesGiveTheCubicBezierValues) {
    for (const auto& k : kKnown) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(k.curve.valueAt(kTimes[i]), k.at[i], 2e-6) << k.name << " at " << kTimes[i];
        }
        EXPECT_EQ(k.curve.valueAt(0), 0) << k.name;
        EXPECT_EQ(k.curve.valueAt(1), 1) << k.name;
        // Outside the span the ends hold.
        EXPECT_EQ(k.curve.valueAt(-0.5), 0) << k.name;
        EXPECT_EQ(k.curve.valueAt(1.5), 1) << k.name;
    }
    // Not a quadratic: ease-in at half time is about 0.315, where a
    // quadratic ease-in gives 0.25.
    EXPECT_GT(TimingFunction::easeIn().valueAt(0.5), 0.3);
}

TEST(TimingFunctionTest, SteepAndFlatCurvesAreSolvedAndNeverGoBack) {
    // Control points at the corners make x(t) flat at both ends, where
    // Newton's method alone stalls; progress must still rise with time.
    const TimingFunction curves[] = {{1, 0, 0, 1}, {0, 1, 1, 0}, {0.9, 0.1, 1, 0}};
    for (const auto& c : curves) {
        double last = 0;
        for (int i = 1; i <= 1000; ++i) {
            double v = c.valueAt(i / 1000.0);
            EXPECT_GE(v, last - 1e-9) << i;
            last = v;
        }
        EXPECT_NEAR(last, 1, 1e-9);
    }
    // (1, 0, 0, 1) is symmetric about the middle.
    EXPECT_NEAR(curves[0].valueAt(0.5), 0.5, 1e-6);
    EXPECT_NEAR(curves[0].valueAt(0.2) + curves[0].valueAt(0.8), 1, 1e-6);
}

using TimingOnClockTest = uitest::KitFixture;

TEST_F(TimingOnClockTest, BlockAnimationsAndLayerAnimationsFollowTheNamedCurves) {
    for (const auto& k : kKnown) {
        auto* v = new View(QRectF(0, 0, 10, 10));
        window->addSubview(v);
        View::animate(
            1.0, [v] { v->setFrame(QRectF(1000, 0, 10, 10)); }, {}, 0, k.viewCurve);
        auto layer = Layer::layer();
        auto fade = BasicAnimation::animationWithKeyPath("opacity");
        fade->fromValue = 0.0;
        fade->toValue = 1.0;
        fade->duration = 1.0;
        fade->timing = k.layerTiming;
        layer->addAnimation(fade, "fade");
        std::chrono::milliseconds last = 0ms;
        for (int i = 0; i < 5; ++i) {
            auto now = std::chrono::milliseconds(static_cast<int>(kTimes[i] * 1000));
            kit::advance(now - last);
            last = now;
            // A block starts on the next frame of the clock (4 ms apart).
            double x = v->presentationFrame().x() / 1000;
            EXPECT_GE(x, k.curve.valueAt(kTimes[i] - 0.009) - 1e-3)
                << k.name << " view at " << kTimes[i];
            EXPECT_LE(x, k.curve.valueAt(kTimes[i] + 0.001) + 1e-3)
                << k.name << " view at " << kTimes[i];
            EXPECT_NEAR(layer->presentationOpacity(), k.at[i], 1e-3)
                << k.name << " layer at " << kTimes[i];
        }
        kit::advance(200ms);
        EXPECT_EQ(v->presentationFrame().x(), 1000);
        v->removeFromSuperview();
        delete v;
    }
}

}  // namespace
