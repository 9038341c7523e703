#pragma once

#include "ui/kit/Controls.h"
#include "ui/kit/View.h"

// A one-line title that, when its text is wider than the view, scrolls
// from the left edge out to the left in passes, one after another. A pass
// takes (whole characters of overflow + 11) x mUnitTime seconds, a
// character being the width of "年" in the label's font.
class BoxScrollLabel : public kit::View {
public:
    BoxScrollLabel();
    explicit BoxScrollLabel(const QRectF& frame);
    ~BoxScrollLabel() override;

    kit::Label* mLabel() const { return mInner; }
    double mUnitTime = 0.3;
    // Seconds of one pass; 0 when the text fits.
    double mTime() const { return mPassTime; }
    bool isLabelScrolling() const { return mScrolling; }

    // A new size puts the inner label back at (0, 0) with that size.
    void layoutSubviews() override;
    // Measures the text and starts the passes when it overflows.
    void labelDidScroll();
    // One pass, and the next one when it is over.
    void scroll();
    // Stops after the pass under way.
    void labelEndScroll();

private:
    kit::Label* mInner = nullptr;
    double mPassTime = 0;
    bool mScrolling = false;
};
