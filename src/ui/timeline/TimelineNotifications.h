#pragma once

// Names of the notifications the timeline's screens post.

// A timeline row was tapped; the object is the row's record (a
// shared_ptr<BatchRecord> or a shared_ptr<ReraveRecord>).
inline constexpr const char* kTimelineCellTapNotification = "TIMELINE_CELL_TAP_NOTIFICATION";
