// Stand-in for the file viewers until they are built: it logs what a screen
// asked of them and keeps it for tests.
#pragma once

#include <string>
#include <vector>

// What a screen asks of the viewers: files that no built-in viewer shows are
// handed on to another application through the shell.
class FileViewerStandIn {
public:
    // The process-wide record of what was asked.
    static std::vector<std::string>& asked();
    static void log(const std::string& what);
};
