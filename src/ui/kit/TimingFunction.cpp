#include "ui/kit/TimingFunction.h"

#include <cmath>

namespace kit {

namespace {

// One coordinate of the curve at parameter t, with end points 0 and 1.
double coordinate(double p1, double p2, double t) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double slope(double p1, double p2, double t) {
    double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

}  // namespace

double TimingFunction::valueAt(double x) const {
    if (x <= 0) {
        return 0;
    }
    if (x >= 1) {
        return 1;
    }
    // Newton's method from t = x converges in a few steps where the curve
    // is steep enough; bisection finishes the flat stretches. With both
    // control x values in 0..1 x(t) never falls, so the root is unique.
    constexpr double kEpsilon = 1e-9;
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = coordinate(mX1, mX2, t) - x;
        if (std::fabs(err) < kEpsilon) {
            return coordinate(mY1, mY2, t);
        }
        double d = slope(mX1, mX2, t);
        if (std::fabs(d) < 1e-6) {
            break;
        }
        t -= err / d;
        if (t < 0 || t > 1) {
            break;
        }
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 64; ++i) {
        t = (lo + hi) / 2;
        double v = coordinate(mX1, mX2, t);
        if (std::fabs(v - x) < kEpsilon) {
            break;
        }
        (v < x ? lo : hi) = t;
    }
    return coordinate(mY1, mY2, t);
}

}  // namespace kit
