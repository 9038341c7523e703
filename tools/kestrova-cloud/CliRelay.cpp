// The same-account relay, timeline and feedback commands.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "cloud/box/BpFeedBox.h"
#include "cloud/feedback/BpUserFeedbackImpl.h"
#include "cloud/RecordReaders.h"
#include "cloud/file/FileListener.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/timeline/BpTimeLineImpl.h"
#include "kestrova-cloud/CliRelay.h"
#include "platform/FileName.h"
#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Paths.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"

namespace {

// Keeps the answers of the relay commands.
struct PipeAnswer : IBpSameUserPipeListener {
    // Only hear() raises this, and await() waits on it. Until then result still holds its initial
    // 0, so a caller that reads result itself must ask for heard first.
    bool heard = false;
    int result = 0;
    int interval = 0;
    std::vector<std::shared_ptr<BpSupLiveUserPeer>> peers;
    std::vector<std::shared_ptr<BpSupFile>> files;

    void onLoginSupRet(int r, const std::any&, std::uint32_t) override { hear(r); }
    void onLogoutSupRet(int r, const std::any&, std::uint32_t) override { hear(r); }
    void onGetSupPeerListRet(int r, const std::vector<std::shared_ptr<BpSupLiveUserPeer>>& p,
                             const std::any&, std::uint32_t) override {
        // The list is taken whatever r says; registerAndList looks at it only when await() gave an
        // ok outcome.
        peers = p;
        hear(r);
    }
    void onAddSupFileRet(int r, const std::any&, std::uint32_t) override { hear(r); }
    void onGetSupFileListRet(int r, const std::vector<std::shared_ptr<BpSupFile>>& f,
                             const std::any&, std::uint32_t, int i) override {
        files = f;
        interval = i;
        hear(r);
    }
    void hear(int r) {
        heard = true;
        result = r;
    }
};

// freeTransportPath reads the raw result here beside the outcome, because a status of "no entry"
// is the answer it hopes for.
struct PropertyAnswer : FileListener {
    bool heard = false;
    int result = 0;
    std::shared_ptr<BpFile> file;
    void getFilePropertyRet(const std::shared_ptr<BpFile>& f, int r, const std::any&,
                            std::uint32_t) override {
        file = f;
        heard = true;
        result = r;
    }
};

// Serves both the commits, which fill records, and the page request, which fills timeline.
// timeline stays null when the reply brought none, and timeline() checks for that before it reads
// it.
struct TimeLineAnswer : TimeLineListener {
    bool heard = false;
    int result = 0;
    BatchRecordList records;
    std::shared_ptr<TimeLine> timeline;

