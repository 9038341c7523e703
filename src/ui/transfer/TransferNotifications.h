#pragma once

// The names of the notifications of the transfer screens.

// A row of the history was tapped (userInfo "TagValue": its tag).
inline constexpr const char* kHistoryCellTapNotification = "k_Message_HistoryCell_Tap";
// The history's edit mode changed.
inline constexpr const char* kHistoryModeChangeNotification = "k_Message_History_Modechange";
