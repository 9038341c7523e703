#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include "peer/http/HttpFd.h"

// The folders one transfer's files go to, each opened once (without
// following a link, made when missing) and kept open for the transfer's
// later files: a transfer of many files does not open and check its folder
// for every one. A link put in a folder's place afterwards changes nothing,
// since the files are made through the descriptor. Locked: the files of a
// transfer may come on different threads.
class TpReceiveFolders;

// What one transfer's files put in place in one folder. A file system may
// take two names for one file (letter case, accents): a later file of the
// transfer whose name finds one of these files must not replace it. Locked
// while a file takes its name. Until it goes (the transfer has ended), no
// received file of any transfer replaces one of them.
class TpPlacedFiles {
public:
    TpPlacedFiles() = default;
    ~TpPlacedFiles();
    TpPlacedFiles(const TpPlacedFiles&) = delete;
    TpPlacedFiles& operator=(const TpPlacedFiles&) = delete;

    // Whether the regular file `st` found under `name` in the folder stands
    // apart from a file of that name: the transfer put it there (by that
    // name or by one the file system takes as the same file), or the folder
    // lists no entry of that exact name, so that the name found another
    // entry. Called with mutex() held.
    bool standsApart(int dir, const std::string& name, const struct stat& st);
    // The file now has that name. Called with mutex() held.
    void placed(int dir, const std::string& name);
    std::mutex& mutex() { return mMutex; }

private:
    bool listed(int dir, const std::string& name);

    std::mutex mMutex;
    std::unordered_set<std::string> mNames;
    std::set<std::pair<dev_t, ino_t>> mFiles;
    // The names the folder listed when last read, and those put since.
    std::optional<std::unordered_set<std::string>> mListed;
};

class TpReceiveFolders {
public:
    // The open folder, none when it cannot be opened or made.
    std::shared_ptr<const HttpFd> open(const std::string& folder);
    // What the transfer put in place in the folder.
    std::shared_ptr<TpPlacedFiles> placed(const std::string& folder);

private:
    std::mutex mMutex;
    std::map<std::string, std::shared_ptr<const HttpFd>> mFolders;
    std::map<std::string, std::shared_ptr<TpPlacedFiles>> mPlaced;
};

// One file being written with the bytes a peer sends: an incoming upload or
// a download of a share. The file goes only where its local path says, as
// a regular file: neither its category folder nor the file may be a link.
// At most the announced size is written. The bytes go to a hidden file of
// its own in the same folder, which takes the file's name only once it is
// whole (commit): a file that fails or times out leaves nothing under its
// name, and anyone who lists the folder sees whole files only. Not locked:
// its owner serialises the calls.
class TpReceivedFile {
    struct Passkey {};

public:
    // Whether the file replaces a regular file of its name: an older file
    // of the same name, or (a file kept apart) none.
    enum class Replacing { Older, Never };

    // Makes the folder of the local path and creates the hidden file in it;
    // a regular file of the name is replaced only by the commit, and only
    // when `replacing` says so. None when the last component is not a safe
    // file name, when the folder or a file of the name is a link or not
    // what it should be (or, replacing none, is there at all), or when the
    // file cannot be made. The folder comes from `folders` when given
    // (opened there once for a whole transfer).
    // `error`, when given, takes the reason of a failure as an errno value.
    static std::unique_ptr<TpReceivedFile> create(const std::string& localPath, std::uint64_t size,
                                                  TpReceiveFolders* folders = nullptr,
                                                  int* error = nullptr,
                                                  Replacing replacing = Replacing::Older);
    // Why create or commit failed, in words: the system's reason, that the
    // folder or the file's place is a link (which the system tells as "Not
    // a directory" or "File exists"), or that the folder was moved away.
    static std::string failureText(const std::string& localPath, int error);
    // Removes the hidden files that a process stopped while receiving left
    // in the folder: regular files of the hidden names only, never through
    // a link. Only for a moment when nothing is received into the folder (the
    // start). Those of a form a received file may have (older versions' "-"
    // form, and the plain "~" form, which older versions' received files
    // could take) go only when `received` is given (the history could be
    // asked) and says no received file has that path; those of the DEL
    // form, which no received file has, go in any case. The number removed.
    static int removeLeftovers(const std::string& folder,
                               const std::function<bool(const std::string&)>& received);