    void commitRecordRet(const BatchRecordList& r, int c, const std::any&, std::uint32_t) override {
        records = r;
        hear(c);
    }
    void getRecordListRet(const std::shared_ptr<TimeLine>& l, int c, const std::any&,
                          std::uint32_t) override {
        timeline = l;
        hear(c);
    }
    void hear(int c) {
        heard = true;
        result = c;
    }
};

struct FeedbackAnswer : UserFeedbackListener {
    bool heard = false;
    int result = 0;
    void commitFeedbackRet(int r, const std::any&, std::uint32_t) override {
        heard = true;
        result = r;
    }
};

// Waits for the answer of a started command.
template <typename Answer>
CliOutcome await(std::uint32_t taskId, const std::shared_ptr<Answer>& answer,
                 const std::string& what) {
    // No answer is expected for a refused command, so it fails at once instead of waiting out
    // commandWait().
    if (taskId == BpRefusedTaskId) {
        // With what as "notice list" the reason reads "notice list: refused before it was sent";
        // with an empty what the colon is left out too.
        return CliOutcome::fail(CliExit::Usage,
                                (what.empty() ? "" : what + ": ") + "refused before it was sent");
    }
    if (!CloudCli::waitFor([&] { return answer->heard; }, CloudCli::commandWait())) {
        // The caller gives up on this answer, so the task is called off before the failure is
        // returned.
        BpFeedBox::instance().cancel(taskId);
        return CliOutcome::fail(CliExit::Network,
                                (what.empty() ? "" : what + ": ") + "no answer in time");
    }
    return CloudCli::fromCode(answer->result, what);
}

// The home's record of this device's relay registration: the member it
// registered for and the peer id it registered as (which an older client
// did not note), the one its sign-out unregisters whatever interface it
// names.
constexpr const char* kRegistrationFile = "cloud-relay.json";

// registerAndList writes this file and unregisterIfRegistered reads and removes it; both must get
// the path from here, or a sign-out would miss the registration.
std::filesystem::path registrationPath() {
    return platform::Paths::home() / kRegistrationFile;
}

using cli_relay::utcText;

// Listing is not a mere look: registerAndList first notes and registers this device, so the
// command can write to the home and fails without a peer id.
CliOutcome devices(CloudCli&, const std::vector<std::string>&) {
    std::vector<std::shared_ptr<BpSupLiveUserPeer>> peers;
    auto outcome = cli_relay::registerAndList(&peers);
    if (!outcome.ok()) {
        return outcome;
    }
    for (const auto& live : peers) {
        const auto& peer = *live->mSupUserPeer;
        // An absent field is passed on as empty text instead of being skipped, so that the
        // tab-separated columns keep their places.
        platform::StandardOutput::line(platform::lineEscaped(peer.mPeerId.value_or("")) + "\t" +
                                       platform::lineEscaped(peer.mDeviceName.value_or("")) + "\t" +
                                       platform::lineEscaped(peer.mComputerName.value_or("")) +
                                       "\t" + utcText(live->mLoginTime));
    }
    return outcome;
}

// args[0] is there because the registration at the end of the file demands exactly one argument.
CliOutcome memo(CloudCli&, const std::vector<std::string>& args) {
    if (auto refused = CloudCli::carriable(args[0], "memo"); !refused.ok()) {
        return refused;
    }
    auto answer = std::make_shared<TimeLineAnswer>();
    // The id is made here and not by the service, so it is known before the memo goes out and can
    // be printed once the memo is accepted.
    std::string batch = cli_relay::batchId();
    auto id = BpFeedBox::instance().commitMemoRecord(args[0], batch, {}, answer);
    auto outcome = await(id, answer, "");
    if (outcome.ok()) {
        platform::StandardOutput::line(batch);
    }
    return outcome;
}

CliOutcome timeline(CloudCli&, const std::vector<std::string>& args) {
    // Both branches give an optional: no argument means page 1, and only a text that pageNumber
    // refuses leaves page empty.
    auto page = args.empty() ? 1 : CloudCli::pageNumber(args[0]);
    if (!page) {
        return CloudCli::pageRefused();
    }
    auto answer = std::make_shared<TimeLineAnswer>();
    auto outcome =
        await(BpFeedBox::instance().getRecordList(*page, {}, answer), answer, "");
    if (!outcome.ok()) {
        return outcome;
    }
    // An ok code does not prove that a timeline came with it, and everything below dereferences
    // it.
    if (!answer->timeline) {
        return CliOutcome::fail(CliExit::Failed, "the reply holds no timeline");
    }
    // An empty timeline still has its first page.
    const long long pages = std::max(
        1LL, (static_cast<long long>(answer->timeline->mBatchNum) + BpTimeLineImpl::kPageSize - 1) /
                 BpTimeLineImpl::kPageSize);
    // The count comes with the reply, so the page can be judged only after asking. The division
    // rounds up: were kPageSize 10, 21 batches would give (21 + 9) / 10 = 3 pages and page 4 would
    // be refused, while 0 batches give 9 / 10 = 0, which max lifts to 1.
    if (*page > pages) {
        return CliOutcome::fail(CliExit::NotFound, "no page " + std::to_string(*page) +
                                                       " (it has " + std::to_string(pages) + ")");
    }
    platform::StandardOutput::line("batches\t" + std::to_string(answer->timeline->mBatchNum));
    for (const auto& batch : answer->timeline->mBatchArray) {
        // The last column depends on the record's derived type. A batch that none of the casts
        // match keeps it empty, and its line is still printed.
        std::string what;
        if (auto m = std::dynamic_pointer_cast<MemoBatchRecord>(batch)) {
            what = m->mContent.value_or("");
        } else if (auto a = std::dynamic_pointer_cast<AudioBatchRecord>(batch)) {
            what = a->mPath.value_or("");
        } else if (auto w = std::dynamic_pointer_cast<WebfavoBatchRecord>(batch)) {
            what = w->mUrl.value_or("");
        } else if (auto n = std::dynamic_pointer_cast<NetdiskBatchRecord>(batch)) {
            // The number is the record's own text and is not counted from the array. A count of
            // "2" with the paths /a and /b reads "2 file(s) /a /b".
            what = n->mNumFile.value_or("0") + " file(s)";
            for (const auto& file : n->mFileRecordArray) {
                what += " " + file->mPath.value_or("");
            }
        }
        // This column is in UTC, while the stamp batchId() puts into an id is local time, so the
        // two can differ by the zone's offset.
        platform::StandardOutput::line(utcText(records::timeOf(batch->mBatchTime)) + "\t" +
                                       platform::lineEscaped(batch->mBatchType.value_or("")) +
                                       "\t" + platform::lineEscaped(batch->mBatchId.value_or("")) +
                                       "\t" + platform::lineEscaped(what));
    }
    return outcome;
}

CliOutcome feedback(CloudCli&, const std::vector<std::string>& args) {
    auto answer = std::make_shared<FeedbackAnswer>();
    auto id = BpFeedBox::instance().commitFeedback(args[0], "", "", {}, answer);
    return await(id, answer, "");
}

}  // namespace

