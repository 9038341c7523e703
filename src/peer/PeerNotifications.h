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
// An offer came that could not be read, and was refused; no object, user
// info {"address": where it came from, "peerId" and "nickname": what its
// cookies say, empty when they say nothing}.
inline constexpr const char* kUnreadableOfferNotification = "ks_peer_unreadable_offer";
// Discovery heard a peer's goodbye (its byebye); no object, user info
// {"peerId": the id it names, "address": where the goodbye came from}.
// Anyone can send one for any peer id: what it ends is what came from that
// address.
inline constexpr const char* kPeerGoodbyeNotification = "ks_peer_goodbye";