    TpReceivedFile(Passkey, std::shared_ptr<const HttpFd> dir,
                   std::shared_ptr<TpPlacedFiles> placed, HttpFd fd, std::string folder,
                   std::string name, std::string temporary, std::uint64_t size,
                   Replacing replacing)
        : mDir(std::move(dir)),
          mPlaced(std::move(placed)),
          mFd(std::move(fd)),
          mFolder(std::move(folder)),
          mName(std::move(name)),
          mTemporary(std::move(temporary)),
          mSize(size),
          mReplacing(replacing) {}
    // The hidden file goes unless it was committed.
    ~TpReceivedFile();
    TpReceivedFile(const TpReceivedFile&) = delete;
    TpReceivedFile& operator=(const TpReceivedFile&) = delete;

    // Writes what still fits in the announced size. False once a write has
    // failed or more bytes came than were announced; nothing more is
    // written then.
    bool write(std::string_view data);
    // The file's descriptor, for bytes written by someone else at its
    // current offset (spliced from a socket); they count once told to
    // wrote() or fail().
    int fd() const { return mFd.get(); }
    // How many more bytes it takes: none once failed or committed.
    std::uint64_t room() const { return mFailed || mCommitted ? 0 : mSize - mWritten; }
    // Counts bytes written through fd(); as write() for the result (more
    // than room() fails the file).
    bool wrote(std::uint64_t bytes);
    // A write through fd() failed (with the errno value): nothing more is
    // written.
    void fail(int error = 0) {
        mFailed = true;
        mError = mError != 0 ? mError : error;
    }
    bool failed() const { return mFailed; }
    // The errno value of the write or naming that failed it; 0 when none
    // did (it failed for more bytes than announced, or has not failed).
    int error() const { return mError; }
    std::uint64_t written() const { return mWritten; }
    // Exactly the announced size arrived and was written.
    bool whole() const { return !mFailed && mWritten == mSize; }
    // Whether a numbered name is taken by something the file system does
    // not show (another file of the transfer yet to come).
    using Taken = std::function<bool(const std::string&)>;
    // Whether the older regular file of the name in the folder may be
    // replaced: it is not another peer's.
    using MayReplace = std::function<bool(const std::string& name)>;
    // A whole file takes its name (replacing an older file of the name when
    // it may; else failing with EEXIST when one took the name meanwhile);
    // true when it did. Where the name finds a file that stands apart
    // (TpPlacedFiles::standsApart), one that a transfer still open put
    // there, or one that `mayReplace` refuses, it takes the first numbered
    // name that is free instead (number()), never replacing anything; so
    // does a name of the form of a part (isPartName). A file whose folder is
    // no longer the one at its path (moved, or a link put in the place of
    // one of the folders above it) fails with ESTALE: its path would name
    // where it is not. Nothing is written after it. One file of the process
    // takes its name at a time.
    bool commit(const Taken& taken = {}, const MayReplace& mayReplace = {});
    // The number of the name the file took: 0 for its own.
    int number() const { return mNumber; }
    // Whether the commit took the place of an older file of the name.
    bool replaced() const { return mReplaced; }
    // The hidden file's name in the folder: one that no received file can
    // have. It holds a DEL, which no safe file name holds; where the file
    // system refuses that (FUSE's FAT), it is of a form of plain characters
    // that no received file takes (isPartName).
    const std::string& temporaryName() const { return mTemporary; }
    // Whether a name is of the plain form of a part's, as a file system
    // that takes capitals for small letters reads it.
    static bool isPartName(std::string_view name);

private:
    std::shared_ptr<const HttpFd> mDir;
    std::shared_ptr<TpPlacedFiles> mPlaced;
    HttpFd mFd;
    std::string mFolder;  // the path of mDir
    std::string mName;
    std::string mTemporary;
    bool mCommitted = false;
    bool mReplaced = false;
    int mNumber = 0;
    std::uint64_t mSize;
    Replacing mReplacing;
    std::uint64_t mWritten = 0;
    bool mFailed = false;
    int mError = 0;
};
