#pragma once

// How the application program ends: its exit status.
enum class AppExit : int {
    Done = 0,         // ran and quit, or brought the application running on the data folder forward
    WriteFailed = 1,  // the art sheet could not be made (no art to draw) or written, or the
                      // data folder's lock file could not be written
    Usage = 2,        // the command line or its --settings were not understood, or the
                      // control socket cannot listen
    HostNetwork = 3,  // refused outside a network namespace made with `ip netns add`
    FolderHeld = 4,   // another program holds the data folder and did not come to the front
    CannotServe = 5,  // its descriptor limit leaves fewer free than the engine needs to serve
};

// The application program: options, the network check, the hold of the
// data folder (or the hand-over to the application that holds it), then
// the application's run. Returns the exit status.
int appMain(int argc, char** argv);