namespace cli_relay {

std::string utcText(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // With a four-digit year the text takes 20 characters and its closing null, 21 of the 32
    // bytes.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The stamp goes no finer than seconds, so two calls within one second give the same id.
// relay-send calls this once and commits its files under that one id.
std::string batchId() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // Fourteen digits and the closing null need 15 bytes. A longer format needs a larger buffer:
    // strftime returns 0 when the text does not fit, and the contents are then unspecified.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    return Util::getPeerId() + stamp;
}

// The steps are the peer id check, the note in the home, the login and the listing, and the first
// failure ends them. A login that fails leaves the note in place, so a later sign-out still tries
// to undo it.
CliOutcome registerAndList(std::vector<std::shared_ptr<BpSupLiveUserPeer>>* peers) {
    if (Util::getPeerId().empty()) {
        return CliOutcome::fail(CliExit::Usage,
                                "this device has no peer id (give --interface with a hardware "
                                "address)");
    }
    // Noted before the service registers the device, so that a sign-out
    // always knows what to undo; written only when the home does not
    // remember it already: a home without room still receives.
    nlohmann::json registered = {{"userId", BpFeedBox::instance().getUserId().value_or("")},
                                 {"peerId", Util::getPeerId()}};
    // Nothing but a plain file is read: a FIFO or a device at its name is
    // neither waited on nor taken for a registration to write again.
    std::string why;
    auto remembered = CloudCli::readHomeFile(registrationPath(), &why);
    // errno must still be what readHomeFile left, so no other call may come between. ENOENT is a
    // home that has not registered yet and goes on; any other failure stops here, before the
    // service is asked.
    if (!remembered && errno != ENOENT) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot read the relay registration in " +
                                                        registrationPath().string() + ": " + why);
    }
    // A damaged one is written anew, read by the same rule as the
    // sign-out reads it.
    std::string damage;
    // A missing file and a damaged one both leave parsed empty, which leads to a fresh write
    // below.
    const auto parsed =
        remembered ? platform::parseJsonWithin(*remembered, platform::kJsonFileMaxDepth, &damage)
                   : std::nullopt;
    // The values are compared as JSON, so spacing and key order do not matter, while another
    // member, another peer id or a missing peerId does. A record from an older client is thus
    // replaced by one that notes the peer id.
    if ((!parsed || *parsed != registered) &&
        !platform::writeFileAtomically(registrationPath(), registered.dump() + "\n", 0600)) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot store the relay registration in " +
                                                        registrationPath().string() + ": " +
                                                        std::strerror(errno));
    }
    auto login = std::make_shared<PipeAnswer>();
    auto outcome =
        await(BpFeedBox::instance().loginSupWithObserver(login, {}), login, "relay registration");
    if (!outcome.ok()) {
        return outcome;
    }
    // A new answer object is needed: heard is already true in login, and await() would return at
    // once with the login's result.
    auto list = std::make_shared<PipeAnswer>();
    outcome = await(BpFeedBox::instance().getSupPeerListWithObserver(list, {}), list,
                    "relay device list");
    // relay-receive passes null because it wants the registration alone. The listing is asked for
    // all the same, and its failure is still the outcome.
    if (outcome.ok() && peers != nullptr) {
        *peers = list->peers;
    }
    return outcome;
}

