#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The online report and the per-file action report: GET queries to the
// statistics endpoint whose answers are ignored. The endpoint's base
// address is a setting with no default; unset, nothing is sent.
class UsageReport {
public:
    // The own identity as the discovery host record gives it (empty texts
    // before discovery has made its client).
    struct Identity {
        std::string peerId;
        std::string osVersion;
        std::string softwareVersion;
    };
    struct FileAction {
        int operation = 0;  // the task type minus 1
        int errorCode = 0;
        std::string name;
        std::uint64_t size = 0;
    };

    static Identity currentIdentity();
    // The text after the last "." of the name; the whole name without one.
    static std::string extensionOf(const std::string& name);
    static int randomPart();

    static std::string onlineQuery(const Identity& me, long long now, long rd);
    static std::string actionQuery(const Identity& me, const FileAction& file, long long time,
                                   const std::string& taskKey, int fileCount, int rd);

    static void reportOnlinePacket();
    // One report per named file, sharing the time, key and count.
    static void reportFileActions(const std::vector<FileAction>& files, const std::string& taskKey);
    // Sends base + "/?" + query + "&type=ipad"; no cookies go with it.
    static void send(const std::string& query);
    // When set, takes each report's whole URL instead of the network (tests).
    static std::function<void(const std::string& url)>& sendReport();
};
