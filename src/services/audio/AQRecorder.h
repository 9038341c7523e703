#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/audio/AudioFile.h"
#include "services/audio/AudioQueue.h"
#include "services/audio/AudioTypes.h"

// Records the microphone into an AAC file with ADTS framing in the temporary
// folder, through an input queue of three half-second buffers.
class AQRecorder {
public:
    static constexpr int kNumberRecordBuffers = 3;

    AQRecorder();
    ~AQRecorder();
    AQRecorder(const AQRecorder&) = delete;
    AQRecorder& operator=(const AQRecorder&) = delete;

    // Records into the temporary folder under that name; false when it
    // could not start (the failure is written to standard error), and then
    // a recording made before under that name is left as it was.
    bool StartRecord(const std::string& inRecordFile);
    // Stops, finalises and closes the file. Raises CAXException.
    void StopRecord();

    bool IsRunning() const { return mIsRunning; }
    // The queue while recording; after a stop the queue is gone, but that a
    // recording was made since the recorder was created is remembered.
    AudioInputQueue* Queue() const { return mQueue.get(); }
    bool HasRecorded() const { return mHasQueue; }
    const CAStreamBasicDescription& DataFormat() const { return mRecordFormat; }
    std::int64_t RecordedPackets() const { return mRecordPacket; }
    // The temporary folder joined with the name.
    static std::string PathInTemporaryFolder(const std::string& name);

    void SetupAudioFormat(std::uint32_t inFormatID);
    void CopyEncoderCookieToFile();
    int ComputeRecordBufferSize(const CAStreamBasicDescription* format, float seconds);

    static void MyInputBufferHandler(void* inUserData, AudioInputQueue* inAQ,
                                     AudioQueueBuffer* inBuffer, std::int64_t inStartTime,
                                     std::uint32_t inNumPackets,
                                     const AudioStreamPacketDescription* inPacketDesc);

private:
    // Drops what a start that failed made: its queue and its file.
    void DiscardFailedStart(const std::string& writing);

    std::optional<std::string> mFileName;
    std::unique_ptr<AudioInputQueue> mQueue;
    bool mHasQueue = false;
    AudioQueueBuffer* mBuffers[kNumberRecordBuffers] = {};
    std::unique_ptr<AudioFile> mRecordFile;
    std::int64_t mRecordPacket = 0;
    CAStreamBasicDescription mRecordFormat;
    std::atomic<bool> mIsRunning{false};
};
