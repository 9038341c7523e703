#pragma once

#include <string>
#include <string_view>

namespace platform {

// Standard output of a program whose output is what it is for: what it
// prints goes out through here. A write that fails (a full disk, a closed
// standard output, a pipe whose reader has gone) is kept with the system's
// reason, nothing more is written after it, and the loss is said once on
// standard error:
//   "SPEAKER: cannot write to standard output: REASON"
// The program then ends with its own status for it. One standard output to
// a process: the state is the process's.
class StandardOutput {
public:
    StandardOutput() = delete;

    // Who says the loss: the program's name, followed by the command it
    // runs where it runs one ("kestrova-cloud: ls").
    static void setSpeaker(std::string speaker);

    // Text as it is, gathered and written in large pieces (a listing of a
    // large folder is not a system call per line).
    static void write(std::string_view text);
    // A line (without its line end), gathered like text.
    static void line(std::string_view text);
    // A line said as it happens (the only place something is said, such as
    // the name a file arrived under): written at once with what was
    // gathered, and once standard output has failed, given on standard error
    // in its place so that it is not lost.
    static void lineNow(std::string_view text);
    // Writes what is gathered; false when any output was lost.
    static bool flush();

    // The reason (errno) the first write failed with; 0 while all went out.
    static int lostError();
    // Standard output taken as lost for the reason without a write: a
    // program that finds it closed at its start and so does nothing.
    static void markLost(int error);
    // Says the loss on standard error, unless there was none or it was said
    // already.
    static void sayLoss();
};

}  // namespace platform
