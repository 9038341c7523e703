/*
 * Implements the device services behind the screens: opening files elsewhere, a camera fed from a
 * folder, a microphone fed from a WAV file, a recorded movie player and an outbox of JSON lines.
 * The shared instances sit in globals under gMutex, and an empty one is filled on request. A file
 * microphone reads the WAV whole at start, then a timer on the main run loop hands out pieces
 * until the samples end or stop is called. The outbox appends one record a line and reads them
 * back line by line.
 */
#include "platform/Services.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
// GCC 12 at -O1 with AddressSanitizer takes a std::function moved inside
// the standard library's regex compiler for one that may be read
// uninitialised: a false positive in the library's own code (clang has no
// such warning).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Subprocess.h"
#include "platform/TextUtil.h"

namespace platform {

namespace {

// Guards the three pointers below, not the objects they point to. Installing null empties a slot,
// and the next shared() call fills it with the default again.
std::mutex gMutex;
std::shared_ptr<OtherApplications> gOtherApplications;
std::shared_ptr<Camera> gCamera;
std::shared_ptr<Microphone> gMicrophone;

// Nothing takes any file until the program installs its opener.
class NoOtherApplications : public OtherApplications {
public:
    bool open(const std::string& path) override {
        logf("open in another application: no opener for %s", path.c_str());
        return false;
    }
};

// Until the program installs one, there is no input.
class NoMicrophone : public Microphone {
public:
    bool start(const AudioFormat&) override { return false; }
    void stop() override {}
    bool isRecording() const override { return false; }
};

std::string lower(std::string text) {
    return toLower(text);
}

// Judges by the extension alone, whatever its case: "IMG.JPG" is a Photo, and a file without a
// known extension is no shot.
std::optional<MediaKind> kindOf(const std::filesystem::path& file) {
    std::string ext = lower(file.extension().string());
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") {
        return MediaKind::Photo;
    }
    if (ext == ".mov" || ext == ".mp4" || ext == ".m4v") {
        return MediaKind::Movie;
    }
    return std::nullopt;
}

// Going through uint8_t stops a byte above 127 from being sign-extended over the others. The
// caller makes sure that four bytes exist. The hex bytes 44 AC 00 00 give 44100.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

}  // namespace

// ---- Other applications

std::string OtherApplications::defaultApplicationFor(const std::string& mimeType) {
    // Only a plain type reaches the helper (it is a shell script).
    static const std::regex plain("[A-Za-z0-9][A-Za-z0-9.+_-]*/[A-Za-z0-9][A-Za-z0-9.+_-]*");
    // Both halves must begin with a letter or digit, so the argument cannot be taken for an option
    // by a leading dash.
    if (mimeType.size() > 255 || !std::regex_match(mimeType, plain)) {
        return {};
    }
    auto output = runProgram({"xdg-mime", "query", "default", mimeType},
                             ms(settings()->services.helperTimeoutMs));
    if (!output || output->exitStatus != 0) {
        return {};
    }
    std::string entry = output->standardOutput;
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) {
        entry.pop_back();
    }
    return entry;
}

std::shared_ptr<OtherApplications> OtherApplications::shared() {
    std::scoped_lock lock(gMutex);
    if (!gOtherApplications) {
        gOtherApplications = std::make_shared<NoOtherApplications>();
    }
    return gOtherApplications;
}

void OtherApplications::install(std::shared_ptr<OtherApplications> service) {
    std::scoped_lock lock(gMutex);
    gOtherApplications = std::move(service);
}

bool RecordedOtherApplications::open(const std::string& path) {
    opened.push_back(path);
    return answer;
}

// ---- Camera

Camera::Camera(std::filesystem::path folder) : mFolder(std::move(folder)) {}

std::vector<std::pair<std::filesystem::path, MediaKind>> Camera::shots() const {
    std::vector<std::pair<std::filesystem::path, MediaKind>> found;
    if (mFolder.empty()) {
        return found;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(mFolder, ec)) {
        if (auto kind = kindOf(entry.path()); kind && entry.is_regular_file(ec)) {
            found.emplace_back(entry.path(), *kind);
        }
    }
    // Directory order is unspecified; sorting by path first gives takeShot's index a stable
    // meaning while the folder stays unchanged.
    std::sort(found.begin(), found.end());
    return found;
}

