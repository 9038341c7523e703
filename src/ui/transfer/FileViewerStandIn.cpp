// Stand-in for the file viewers until they are built.
#include "ui/transfer/FileViewerStandIn.h"

#include "platform/Log.h"

std::vector<std::string>& FileViewerStandIn::asked() {
    static std::vector<std::string> calls;
    return calls;
}

void FileViewerStandIn::log(const std::string& what) {
    platform::logf("file viewer stand-in: %s", what.c_str());
    asked().push_back(what);
}
