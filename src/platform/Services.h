#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/RunLoop.h"

namespace platform {

// Services of the device behind the screens. Each has a shared instance
// that the program installs at start (the window's implementations live
// with the interface kit) and tests replace with a recorded one.

// ---- Opening a file in another application.
class OtherApplications {
public:
    virtual ~OtherApplications() = default;
    // Hands the local file to the application the desktop opens it with;
    // false when no application takes it.
    virtual bool open(const std::string& path) = 0;

    // The desktop entry of the default application for a MIME type
    // ("xdg-mime query default TYPE"); empty when there is none or the
    // type is not a plain "kind/subtype" word.
    static std::string defaultApplicationFor(const std::string& mimeType);

    // Until one is installed, nothing takes any file.
    static std::shared_ptr<OtherApplications> shared();
    static void install(std::shared_ptr<OtherApplications> service);
};

// Remembers each file it is asked to open and answers as told.
class RecordedOtherApplications : public OtherApplications {
public:
    bool open(const std::string& path) override;
    std::vector<std::string> opened;
    bool answer = true;
};

// ---- The camera.
enum class MediaKind { Photo, Movie };

struct CameraShot {
    MediaKind kind = MediaKind::Photo;
    std::filesystem::path file;  // a copy of its own in the temporary folder
};

// The device has no camera hardware: its camera takes its shots, in the
// order of their names, from a folder of pictures (.jpg, .jpeg, .png) and
// movies (.mov, .mp4, .m4v). Without a folder there is no camera.
class Camera {
public:
    explicit Camera(std::filesystem::path folder);
    virtual ~Camera() = default;

    bool isAvailable() const;
    // The kinds of shot its folder holds.
    std::vector<MediaKind> mediaTypes() const;
    bool hasFrontCamera() const { return isAvailable(); }
    // The next shot of an allowed kind after the last one taken (the
    // folder starts over at its end), copied into the temporary folder;
    // nothing when the folder has none.
    std::optional<CameraShot> takeShot(const std::vector<MediaKind>& allowed);
    const std::filesystem::path& folder() const { return mFolder; }

    // The camera of services.cameraFolder, unless one was installed.
    static std::shared_ptr<Camera> shared();
    static void install(std::shared_ptr<Camera> camera);

private:
    std::vector<std::pair<std::filesystem::path, MediaKind>> shots() const;
    std::filesystem::path mFolder;
    std::size_t mNext = 0;
    unsigned mTaken = 0;
};

// ---- The microphone: 16-bit signed little-endian PCM.
struct AudioFormat {
    int sampleRate = 44100;
    int channels = 1;
    int bytesPerSecond() const { return sampleRate * channels * 2; }
};

class Microphone {
public:
    virtual ~Microphone() = default;
    // Starts delivering samples to onSamples on the main thread; false when
    // no input can be opened in that format.
    virtual bool start(const AudioFormat& format) = 0;
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    // The format the input hears in (the hardware's rate and channels).
    virtual AudioFormat preferredFormat() const { return AudioFormat{}; }

    std::function<void(std::string_view pcm)> onSamples;
    // The input ended by itself (a file source at its end, a device gone).
    std::function<void()> onEnded;

    // The file microphone of audio.microphoneFile when that is set, else
    // the installed one.
    static std::shared_ptr<Microphone> shared();
    static void install(std::shared_ptr<Microphone> microphone);
};

// Plays a WAV file (16-bit PCM) as if it were heard: a buffer every
// interval of the main loop's clock, in real time. The file's rate and
// channels must be those asked for.
class FileMicrophone : public Microphone {
public:
    explicit FileMicrophone(std::filesystem::path wavFile,
                            RunLoop::Duration interval = std::chrono::milliseconds(100));
    ~FileMicrophone() override;
    bool start(const AudioFormat& format) override;
    void stop() override;
    bool isRecording() const override { return mTimer != 0; }
    // The WAV file's own format; the default one when it cannot be read.
    AudioFormat preferredFormat() const override;
    const std::filesystem::path& file() const { return mFile; }

    // The format and samples of a WAV file; nothing when it is not 16-bit
    // PCM.
    static std::optional<std::pair<AudioFormat, std::string>> readWav(
        const std::filesystem::path& file);

private:
    void deliver();
    std::filesystem::path mFile;
    RunLoop::Duration mInterval;
    std::string mSamples;
    std::size_t mOffset = 0;
    std::size_t mChunk = 0;
    RunLoop::Id mTimer = 0;
};

// ---- The movie player.
class MoviePlayer {
public:
    // How playback ended.
    static constexpr int kPlaybackEnded = 0;
    static constexpr int kPlaybackError = 1;
    static constexpr int kUserExited = 2;

    virtual ~MoviePlayer() = default;
    virtual void play(const std::string& path) = 0;
    // Ends playback as the user leaving it.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    std::function<void(int reason)> onFinished;
};

// Remembers what it plays; the test ends playback with a reason.
class RecordedMoviePlayer : public MoviePlayer {
public:
    void play(const std::string& path) override;
    void stop() override;
    bool isPlaying() const override { return mPlaying; }
    void finish(int reason);
    std::vector<std::string> played;

private:
    bool mPlaying = false;
};

// ---- What the message and store sheets would have sent: one JSON object
// a line in the home folder's "outbox" (messages.jsonl, purchases.jsonl).
class Outbox {
public:
    static bool append(const std::string& name, const nlohmann::json& record);
    static std::vector<nlohmann::json> read(const std::string& name);
    static std::filesystem::path folder();
};

}  // namespace platform
