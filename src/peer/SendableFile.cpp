/*
 * Opens the path once and turns the outcome into a stamp or a fault with its reason.
 */
#include "peer/SendableFile.h"

#include "platform/PlainFile.h"

SendableFile SendableFile::check(const std::string& path) {
    SendableFile result;
    platform::PlainFile file = platform::PlainFile::open(path);
    switch (file.fault()) {
        case platform::PlainFile::Fault::None:
            result.stamp = platform::SourceStamp::ofDescriptor(file.fd());
            break;
        case platform::PlainFile::Fault::NotThere:
        // A missing path and one that is no plain file share one fault; only why tells them apart.
        case platform::PlainFile::Fault::NotAFile:
            result.fault = Fault::NotAFile;
            result.why = file.why();
            break;
        case platform::PlainFile::Fault::Unreadable:
            result.fault = Fault::Unreadable;
            result.why = file.why();
            break;
    }
    return result;
}
