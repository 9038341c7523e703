#pragma once

// The application program: options, the network check, then the
// application's run. Returns the exit status.
int appMain(int argc, char** argv);
