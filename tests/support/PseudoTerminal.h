#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testing_support {

// A shell command run on a pseudo-terminal of its own, as a person runs it
// in a terminal window: it leads its own session, and its process group is
// the terminal's foreground, so that a ^C typed on the terminal reaches it
// as the terminal sends it. What the terminal shows is read as it comes,
// its line ends as the terminal writes them ("\r\n").
class PseudoTerminal {
public:
    // columns: the width of the terminal's window.
    explicit PseudoTerminal(const std::string& command, unsigned short columns = 80);
    // Kills what is left of the command's process group and reaps it.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool started() const { return mPid > 0; }
    // The command's process, which leads its process group.
    pid_t pid() const { return mPid; }
    // Reads what the terminal shows until it holds text (true), or the
    // command's side closes or the bound passes (false).
    bool waitFor(const std::string& text, std::chrono::milliseconds bound);
    // Types keys on the terminal ("\x03" is a ^C).
    bool type(const std::string& keys);
    // Reads what the terminal shows until the command's side closes, and
    // reaps the command; its wait status, or -1 when it did not end within
    // the bound (it is killed then).
    int finish(std::chrono::milliseconds bound);
    // All the terminal has shown so far.
    const std::string& shown() const { return mShown; }

private:
    // Reads once what is there, waiting until the deadline at most; false
    // once the command's side is closed or the deadline passed.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t mPid = -1;
    int mMaster = -1;
    bool mClosed = false;
    bool mReaped = false;
    std::string mShown;
};

}  // namespace testing_support
