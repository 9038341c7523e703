#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/relay/BpSupRecords.h"

// The relay notices a receiver has listed and not yet received nor given
// up, kept in a file of the home across runs: the service lists each
// notice once. The application's receiver and the command-line client's
// relay-receive keep them alike, each in a file of its own: an array of
// objects with "userId" (the member the notice was listed for),
// "fromPeerId", "fromDevice", "fromComputerName", "path", "url" and
// "tries", and what the receiver keeps beside them. An item written by an
// older version under "fromUserId" is read as well. A listing asked for
// and not yet kept is an entry of its own, {"listingSince", "userId"}: the
// service marks the notices it lists read, so a receiver that ended
// between asking and keeping them may have lost them, and the next one can
// say so.
//
// A file that cannot be read whole (cut, not JSON, not such an array, or an
// item that is no readable notice) is never written over: it is set aside
// beside itself under a name of its own ("NAME.unreadable.json", numbered
// where that is taken), and the notices that could be read are kept.
class BpKeptNotices {
public:
    struct Item {
        std::string userId;  // the member it was listed for
        std::shared_ptr<BpSupFile> notice;
        int tries = 0;  // the downloads that failed
        // What the receiver keeps beside the notice.
        nlohmann::json more = nlohmann::json::object();
    };

    // A listing asked for and not kept yet.
    struct Listing {
        std::string userId;  // the member it was asked for
        std::string since;   // when it was asked, as the receiver wrote it
    };

    explicit BpKeptNotices(std::filesystem::path file) : mFile(std::move(file)) {}

    const std::filesystem::path& file() const { return mFile; }

    // The notices of the file (none when there is none), and in *listing,
    // when given, a listing it notes as under way. problem, when the file
    // could not be read whole, says so in words: what was wrong and where
    // it was set aside.
    std::vector<Item> load(std::string* problem, std::optional<Listing>* listing = nullptr) const;
    // Writes the notices, and the listing under way when there is one,
    // whole (beside the file, then renamed), or removes the file when there
    // is neither; false (errno says why) when it cannot, or when load()
    // found it unreadable and could not set it aside.
    bool save(const std::vector<Item>& items,
              const std::optional<Listing>& listing = std::nullopt) const;
    // A save made ready to be put in place at once: its bytes are on disk
    // beside the file, so that what happens between preparing and putting
    // in place (a line said of the notice dropped) is followed by one
    // rename. Gone unless put in place.
    class Prepared {
    public:
        Prepared(std::filesystem::path file, std::filesystem::path written)
            : mFile(std::move(file)), mWritten(std::move(written)) {}
        Prepared(Prepared&& other) noexcept;
        Prepared& operator=(Prepared&&) = delete;
        ~Prepared();
        // Puts the save in place; false (errno says why) when it cannot.
        bool putInPlace();

    private:
        std::filesystem::path mFile;
        std::filesystem::path mWritten;  // empty: the save removes the file
        bool mDone = false;
    };
    // The save of these notices made ready; nothing (errno says why) when
    // the home cannot hold it.
    std::optional<Prepared> prepare(const std::vector<Item>& items) const;

    // Removes what a write cut short left beside the file: "." and the
    // file's name and six characters. Only the one process that writes the
    // file may.
    void removeCutWrites() const;

    // The same notice: from one device, for one path, at one address.
    static bool same(const BpSupFile& a, const BpSupFile& b);

private:
    std::filesystem::path mFile;
    // Why an unreadable file could not be set aside: it is not written over.
    mutable int mSetAsideError = 0;
};
