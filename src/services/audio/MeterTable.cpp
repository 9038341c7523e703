/*
 * Precomputes the curve from decibels to meter position, so that ValueAt needs only a
 * multiplication and a lookup instead of two powers per level.
 */
#include "services/audio/MeterTable.h"

#include <cmath>

#include "platform/Log.h"

namespace {

double meterTableDbToAmp(double inDb) {
    return std::pow(10.0, 0.05 * inDb);
}

}  // namespace

MeterTable::MeterTable(float inMinDecibels, std::size_t inTableSize, float inRoot)
    : mMinDecibels(inMinDecibels),
      mDecibelResolution(inTableSize > 1 ? inMinDecibels / float(inTableSize - 1) : inMinDecibels),
      mScaleFactor(1.0f / mDecibelResolution) {
    if (inMinDecibels >= 0.0f) {
        platform::logf("MeterTable inMinDecibels must be negative");
        return;
    }
    // A table of one entry would divide by zero above; such a table has
    // nothing between silence and full scale.
    if (inTableSize < 2 || inRoot == 0.0f) {
        return;
    }
    mTable.resize(inTableSize);
    double minAmp = meterTableDbToAmp(inMinDecibels);
    double ampRange = 1.0 - minAmp;
    double invAmpRange = 1.0 / ampRange;
    double rroot = 1.0 / inRoot;
    for (std::size_t i = 0; i < inTableSize; ++i) {
        // The resolution is negative, so entry 0 is 0 dB and the last entry is the minimum; the
        // defaults step by -80 / 399, about -0.2 dB.
        double decibels = double(i) * mDecibelResolution;
        double amp = meterTableDbToAmp(decibels);
        // Rescaled so that the minimum gives 0 and full scale 1; a root above 1 then lifts the
        // quiet levels.
        double adjAmp = (amp - minAmp) * invAmpRange;
        mTable[i] = static_cast<float>(std::pow(adjAmp, rroot));
    }
}

float MeterTable::ValueAt(float inDecibels) const {
    if (inDecibels < mMinDecibels) {
        return 0.0f;
    }
    if (inDecibels >= 0.0f) {
        return 1.0f;
    }
    if (mTable.empty()) {
        return 0.0f;
    }
    // Both factors are negative, so the index is positive: with the defaults -20 dB gives 99.75,
    // hence entry 99.
    auto index = static_cast<std::size_t>(inDecibels * mScaleFactor);
    if (index >= mTable.size()) {
        index = mTable.size() - 1;
    }
    return mTable[index];
}
