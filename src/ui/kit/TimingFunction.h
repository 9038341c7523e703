#pragma once

namespace kit {

// A timing curve as the phone toolkit states it: a cubic Bézier from (0, 0)
// to (1, 1) through two control points, read as progress y for time x.
class TimingFunction {
public:
    constexpr TimingFunction(double x1, double y1, double x2, double y2)
        : mX1(x1), mY1(y1), mX2(x2), mY2(y2) {}

    static constexpr TimingFunction linear() { return {0, 0, 1, 1}; }
    static constexpr TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static constexpr TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr TimingFunction easeInOut() { return {0.42, 0, 0.58, 1}; }

    // Progress at the time fraction x (clamped to 0..1): the curve's
    // parameter is solved for x, then y is read there.
    double valueAt(double x) const;

private:
    double mX1, mY1, mX2, mY2;
};

}  // namespace kit
