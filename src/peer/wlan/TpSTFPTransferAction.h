#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "peer/wlan/NSQueue.h"
#include "peer/wlan/TpShakeCells.h"
#include "peer/wlan/TpShakePackets.h"
#include "platform/FileInputStream.h"

// Would answer the relay's file requests with data packets; nothing in the
// pairing uses it. One per process.
class TpSTFPTransferAction {
public:
    static std::shared_ptr<TpSTFPTransferAction> defaultTpSTFPTransferAction();

    TpSTFPTransferAction();

    // Kind 1 queues the text, kind 2 the data; NO for another kind or
    // without a queue.
    bool enqueuePacket(const std::string& text, std::string data, int type);
    // Opens the send-list file with this id; NO when there is none or it
    // cannot be opened.
    bool openFile(std::string_view fileId);
    bool closeFile();
    // NO for an empty URL.
    bool sendGETPacket(std::string_view url);
    // Queues the data head and the file's bytes: all of them when begin is
    // -1, else those from begin through end (both included, end -1 for the
    // rest of the file), clamped to the file. NO when no file is open or
    // there are no bytes to send.
    bool sendFileData(std::string_view devId, std::string_view sessionId, std::string_view fileId,
                      int rangeBegin, int rangeEnd);
    bool ParseGETPacket(const STFPPacketInfo& info);
    // NO for 0, 400 and 504.
    bool ActionParsePacket(std::string_view packet);

    void setPacketQueue(const std::shared_ptr<NSQueue>& queue);
    std::shared_ptr<TpFileCellManager> SendFilesArray() const { return mSendFiles; }
    int FileStreamState() const;

private:
    mutable std::mutex mMutex;
    std::weak_ptr<NSQueue> mQueue;
    std::shared_ptr<TpFileCellManager> mSendFiles;
    std::unique_ptr<platform::FileInputStream> mSendFile;
    int mFileStreamState = 0;
};