// Ends as done without asking the service when there is no record or it belongs to another member.
// Call it while the member is still signed in: once the user id is gone, a recorded member no
// longer matches and nothing is unregistered.
CliOutcome unregisterIfRegistered() {
    // Nothing but a plain file is read: a link to an endless device is
    // neither read without end nor taken for a registration.
    std::string why;
    auto text = CloudCli::readHomeFile(registrationPath(), &why);
    // Copied at once, because later calls may change errno; 0 stands for a file that was read.
    const int error = text ? 0 : errno;
    if (error == ENOENT) {
        return CliOutcome::done();
    }
    // A file too large to read (EFBIG) passes on: it is treated like a damaged record, which is
    // removed below and then reported.
    if (!text && error != EFBIG) {
        // Whether this home registered the device is not known: it is not
        // unregistered for another's registration. What is not a plain
        // file there is the user's and stays.
        return CliOutcome::fail(CliExit::LocalFile, "cannot read the relay registration in " +
                                                        registrationPath().string() + ": " + why +
                                                        "; the device was not unregistered");
    }
    std::optional<nlohmann::json> registered;
    if (text) {
        // why is used again here, so that the message below gives the reason of whichever step
        // failed.
        registered = platform::parseJsonWithin(*text, platform::kJsonFileMaxDepth, &why);
    }
    std::optional<std::string> peerId;
    if (registered) {
        peerId = platform::stringMember(*registered, "peerId");
    }
    // userId must be there as text. peerId may be missing, but when present it must be text that
    // is not empty: {"userId":"7"} passes, and {"userId":"7","peerId":""} does not.
    if (registered && (!platform::stringMember(*registered, "userId") ||
                       (registered->contains("peerId") && (!peerId || peerId->empty())))) {
        why = "not a relay registration";
        registered.reset();
    }
    // Said once: the next registration takes its place in any case.
    std::error_code ignored;
    // This comes before the member check and the logout, so a record of another member, or one
    // whose logout then fails, is forgotten too. Once it is removed, a second call finds ENOENT
    // and is done.
    std::filesystem::remove(registrationPath(), ignored);
    if (!registered) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot read the relay registration in " +
                                                        registrationPath().string() + ": " + why +
                                                        "; the device was not unregistered");
    }
    auto user = BpFeedBox::instance().getUserId();
    // An absent user id is compared as empty text, just as registerAndList writes it. The check
    // above made sure that userId exists, so operator[] inserts nothing.
    if ((*registered)["userId"] != user.value_or("")) {
        return CliOutcome::done();  // made for another member's session
    }
    // One noted by an older client is unregistered as this device's peer
    // id, which may not be the one it was registered as: a refusal then
    // says so, and none is asked for without a peer id.
    const bool noted = peerId.has_value();
    const std::string unnoted =
        "relay unregistration: the device was not unregistered: the relay registration in " +
        registrationPath().string() + " does not note the peer id it was registered as, and ";
    if (!noted) {
        // From here on peerId has a value in either case; noted was set before this so that the
        // refusal below can still tell the two apart.
        peerId = Util::getPeerId();
        if (peerId->empty()) {
            return CliOutcome::fail(
                CliExit::Usage,
                unnoted + "this device has none (give --interface with a hardware address)");
        }
    }
    auto logout = std::make_shared<PipeAnswer>();
    auto outcome = await(BpFeedBox::instance().logoutSupWithObserver(logout, {}, *peerId), logout,
                         "relay unregistration");
    // await() itself fails only with Usage or Network, so Failed comes from the service's code,
    // and logout->result holds it. Only the reason is reworded; the exit stays.
    if (!noted && outcome.exit == CliExit::Failed) {
        outcome.reason = unnoted + "the service did not take this device's, " + *peerId +
                         ", in its place (code " + std::to_string(logout->result) + ")";
    }
    return outcome;
}

