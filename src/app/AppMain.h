#pragma once

#include <array>
#include <string_view>

// How the application program ends: its exit status.
enum class AppExit : int {
    Done = 0,         // ran and quit, or brought the application running on the data folder forward
    WriteFailed = 1,  // the art sheet could not be made (no art to draw) or written, or the
                      // data folder could not be found (no home) or it or its lock file
                      // could not be made or written, or
                      // --help's text or a report could not be written to standard output
    Usage = 2,        // the command line or its --settings were not understood, or the
                      // control socket cannot listen
    HostNetwork = 3,  // refused outside a network namespace made with `ip netns add`
    FolderHeld = 4,   // another program holds the data folder and did not come to the front
    CannotServe = 5,  // its descriptor limit leaves fewer free than the engine needs to serve
};

struct AppExitText {
    AppExit code;
    std::string_view meaning;  // in the help, a line feed where it goes on to another line
};

inline constexpr std::array kAppExitTexts = {
    AppExitText{AppExit::Done,
                "the application ran and was quit (its window closed, or SIGTERM,\n"
                "SIGINT or SIGHUP), or the one already running on the data folder\n"
                "was brought to the front"},
    AppExitText{AppExit::WriteFailed,
                "the user's home, and so the data folder, could not be found, or\n"
                "the data folder or its lock file could not be made or written, or\n"
                "the folder is on a file system that cannot lock files, or the art\n"
                "sheet or the screenshots could not be made or written (what stands\n"
                "at their place is not a plain file), or --help's text or a report\n"
                "(the hand-over's, the art sheet's, the screenshots') could not be\n"
                "written to standard output"},
    AppExitText{AppExit::Usage,
                "the command line or its --settings were not understood, or the\n"
                "control socket cannot listen"},
    AppExitText{AppExit::HostNetwork,
                "refused to run outside a network namespace made with `ip netns add`"},
    AppExitText{AppExit::FolderHeld,
                "the data folder is held by a device program or the command-line\n"
                "cloud client, or by an application that did not answer, or whose\n"
                "window did not come to the front, within ui.handOverTimeoutMs, or\n"
                "that --screenshots or --control-socket cannot hand over to"},
    AppExitText{AppExit::CannotServe,
                "its descriptor limit (ulimit -n) leaves fewer free than its engine\n"
                "needs to serve"},
};

// The application program: options, the network check, the hold of the
// data folder (or the hand-over to the application that holds it), then
// the application's run. Returns the exit status.
int appMain(int argc, char** argv);
