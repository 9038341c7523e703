#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One running program per data folder. The application and the device
// program hold their data folder from before they open a file there until
// they end: a kernel lock (an open-file-description lock, taken without
// waiting) on kestrova.lock at the top of the folder, on a descriptor that
// is closed when the process runs another program, so that nothing the
// program starts keeps it. However a holder ends (a crash, kill -9, a
// power cut) the kernel lets go of its lock with it and the next start runs
// normally: the file's text, the holder's pid and program, only names the
// holder in messages and never decides anything.
//
// The command-line cloud client holds the folder shared for each of its
// runs: its runs go side by side, but none runs beside the application or
// a device program, which find it as a holder too. A shared holder writes
// no name, so the file's text is always the last sole holder's, and a
// shared holder is known by its lock alone.
class FolderHold {
public:
    static constexpr const char* kLockFile = "kestrova.lock";

    // The holder as it wrote itself into the lock file, or a shared one.
    struct Holder {
        pid_t pid = 0;        // 0 when not written yet
        std::string program;  // "kestrova", "kestrova-device"; empty when not written yet
        // Runs of the command-line cloud client, however many: no pid or
        // program, as they write none.
        bool shared = false;

        // "kestrova-device (pid 123)", or what is known.
        std::string describe() const;
    };

    enum class Outcome {
        Taken,   // this process holds the folder
        Held,    // another process does
        Failed,  // the lock file cannot be made or locked
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<FolderHold> hold;  // when taken
        Holder holder;                     // when held
        std::string error;                 // when failed
    };

    // Takes the hold of the folder for this process under the program's
    // name, without waiting.
    static Result take(const std::filesystem::path& folder, std::string_view program);
    // Takes a shared hold, which other shared holds stand beside, without
    // waiting; it is refused while a sole holder holds the folder, and
    // refuses such a one in turn. Makes the lock file where there is none
    // and writes nothing into it.
    static Result takeShared(const std::filesystem::path& folder);
    // Who holds the folder now, alone or shared, if anybody; takes nothing
    // and writes nothing (no lock file is made where there is none).
    static std::optional<Holder> holder(const std::filesystem::path& folder);
    // Keeps the hold until the process ends: the kernel lets it go then,
    // after whatever the program still writes on its way out.
    static void keepUntilExit(std::unique_ptr<FolderHold> hold);

    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    const std::filesystem::path& folder() const { return mFolder; }

private:
    FolderHold(int fd, std::filesystem::path folder);

    int mFd;
    std::filesystem::path mFolder;
};

}  // namespace platform