CliOutcome freeTransportPath(const std::string& name, const std::set<std::string>& taken,
                             std::string* cloudPath) {
    // The name is appended with no slash put between, so the folder constant has to end in one.
    const std::string folder = BpSameUserPipeImpl::kTransportFolder;
    CliOutcome failed = CliOutcome::done();
    // The callback answers whether a candidate is taken, and the first "no" ends the walk. For
    // a.txt, with a.txt among the taken paths and "a (1).txt" in the drive, the first is passed
    // over without a request, the second is looked up and found, and "a (2).txt" is chosen if the
    // drive has no entry there.
    auto free = platform::firstFreeName(
        name,
        [&](const std::string& candidate) {
            std::string path = folder + candidate;
            if (taken.count(path) != 0) {
                return true;
            }
            auto answer = std::make_shared<PropertyAnswer>();
            auto outcome = await(BpFeedBox::instance().getFileProperty({}, path, {}, answer),
                                 answer, "lookup of " + path);
            // heard is asked first, because after a refusal or a timeout result is no answer of
            // the service.
            if (answer->heard && answer->result == kFileNoEntryStatus) {
                return false;
            }
            // An entry is there, or the service did not say: the walk ends.
            failed = outcome;
            // An ok look-up means that an entry exists, so the next number is tried. A failed one
            // returns false merely to stop the walk, and failed remembers why.
            return outcome.ok();
        },
        BpSameUserPipeImpl::kMostNumbered);
    // This must come before free is used: a failed look-up also ends the walk as if the name were
    // free, so free would then hold a name that nothing confirmed.
    if (!failed.ok()) {
        return failed;
    }
    if (!free) {
        return CliOutcome::fail(CliExit::Failed,
                                "no free name for " + name + " in " + folder + " (up to number " +
                                    std::to_string(BpSameUserPipeImpl::kMostNumbered) + ")");
    }
    *cloudPath = folder + *free;
    return CliOutcome::done();
}

// relay-send calls this only after the upload succeeded, so that the other device is not pointed
// to a file that is not there yet.
CliOutcome leaveNotice(const BpSupFile& notice) {
    auto added = std::make_shared<PipeAnswer>();
    return await(BpFeedBox::instance().addSupFile(notice, added, {}), added, "file notice");
}

// Asking has an effect: the service marks the notices it lists as read and does not list them
// again. The caller must keep what it gets, and note beforehand that it asks, as relay-receive
// does. On failure files is left untouched.
CliOutcome listNotices(std::vector<std::shared_ptr<BpSupFile>>* files) {
    auto list = std::make_shared<PipeAnswer>();
    auto outcome = await(BpFeedBox::instance().getSupFileListForFileStatus(0, false, list, {}),
                         list, "notice list");
    if (outcome.ok()) {
        *files = list->files;
    }
    return outcome;
}

CliOutcome commitAddedFile(const std::string& cloudPath, const std::string& batch) {
    auto answer = std::make_shared<TimeLineAnswer>();
    // Handed to await() as what, so the reasons it builds begin with these words. put and
    // relay-send set their own text and "but" in front.
    const std::string notMade = "the timeline entry was not made";
    auto outcome = await(BpFeedBox::instance().commitAddFileRecord(cloudPath, batch, {}, answer),
                         answer, notMade);
    // rfind with position 0 tests for a prefix. When the service may have acted, "the timeline
    // entry was not made: no answer in time" becomes "the timeline entry may not have been made:
    // no answer in time".
    if (outcome.mayHaveActed && outcome.reason.rfind(notMade, 0) == 0) {
        outcome.reason = "the timeline entry may not have been made" +
                         outcome.reason.substr(notMade.size());
    }
    return outcome;
}

}  // namespace cli_relay

// The two numbers are the fewest and the most arguments; the functions rely on them when they read
// args[0] without checking the count.
KESTROVA_CLI_COMMAND(devices, "devices", "", 0, 0, true, &devices);
KESTROVA_CLI_COMMAND(memo, "memo", "TEXT", 1, 1, true, &memo);
KESTROVA_CLI_COMMAND(timeline, "timeline", "[PAGE]", 0, 1, true, &timeline);
KESTROVA_CLI_COMMAND(feedback, "feedback", "TEXT", 1, 1, true, &feedback);
