#pragma once

#include <functional>

#include "ui/timeline/TimeLineViewCell.h"

// A memo of the account: its text on a note card, at most five lines.
class MemoCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "MemoCell";
    // The label's box.
    static constexpr double kTextWidth = 234;
    static constexpr double kTextHeight = 109;
    // The text is written on the card's rules: a line every 22 points, its
    // baseline 14 points below the line's top.
    static constexpr double kLineHeight = 22;
    static constexpr double kBaseline = 14;
    // A memo longer than this is shown by its beginning: five lines of the
    // box never hold more, and a memo of megabytes is not measured whole.
    static constexpr int kShownCharacters = 2048;
    MemoCell() : TimeLineViewCell(kIdentifier) {}
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    bool canBeSelected() const override { return false; }
};

// A voice recording of the account: its name, and a tap plays it.
class RecordCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "RecordCell";
    RecordCell() : TimeLineViewCell(kIdentifier) {}
    // Plays a recording in the application's own player when set and it
    // takes the recording (true); else the recording opens in its viewer.
    static std::function<bool(const std::shared_ptr<AudioBatchRecord>&)>& playHook();
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    void openEntry() override;
};
