#pragma once

// The names of the notifications that the peer engine posts.

// A transfer task ended; carries a copy of its task.
inline constexpr const char* kTransferFinishUpdateUiNotification = "ks_transfer_finish_update_ui";
// A transfer task ended; carries a copy of its task.
inline constexpr const char* kFileTransferFinishNotification = "ks_app_file_transfer_finish";
// An offer went unanswered; carries a copy of its task.
inline constexpr const char* kFileTransferOutTimeNotification = "ks_app_file_transfer_outtime";
// An offer was refused; carries a copy of its task (none for one refused here).
inline constexpr const char* kFileTransferRejectNotification = "ks_app_file_transfer_reject";
// Discovery heard a peer's goodbye (its byebye); no object, user info
// {"peerId": the id it names, "address": where the goodbye came from}.
// Anyone can send one for any peer id: what it ends is what came from that
// address.
inline constexpr const char* kPeerGoodbyeNotification = "ks_peer_goodbye";
