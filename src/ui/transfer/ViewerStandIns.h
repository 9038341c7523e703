// Stand-in for the file viewers until they are built: the factories that
// open a file log what they were asked and keep it for tests.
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