bool Camera::isAvailable() const {
    std::error_code ec;
    return !mFolder.empty() && std::filesystem::is_directory(mFolder, ec);
}

std::vector<MediaKind> Camera::mediaTypes() const {
    std::vector<MediaKind> kinds;
    for (const auto& [file, kind] : shots()) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

std::optional<CameraShot> Camera::takeShot(const std::vector<MediaKind>& allowed) {
    auto all = shots();
    for (std::size_t step = 0; step < all.size(); ++step) {
        // Starts after the last shot taken and wraps. With a.jpg, b.mov, c.jpg, mNext 1 and only
        // photos allowed, index 1 is skipped, index 2 is taken and mNext becomes 3; the next call
        // begins at 3 % 3 = 0.
        std::size_t index = (mNext + step) % all.size();
        const auto& [file, kind] = all[index];
        if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end()) {
            continue;
        }
        // Advanced before the copy, so the next call goes on to the following file even if this
        // copy fails.
        mNext = index + 1;
        auto folder = Paths::temporary() / "camera";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        auto copy = folder / ("shot-" + std::to_string(::getpid()) + "-" +
                              std::to_string(++mTaken) + lower(file.extension().string()));
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (ec) {
            logf("camera: cannot copy %s: %s", file.c_str(), ec.message().c_str());
            return std::nullopt;
        }
        return CameraShot{kind, copy};
    }
    return std::nullopt;
}

std::shared_ptr<Camera> Camera::shared() {
    std::scoped_lock lock(gMutex);
    if (!gCamera) {
        // Read once: a later change of cameraFolder has no effect while this camera stays in
        // place.
        gCamera = std::make_shared<Camera>(settings()->services.cameraFolder);
    }
    return gCamera;
}

void Camera::install(std::shared_ptr<Camera> camera) {
    std::scoped_lock lock(gMutex);
    gCamera = std::move(camera);
}

// ---- Microphone

std::shared_ptr<Microphone> Microphone::shared() {
    auto current = settings();
    std::scoped_lock lock(gMutex);
    const auto& file = current->audio.microphoneFile;
    if (!file.empty()) {
        auto* scripted = dynamic_cast<FileMicrophone*>(gMicrophone.get());
        // The same instance is kept while the file is unchanged, so callbacks set on it and a
        // running recording survive repeated calls. A new interval alone does not replace it.
        if (!scripted || scripted->file() != file) {
            gMicrophone = std::make_shared<FileMicrophone>(
                file, ms(std::max(1, current->audio.microphoneIntervalMs)));
        }
        return gMicrophone;
    }
    if (!gMicrophone) {
        gMicrophone = std::make_shared<NoMicrophone>();
    }
    return gMicrophone;
}

void Microphone::install(std::shared_ptr<Microphone> microphone) {
    std::scoped_lock lock(gMutex);
    gMicrophone = std::move(microphone);
}

FileMicrophone::FileMicrophone(std::filesystem::path wavFile, RunLoop::Duration interval)
    : mFile(std::move(wavFile)), mInterval(interval) {}

FileMicrophone::~FileMicrophone() {
    stop();
}

