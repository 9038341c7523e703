/*
 * Answers file GET packets with bytes of the one open file, by way of a packet queue.
 * ActionParsePacket decodes a packet and passes a file request through ParseGETPacket to
 * sendFileData, which queues a head and the requested bytes as one data cell. Nothing is sent
 * until a queue has been set and openFile has succeeded. One mutex guards the queue reference, the
 * open stream and its state.
 */
#include "peer/wlan/TpSTFPTransferAction.h"

#include <limits>
#include <vector>

std::shared_ptr<TpSTFPTransferAction> TpSTFPTransferAction::defaultTpSTFPTransferAction() {
    static const auto action = std::make_shared<TpSTFPTransferAction>();
    return action;
}

TpSTFPTransferAction::TpSTFPTransferAction() : mSendFiles(std::make_shared<TpFileCellManager>()) {}

void TpSTFPTransferAction::setPacketQueue(const std::shared_ptr<NSQueue>& queue) {
    std::scoped_lock lock(mMutex);
    mQueue = queue;
}

int TpSTFPTransferAction::FileStreamState() const {
    std::scoped_lock lock(mMutex);
    return mFileStreamState;
}

bool TpSTFPTransferAction::enqueuePacket(const std::string& text, std::string data, int type) {
    std::shared_ptr<NSQueue> queue;
    {
        std::scoped_lock lock(mMutex);
        // The queue is held weakly, so this gives null once its last owner has let go. The strong
        // copy keeps it alive for the enqueue below, which runs outside the lock.
        queue = mQueue.lock();
    }
    if (!queue) {
        return false;
    }
    if (type == 1) {
        queue->enqueue(MessageCell::text(text));
        return true;
    }
    if (type == 2) {
        queue->enqueue(MessageCell::data(std::vector<std::uint8_t>(data.begin(), data.end())));
        return true;
    }
    return false;
}

bool TpSTFPTransferAction::openFile(std::string_view fileId) {
    auto file = mSendFiles->FileWithFileID(fileId);
    if (!file) {
        return false;
    }
    // Opened into a local first, so a failed open leaves the previous stream and state as they
    // were.
    auto stream = std::make_unique<platform::FileInputStream>(file->file_path);
    if (!stream->isOpen()) {
        return false;
    }
    std::scoped_lock lock(mMutex);
    mSendFile = std::move(stream);
    mFileStreamState = 1;
    return true;
}

bool TpSTFPTransferAction::closeFile() {
    std::scoped_lock lock(mMutex);
    mSendFile.reset();
    mFileStreamState = 0;
    return true;
}

bool TpSTFPTransferAction::sendGETPacket(std::string_view url) {
    if (url.empty()) {
        return false;
    }
    std::string packet;
    PacketTransforSTFP::muxSTFPGETPacket(&packet, url);
    return enqueuePacket(packet, {}, 1);
}

bool TpSTFPTransferAction::sendFileData(std::string_view devId, std::string_view sessionId,
                                        std::string_view fileId, int rangeBegin, int rangeEnd) {
    std::string data;
    {
        std::scoped_lock lock(mMutex);
        if (!mSendFile || !mSendFile->rewind()) {
            return false;
        }
        // Bytes [first, last] of the file, last inclusive; the file's end
        // clamps the range.
        std::uint64_t first = rangeBegin < 0 ? 0 : static_cast<std::uint64_t>(rangeBegin);
        // The maximum stands for "no end". A negative begin also discards the given end: -1 and 99
        // send the whole file.
        std::uint64_t last = rangeBegin < 0 || rangeEnd < 0
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(rangeEnd);
        if (rangeBegin >= 0 && rangeEnd >= 0 && rangeEnd < rangeBegin) {
            return false;
        }
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::uint64_t at = 0;
        while (at <= last) {
            std::int64_t n = mSendFile->read(buffer.data(), buffer.size());
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            std::uint64_t begin = at;
            std::uint64_t end = at + static_cast<std::uint64_t>(n);  // exclusive
            at = end;
            if (end <= first) {
                continue;
            }
            // With full 65536-byte reads, the range 100 to 65600 takes 65436 bytes from the first
            // chunk and 65 from the second, 65501 in all. The "no end" marker is tested before
            // last + 1, which would wrap to 0.
            std::uint64_t from = std::max(begin, first);
            std::uint64_t to =
                last == std::numeric_limits<std::uint64_t>::max() ? end : std::min(end, last + 1);
            if (from < to) {
                data.append(reinterpret_cast<const char*>(buffer.data()) + (from - begin),
                            static_cast<std::size_t>(to - from));
            }
        }
    }
    if (data.empty()) {
        return false;
    }
    std::string head;
    PacketTransforSTFP::muxSTFPDataPacket(&head, devId, sessionId, fileId, "");
    // Called after the lock's scope has closed, because enqueuePacket takes the same non-recursive
    // mutex.
    return enqueuePacket({}, head + data, 2);
}

bool TpSTFPTransferAction::ParseGETPacket(const STFPPacketInfo& info) {
    sendFileData(info.dev_id, info.session_id, info.file_id, info.range_begin, info.range_end);
    return true;
}

// True means the packet was of an accepted kind, not that data was queued: ParseGETPacket drops
// the result of sendFileData, and kinds other than a file GET are accepted without action.
bool TpSTFPTransferAction::ActionParsePacket(std::string_view packet) {
    std::unique_ptr<STFPPacketInfo> info;
    int kind = PacketTransforSTFP::demuxSTFPPacket(packet, nullptr, &info);
    if (kind == kShakeNoPacket || kind == kShakeBadRequest || kind == kShakeGatewayTimeout) {
        return false;
    }
    if (kind == kShakeFileGet && info) {
        ParseGETPacket(*info);
    }
    return true;
}
