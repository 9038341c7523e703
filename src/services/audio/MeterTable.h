#pragma once

#include <vector>

// Turns a level in decibels into a meter position from 0 to 1, through a
// table of `size` entries over minimum decibels .. 0 shaped by the root.
class MeterTable {
public:
    MeterTable(float inMinDecibels = -80.0f, std::size_t inTableSize = 400, float inRoot = 2.0f);
    ~MeterTable() = default;

    // Below the minimum 0, at or above 0 dB 1, else the entry of the level.
    float ValueAt(float inDecibels) const;

    float minDecibels() const { return mMinDecibels; }
    float decibelResolution() const { return mDecibelResolution; }
    const std::vector<float>& table() const { return mTable; }

private:
    float mMinDecibels;
    float mDecibelResolution;
    float mScaleFactor;
    std::vector<float> mTable;
};