std::optional<std::pair<AudioFormat, std::string>> FileMicrophone::readWav(
    const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes || bytes->size() < 12 || bytes->compare(0, 4, "RIFF") != 0 ||
        bytes->compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    std::optional<AudioFormat> format;
    std::size_t at = 12;
    // Eight bytes are needed for a chunk's id and size; the condition also keeps the subtraction
    // of body below from wrapping.
    while (at + 8 <= bytes->size()) {
        std::string id = bytes->substr(at, 4);
        std::size_t size = le32(*bytes, at + 4);
        std::size_t body = at + 8;
        if (size > bytes->size() - body) {
            size = bytes->size() - body;  // a recorder cut short
        }
        if (id == "fmt " && size >= 16) {
            if (le16(*bytes, body) != 1 || le16(*bytes, body + 14) != 16) {
                return std::nullopt;  // not 16-bit PCM
            }
            AudioFormat f;
            f.channels = le16(*bytes, body + 2);
            f.sampleRate = static_cast<int>(le32(*bytes, body + 4));
            if (f.channels < 1 || f.sampleRate < 1) {
                return std::nullopt;
            }
            format = f;
        } else if (id == "data" && format) {
            std::string samples = bytes->substr(body, size);
            // Drops a partial frame at the end: in stereo a frame is 4 bytes, so 1003 bytes become
            // 1000.
            samples.resize(samples.size() - samples.size() % (2 * format->channels));
            return std::make_pair(*format, samples);
        }
        // RIFF pads chunks to an even length: a body of 5 bytes is followed by one filler byte, so
        // the next chunk begins 6 bytes after body.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

AudioFormat FileMicrophone::preferredFormat() const {
    auto wav = readWav(mFile);
    return wav ? wav->first : AudioFormat{};
}

bool FileMicrophone::start(const AudioFormat& format) {
    // Ends a run still going, so its timer cannot deliver from the samples replaced below.
    stop();
    auto wav = readWav(mFile);
    if (!wav || wav->first.sampleRate != format.sampleRate ||
        wav->first.channels != format.channels) {
        logf("file microphone: %s is not 16-bit PCM at %d Hz, %d channel(s)", mFile.c_str(),
             format.sampleRate, format.channels);
        return false;
    }
    mSamples = std::move(wav->second);
    mOffset = 0;
    // Bytes heard in one interval, then rounded down to whole frames: 10 ms at 22050 Hz mono is
    // 10000 * 44100 / 1000000 = 441, cut to 440. At least one frame is sent, or a very short
    // interval would never reach the end.
    auto perInterval = std::chrono::duration_cast<std::chrono::microseconds>(mInterval).count() *
                       format.bytesPerSecond() / 1000000;
    std::size_t frame = 2 * format.channels;
    mChunk = std::max<std::size_t>(frame, std::size_t(perInterval) / frame * frame);
    mTimer = RunLoop::main().addTimer(
        mInterval, true, [this] { deliver(); }, this);
    return true;
}

void FileMicrophone::deliver() {
    std::size_t count = std::min(mChunk, mSamples.size() - mOffset);
    std::string_view chunk(mSamples.data() + mOffset, count);
    mOffset += count;
    if (onSamples && count > 0) {
        onSamples(chunk);
    }
    if (mOffset >= mSamples.size()) {
        // Stopped before onEnded runs, so the listener sees isRecording() false and may start
        // again from inside the call.
        stop();
        if (onEnded) {
            onEnded();
        }
    }
}

void FileMicrophone::stop() {
    if (mTimer != 0) {
        // The timer's callback holds a bare this, so the destructor relies on this step to cancel
        // it before the object goes.
        RunLoop::main().cancelOwner(this);
        mTimer = 0;
    }
}

// ---- Movie player

void RecordedMoviePlayer::play(const std::string& path) {
    played.push_back(path);
    mPlaying = true;
}

void RecordedMoviePlayer::stop() {
    finish(kUserExited);
}

void RecordedMoviePlayer::finish(int reason) {
    if (!mPlaying) {
        return;
    }
    // Cleared before the callback, so a listener that calls stop() gets no second report, and one
    // that calls play() keeps the new state.
    mPlaying = false;
    if (onFinished) {
        onFinished(reason);
    }
}

// ---- Outbox

std::filesystem::path Outbox::folder() {
    return Paths::home() / "outbox";
}

bool Outbox::append(const std::string& name, const nlohmann::json& record) {
    std::error_code ec;
    std::filesystem::create_directories(folder(), ec);
    // Without indentation, dump writes no raw newline, since those in strings are escaped; one
    // record stays one line. Invalid UTF-8 is replaced rather than thrown on.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = ::open((folder() / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        logf("outbox: cannot open %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    // A single write in append mode places the line at the file's current end; a short write is
    // reported as false.
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
}

std::vector<nlohmann::json> Outbox::read(const std::string& name) {
    std::vector<nlohmann::json> records;
    auto text = readFile(folder() / name);
    if (!text) {
        return records;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        // The last line may lack its newline; start then lands past the end and the loop finishes.
        if (end == std::string::npos) {
            end = text->size();
        }
        // A line nested deeper than any record is skipped like a damaged
        // one: copying or writing it would run out of stack.
        if (auto record = parseJsonWithin(std::string_view(*text).substr(start, end - start),
                                          kJsonFileMaxDepth)) {
            records.push_back(std::move(*record));
        }
        start = end + 1;
    }
    return records;
}

}  // namespace platform
