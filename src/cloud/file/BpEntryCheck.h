#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/BpFile.h"
#include "cloud/file/FileListener.h"

// Whether entries chosen from an earlier listing are still what their
// paths name. A delete or a move names only a path, and the listing gives
// no node id to keep: once another device has deleted an entry and renamed
// another to its name, the same path names a file the person never saw
// under it. Each entry's path is asked for its properties; the node there
// is the entry shown when it is of the same kind with, for a file, the same
// content hash and size, for a folder the same folder id. An id absent on
// either side, or empty (but a file's of 0 bytes on both), proves nothing:
// the node is then not known to be the one shown, and is told as changed.
//
// What the answers say holds when they were given: a change made between
// the answer and the command that acts on it is not seen.
class BpEntryCheck : public FileListener, public std::enable_shared_from_this<BpEntryCheck> {
public:
    enum class Verdict {
        Same,     // the path names the entry shown
        Changed,  // it names another node, the entry with other content, or
                  // a node without the ids that would show it is the entry
        Gone,     // it names nothing
        Unknown,  // the question was not answered; code says why
    };
    struct Outcome {
        std::shared_ptr<BpFile> shown;
        Verdict verdict = Verdict::Unknown;
        // The properties request's code when unknown: the loader's error
        // code, the reply's status, or -1 for a reply without its node.
        int code = 0;
    };
    // The outcomes in the order of the entries given.
    using Done = std::function<void(const std::vector<Outcome>&)>;

    // Asks for every entry at once (the command manager runs a few at a
    // time) and calls done once every answer is in, on the thread the
    // answers come to. With no entries, done is called before this returns.
    static std::shared_ptr<BpEntryCheck> start(std::vector<std::shared_ptr<BpFile>> entries,
                                               Done done);
    ~BpEntryCheck() override;

    // The requests still out are cancelled and done is never called.
    void cancel();
    // Every answer is in, or the check was cancelled.
    bool finished() const { return mLeft == 0; }

    // Whether now, a properties reply for the path of shown, is shown.
    static bool isSameEntry(const BpFile& shown, const BpFile& now);
    // An entry's cloud path: its folder joined with its name.
    static std::string pathOf(const BpFile& entry);

    void getFilePropertyRet(const std::shared_ptr<BpFile>& file, int retCode,
                            const std::any& userData, std::uint32_t taskId) override;

private:
    BpEntryCheck() = default;
    void answered(std::size_t index, Verdict verdict, int code);

    std::vector<Outcome> mOutcomes;
    std::vector<std::uint32_t> mTasks;
    std::vector<bool> mAnswered;
    std::size_t mLeft = 0;
    Done mDone;
};
