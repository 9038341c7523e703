#pragma once

#include <QString>

#include <cstdint>

class TpFileInfo;

// How the screens say that a file of a transfer failed, on every page that
// shows one: the conversation's rows, the home page's cards and an entry's
// file list.
namespace transfer_failure {

// Whether a file of a transfer failed, sent or received alike, as the
// engine ends it and the history keeps it.
bool failed(const TpFileInfo& file);

// The words of a failed file of a transfer of that type: 发送失败 of a send
// (to a peer or through the relay), 接收失败 of a receive (from a peer or
// through the relay), 分享失败 of a share either way; none of another type.
QString words(std::int32_t type);

// What follows those words, by the file's error code: the receiver's
// refusal (拒绝接收), a time-out (连接超时), or, for a file that could not be
// written here whatever code its history keeps, 写文件失败, each in
// parentheses; none for another code.
QString codeReason(const TpFileInfo& file);

// Why the file failed, in the engine's words (a source that is missing or
// no plain file, a disk without room, the receiver's answer), when the
// engine knows: it keeps them while it runs, the history does not. Said
// below the words, as a line of the screens shows a text from outside.
QString reason(const TpFileInfo& file);

}  // namespace transfer_failure
