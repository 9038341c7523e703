#include "kestrova-device/DeviceProgram.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/scheduler/BpThread.h"
#include "common/NicknameRule.h"
#include "common/ks_common.h"
#include "kestrova-device/OfferPolicy.h"
#include "peer/PeerFileName.h"
#include "peer/RunDescriptors.h"
#include "peer/SendableFile.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpPeer.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/http/TpRequestGate.h"
#include "peer/task/TpTaskManager.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "peer/task/ThumbnailGetter.h"
#include "platform/FileUtil.h"
#include "platform/FolderHold.h"
#include "platform/InterfaceAddresses.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"

namespace {

// The name the device holds its data folder under.
constexpr const char* kProgram = "kestrova-device";

constexpr std::size_t kInputChunk = 4096;
// Departures remembered so that a peer's repeated byebye is told once: many
// more than the peers discovery keeps.
constexpr std::size_t kToldDepartures = 1024;

std::string label(const TpDevice& device) {
    std::string name = DeviceReport::field(device.getDeviceName());
    std::string id = DeviceReport::field(device.getPeerId());
    return DeviceReport::named(name, id);
}

// Whether the device's link (the one that plays its Wi-Fi, else any that is
// up but the loopback) holds an IPv6 address: one without an IPv4 address is
// then not waiting for an address, it has only those that nearby transfer
// does not use.
bool linkHasIpv6() {
    const std::string wifi = ks_common::wifiInterfaceName();
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = all; entry != nullptr && !found; entry = entry->ifa_next) {
        found = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
                (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK) &&
                (wifi.empty() || wifi == entry->ifa_name);
    }
    ::freeifaddrs(all);
    return found;
}

// Where the device is, for people: at its address, or without one yet (a
// link that is down, or has none), which discovery announces once it has it.
std::string whereAt(const std::string& ip) {
    if (!ip.empty()) {
        return " at " + ip;
    }
    return linkHasIpv6() ? " with no IPv4 address: its link has IPv6 addresses only, and nearby "
                           "transfer needs an IPv4 one (it is announced once the link has one)"
                         : " with no address yet (it is announced once its link has one)";
}

std::vector<std::string> peerFields(const TpDevice& device) {
    return {DeviceReport::field(device.getPeerId()),   DeviceReport::field(device.getIp()),
            DeviceReport::field(device.getPort()),     DeviceReport::field(device.getDeviceName()),
            std::to_string(device.getProductType()),   DeviceReport::field(device.getOsVersion()),
            DeviceReport::field(device.getUiVersion())};
}

// A send's first search again comes this long after the send began, each
// later one after twice the time before.
constexpr auto kFirstSearchAgain = std::chrono::milliseconds(250);
// How long after a send began a device met by its nickname waits for others
// of the name to answer the search.
constexpr auto kSameNameWait = std::chrono::milliseconds(500);
// How long an offer accepted just before a stop may take to become its
// transfer: the engine's worker looks for answers every 50 ms.
constexpr auto kAcceptedTakenUpMs = std::chrono::milliseconds(500);

// A figure of this process's memory in KiB from /proc/self/status (VmHWM,
// the peak resident size; VmRSS, the present one), 0 when unknown.
long statusKib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
            line[field.size()] == ':') {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

std::optional<platform::LinkInfo> linkNamed(const std::string& name) {
    for (const platform::LinkInfo& link : platform::InterfaceSource::current()->links()) {
        if (link.name == name) {
            return link;
        }
    }
    return std::nullopt;
}

bool interfaceExists(const std::string& name) {
    return linkNamed(name).has_value();
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// The words of a line as a shell splits them: blanks separate words; '...'
// keeps everything up to the closing quote; "..." keeps everything, a
// backslash before " or \ standing for that character; outside quotes a
// backslash keeps the next character. None when a quote is left open.
std::optional<std::vector<std::string>> quotedWords(std::string_view line) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                out.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'') {
            std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) {
                    return std::nullopt;
                }
                if (line[i] == '"') {
                    break;
                }
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word.push_back(line[i]);
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (inWord) {
        out.push_back(std::move(word));
    }
    return out;
}

}  // namespace

DeviceProgram::DeviceProgram(DeviceOptions options)
    : mOptions(std::move(options)), mReport(mOptions.control) {}

DeviceProgram::~DeviceProgram() {
    if (mSignalWatch != 0) {
        platform::RunLoop::main().unwatch(mSignalWatch);
    }
    if (mSignalFd >= 0) {
        ::close(mSignalFd);
    }
}

bool DeviceProgram::configure(std::string* error) {
    platform::Paths::setRoot(std::filesystem::absolute(mOptions.home));
    platform::Settings::reset();
    if (!platform::applyGivenSettings(mOptions.settings, error)) {
        return false;
    }
    // Without its interface the device would still run, and announce its
    // address as its peer id: given on the command line, that is a mistake
    // to stop at; from a settings file, one to hear of.
    if (!mOptions.interfaceName.empty() && !interfaceExists(mOptions.interfaceName)) {
        *error = "--interface " + mOptions.interfaceName +
                 ": this network has no interface of that name";
        return false;
    }
    if (const std::string& configured = platform::settings()->identity.wifiInterface;
        mOptions.interfaceName.empty() && !configured.empty() && !interfaceExists(configured)) {
        std::fprintf(stderr,
                     "kestrova-device: warning: identity.wifiInterface names %s, and this "
                     "network has no interface of that name: the device takes its address from "
                     "another interface and announces that address as its peer id\n",
                     platform::lineEscaped(configured).c_str());
    }
    // An interface without a hardware address of its own (the loopback's
    // reads all zeros) gives the device a peer id that others share, or
    // none.
    const std::string& wifi = mOptions.interfaceName.empty()
                                  ? platform::settings()->identity.wifiInterface
                                  : mOptions.interfaceName;
    if (auto link = wifi.empty() ? std::nullopt : linkNamed(wifi);
        link && !link->hasOwnHardwareAddress()) {
        std::fprintf(
            stderr,
            "kestrova-device: warning: the interface %s has no hardware address of its "
            "own%s: the device announces %s as its peer id\n",
            platform::lineEscaped(wifi).c_str(), link->hasHardware ? " (it reads all zeros)" : "",
            link->hasHardware ? "000000000000, which every such device shares," : "its address");
    }
    if (!mOptions.interfaceName.empty()) {
        // The Wi-Fi link carries the group texts too, also where no route
        // names the group.
        platform::Settings::update([&](platform::Settings& s) {
            s.identity.wifiInterface = mOptions.interfaceName;
            s.discovery.multicastInterface = mOptions.interfaceName;
        });
    }
    return true;
}

std::optional<int> DeviceProgram::makeHome() const {
    std::error_code made;
    std::filesystem::create_directories(mOptions.home, made);
    if (made) {
        return notStarted(DeviceExit::Failed,
                          "cannot make the home folder " + mOptions.home + ": " + made.message(),
                          kFolderNotMadeText);
    }
    return std::nullopt;
}

std::optional<int> DeviceProgram::holdFolder() {
    if (auto refused = makeHome()) {
        return refused;
    }
    std::error_code made;
    const std::filesystem::path folder = platform::Paths::home();
    if (std::error_code failed; !std::filesystem::exists(folder, failed)) {
        std::filesystem::create_directories(folder, made);
    }
    if (std::error_code failed; !std::filesystem::is_directory(folder, failed)) {
        // Why: it cannot be made (a read-only home), or something else is
        // in its place.
        return notStarted(DeviceExit::Failed,
                          "cannot make the data folder " + folder.string() + ": " +
                              (made ? made.message() : std::string(std::strerror(ENOTDIR))),
                          kFolderNotMadeText);
    }
    auto taken = platform::FolderHold::take(folder, kProgram);
    switch (taken.outcome) {
        case platform::FolderHold::Outcome::Taken:
            platform::FolderHold::keepUntilExit(std::move(taken.hold));
            return std::nullopt;
        case platform::FolderHold::Outcome::Held:
            return notStarted(
                DeviceExit::FolderHeld,
                "the data folder " + folder.string() + " is held by " + taken.holder.describe(),
                "the data folder is held by " + taken.holder.describe());
        case platform::FolderHold::Outcome::Failed:
            break;
    }
    return notStarted(DeviceExit::Failed, taken.error, kLockFailedText);
}

std::string DeviceProgram::watchSignals() {
    sigset_t stopping = stopSignals();
    mSignalFd = ::signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
    if (mSignalFd < 0) {
        // The signals stay blocked in every thread: without the watch no
        // signal would stop the device.
        return std::string("cannot watch for its stop signals (signalfd): ") + std::strerror(errno);
    }
    mSignalWatch = platform::RunLoop::main().watch(mSignalFd, POLLIN, [this](short) {
        signalfd_siginfo info;
        while (::read(mSignalFd, &info, sizeof info) == sizeof info) {
        }
        interrupt();
    });
    return {};
}

int DeviceProgram::notStarted(DeviceExit code, const std::string& reason,
                              std::string_view meaning) const {
    std::fprintf(stderr, "kestrova-device: not started: %s\n", reason.c_str());
    sayExit(code, meaning);
    // Its exit line lost is said as at the end of a run; the status stays
    // the one of the end.
    platform::StandardOutput::sayLoss();
    return exitStatus(code);
}

// The application's order: the history database, the facade (whose server
// side starts the HTTP server), the monitor, discovery. A device whose
// server does not listen on every port it is given would be met by others
// and never reached, and one whose discovery cannot listen on its port
// would hear nobody: it ends before it says it is ready.
DeviceProgram::StartFailure DeviceProgram::startEngine() {
    std::string why;
    if (int made = SMPDbUtil::defaultSMPDb()->createDatabase(&why); made != 0) {
        mReport.say("warning", {"history database", why},
                    std::string("warning: the history database cannot be ") +
                        (made == 1 ? "opened" : "made") + " (" + why +
                        "): transfers are not recorded");
    }
    mContext = std::make_shared<ReportingWifiContext>(
        [this](ReportingWifiContext::Event event, const std::shared_ptr<TpPeer>& peer) {
            onDeviceEvent(event, peer);
        });
    TpDeviceContext::setContextForType(TpDeviceTypeWifi, mContext);
    mRerave = TpRerave::defaultRerave();
    mPolicy = std::make_shared<OfferPolicy>(
        mOptions.policy, mReport,
        [this](const std::shared_ptr<TpDevice>& sender) { mWatch->watchPeer(sender); });
    mWatch = std::make_unique<TransferWatch>(
        mRerave, mReport, [this](const TransferWatch::Ended& ended) { onEnded(ended); });
    mWatch->start();
    mRerave->setReraveMonitor(mPolicy);
    auto front = TpHttpInterface::instance();
    if (!front->isRunning()) {
        return {"the HTTP server did not start", kHttpPortsText};
    }
    if (std::string failure = front->portsFailure(); !failure.empty()) {
        return {"the HTTP server cannot listen on " + failure + " (http.ports \"" +
                    platform::settings()->http.ports + "\")",
                kHttpPortsText};
    }
    // Made here rather than at its first use: once the front is made its
    // receiver has bound the port, or failed to.
    auto discovery = QzSsdpInterface::instance();
    mDiscoveryMade = true;
    auto discoveryFailure = [&discovery]() -> StartFailure {
        std::string failure = discovery->portFailure();
        if (failure.empty()) {
            return {};
        }
        return {"discovery cannot listen on " + failure + " (discovery.port " +
                    std::to_string(platform::settings()->discovery.port) + ")",
                kDiscoveryPortText};
    };
    if (StartFailure failure = discoveryFailure(); !failure.reason.empty()) {
        return failure;
    }
    // Before the first announcement: a device that peers meet serves them,
    // whatever its own requests hold, and tells them when it leaves.
    if (std::string shortage = runDescriptorShortage("after its start"); !shortage.empty()) {
        return {shortage, kDescriptorsText};
    }
    if (mOptions.discoverAtStart) {
        mRerave->startDiscover();
        // The start opened the receiver's socket again.
        return discoveryFailure();
    }
    return {};
}

void DeviceProgram::answerWholeUploads() {
    // A receiver hears that a transfer finished before the server answers
    // its last upload: the answers to uploads that arrived whole go out
    // first. An upload still arriving is not waited for: the stop cuts it.
    TpHttpInterface::instance()->answerWholeUploads(
        std::chrono::milliseconds(platform::settings()->device.leaveGraceMs));
}

void DeviceProgram::awaitSentUploads() {
    // Within the leave grace, so that the report says what each receiver
    // did with a send whose every byte has left (TpTaskManager).
    if (auto manager = mRerave ? mRerave->mTaskManager() : nullptr) {
        manager->awaitSentUploads(
            std::chrono::milliseconds(platform::settings()->device.leaveGraceMs));
    }
}

void DeviceProgram::stopEngine() {
    auto front = TpHttpInterface::instance();
    // Peers hear that the device leaves; unfinished files are stored as
    // failed, as at the application's termination. Discovery is stopped
    // only when it was made: making it to stop it would bind its port and
    // join its group on the way out of a start that failed before it.
    if (mDiscoveryMade) {
        mRerave->stopDiscover();
    }
    // The server first: once its workers are done, every upload has ended
    // whole or been cut, and only what did not end is stored as failed.
    front->stopServer();
    mRerave->onAppWillTerminate();
    mRerave->setReraveMonitor(nullptr);
    if (mDiscoveryMade) {
        QzSsdpInterface::instance()->stopReceiverThread();
    }
    // The thumbnails of the files that ended are made before the device
    // goes: its worker runs jobs in order, so an empty one waits for them.
    ThumbnailGetter::defaultGetterWithThread(nullptr).mThread()->performAndWait([] {});
}

int DeviceProgram::run() {
    std::string error;
    std::vector<std::string> paths = mOptions.sendFiles;
    if (!checkFiles(&paths, &error)) {
        std::fprintf(stderr, "kestrova-device: %s\n", error.c_str());
        return exitStatus(DeviceExit::Usage);
    }
    // A home that cannot be a folder holds no settings either: its refusal
    // is the start's one failure, said before any settings are looked for
    // there.
    if (struct stat home {};
        ::stat(mOptions.home.c_str(), &home) == 0 ? !S_ISDIR(home.st_mode) : errno == ENOTDIR) {
        if (auto refused = makeHome()) {
            return *refused;
        }
    }
    if (!configure(&error)) {
        std::fprintf(stderr, "kestrova-device: %s\n", error.c_str());
        return exitStatus(DeviceExit::Usage);
    }
    // Before the data folder is opened, so that a want of descriptors is
    // told as such rather than as a lock file or a history that failed.
    if (std::string shortage = runDescriptorShortage("before its start"); !shortage.empty()) {
        return notStarted(DeviceExit::NoPort, shortage, kDescriptorsText);
    }
    // Before any file of the device is written.
    if (auto refused = holdFolder()) {
        return *refused;
    }
    if (!mOptions.nickname.empty()) {
        ks_common::setNickName(mOptions.nickname);
    }
    auto& loop = platform::RunLoop::main();
    if (std::string failure = watchSignals(); !failure.empty()) {
        return notStarted(DeviceExit::NoPort, failure, kSignalWatchText);
    }
    // As the application starts: thumbnails queue behind the cloud client's
    // background jobs on its one worker thread.
    ThumbnailGetter::defaultGetterWithThread(BpThread::instance().loop());
    if (StartFailure failure = startEngine(); !failure.reason.empty()) {
        stopEngine();
        return notStarted(DeviceExit::NoPort, failure.reason, failure.meaning);
    }

    mInputWatch = loop.watch(0, POLLIN, [this](short events) { readInput(events); });

    // Left to find its Wi-Fi interface, a device that found none, or one
    // without a hardware address of its own, is not who its peer id says:
    // said once, as the identity program says it, before it says who it is.
    if (platform::settings()->identity.wifiInterface.empty()) {
        if (const std::string fault = ks_common::peerIdFault(); !fault.empty()) {
            const bool none = !ks_common::getPeerId();
            std::fprintf(
                stderr, "kestrova-device: warning: %s%s%s; name the interface with --interface\n",
                fault.c_str(), none ? ": " : "", none ? ks_common::kAddressAsPeerId : "");
        }
    }
    auto me = mRerave->getMyDevice();
    std::string policy = mOptions.policy == DeviceOptions::Policy::Accept   ? "accepted"
                         : mOptions.policy == DeviceOptions::Policy::Refuse ? "refused"
                                                                            : "asked about";
    // Beside the peak, what the program holds before any transfer.
    mReadyRssKib = statusKib("VmRSS");
    mReport.say("ready",
                {DeviceReport::field(me ? me->getPeerId() : std::nullopt),
                 DeviceReport::field(me ? me->getIp() : std::nullopt),
                 DeviceReport::field(me ? me->getPort() : std::nullopt),
                 DeviceReport::field(me ? me->getDeviceName() : std::nullopt)},
                "this is " + (me ? label(*me) : std::string("a device without identity")) +
                    whereAt(DeviceReport::field(me ? me->getIp() : std::nullopt)) + ", port " +
                    DeviceReport::field(me ? me->getPort() : std::nullopt) + "; offers are " +
                    policy);
    mAddress = DeviceReport::field(me ? me->getIp() : std::nullopt);
    // A device started before its link has an address (or whose address
    // changes) announces the new one as the application does on a network
    // change. Without the watch it runs on with the address it has.
    mNetworkWatch = platform::ReachabilitySource::current()->watchChanges(
        loop, [this] { onNetworkChange(); });
    if (!mOptions.sendTo.empty()) {
        addSend(mOptions.sendTo, std::move(paths), true);
    }
    if (!mExit) {
        loop.run();
    }
    mNetworkWatch.reset();
    answerWholeUploads();
    awaitSentUploads();
    if (mWatch) {
        // An offer accepted just before the stop becomes its transfer once
        // the engine's worker takes the answer up, within its wait slice.
        const auto until = std::chrono::steady_clock::now() + kAcceptedTakenUpMs;
        mWatch->poll();
        while (mPolicy && static_cast<std::size_t>(mPolicy->accepted()) > mWatch->receivesSeen() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mWatch->poll();
        }
    }

    stopEngine();
    if (mWatch) {
        // Told once the server's workers are done: each transfer then
        // stands as it ended, cut or whole. One under way at the stop that
        // still ended whole was not cut: nothing stopped.
        mWatch->poll();
        // One cut while the stop waited for the answers of whole uploads
        // was told as it ended, before this: it was cut all the same.
        if (mWatch->tellStopped() == 0 && !mCutByStop && mStopped &&
            mExit == DeviceExit::Interrupted) {
            if (!mStopCutAskedFor) {
                mExit = DeviceExit::Done;
            } else if (!outstanding()) {
                // What was asked for ended after all, as the stop came: the
                // run ends as it would have without the stop.
                mExit = outcome();
            }
        }
    }
    DeviceExit code = mExit.value_or(DeviceExit::Done);
    std::string done = code == DeviceExit::Done ? doneMeaning() : std::string();
    sayExit(code, code == DeviceExit::Failed ? kTransferFailedText : std::string_view(done));
    // The kernel keeps its peak only now and then, from counts that lag the
    // resident size it reports: its peak may lie below what was held when
    // ready.
    long peak = std::max(statusKib("VmHWM"), mReadyRssKib);
    mReport.say("peak-rss", {std::to_string(peak), std::to_string(mReadyRssKib)},
                "peak memory use " + DeviceReport::bytes(static_cast<std::uint64_t>(peak) * 1024) +
                    " (" + DeviceReport::bytes(static_cast<std::uint64_t>(mReadyRssKib) * 1024) +
                    " when ready)");
    loop.unwatch(mInputWatch);
    mWatch.reset();
    // What the report told is lost: said where it can be, and no success.
    if (platform::StandardOutput::lostError() != 0) {
        platform::StandardOutput::sayLoss();
        if (code == DeviceExit::Done) {
            code = DeviceExit::ReportLost;
        }
    }
    return exitStatus(code);
}

sigset_t DeviceProgram::stopSignals() {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    // A closed terminal or an ended session stops the device as kill does,
    // with its goodbye and its unfinished files written; unless it was
    // started to outlive its terminal (nohup leaves SIGHUP ignored), which
    // a watched signal would undo.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
        sigaddset(&stopping, SIGHUP);
    }
    return stopping;
}

std::string DeviceProgram::doneMeaning() const {
    if (mSendsNotDone == 0 && mReceivesNotDone == 0) {
        return mStopped ? "the device was stopped with nothing under way" : "every file arrived";
    }
    auto count = [](int n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::string notDone = mSendsNotDone == 0      ? count(mReceivesNotDone, "receive")
                          : mReceivesNotDone == 0 ? count(mSendsNotDone, "send")
                                                  : count(mSendsNotDone, "send") + " and " +
                                                        count(mReceivesNotDone, "receive");
    return std::string(mStopped ? "the device was stopped with nothing under way"
                                : "what it was asked for arrived") +
           " (" + notDone + " did not end done)";
}

void DeviceProgram::sayExit(DeviceExit code, std::string_view meaning) const {
    for (const auto& text : kDeviceExitTexts) {
        if (text.code == code) {
            mReport.say("exit", {std::to_string(exitStatus(code)), std::string(text.name)},
                        "leaving with exit status " + std::to_string(exitStatus(code)) + ": " +
                            std::string(meaning.empty() ? text.meaning : meaning));
        }
    }
}

// ---- discovery

void DeviceProgram::onNetworkChange() {
    std::string ip = ks_common::getIPAdress().value_or(std::string());
    auto me = mRerave->getMyDevice();
    // An address lost is not announced: the record keeps the last one. The
    // one said last decides, not the record's, which the engine may have
    // read anew already.
    if (ip.empty() || !me || ip == mAddress) {
        return;
    }
    mAddress = ip;
    if (DeviceReport::field(me->getIp()) != ip) {
        me->setMIp(ip);
    }
    mReport.say("address", {ip}, "now at " + ip);
    // Discovery starts again (when it runs), announcing the address and
    // searching from it.
    mRerave->restartDiscover();
}

void DeviceProgram::onDeviceEvent(ReportingWifiContext::Event event,
                                  const std::shared_ptr<TpPeer>& peer) {
    std::string where =
        DeviceReport::field(peer->getIp()) + ":" + DeviceReport::field(peer->getPort());
    // A peer that leaves says so more than once: its departure is told once,
    // to people and to a driving program alike, until it is heard again.
    std::string id = DeviceReport::field(peer->getPeerId());
    if (event == ReportingWifiContext::Event::Missed) {
        if (!mGone.insert(id).second) {
            trySends();
            return;
        }
        mGoneOrder.push_back(id);
        if (mGoneOrder.size() > kToldDepartures) {
            mGone.erase(mGoneOrder.front());
            mGoneOrder.pop_front();
        }
    } else {
        mGone.erase(id);
    }
    // Discovery repeats every text (an announcement comes by broadcast and
    // by the group, and again for each search): a peer is told of again,
    // to people and to a driving program alike, only when something about
    // it changed.
    std::string seen = where + " " + DeviceReport::field(peer->getDeviceName());
    if (event == ReportingWifiContext::Event::Missed) {
        mShown.erase(id);
    } else if (auto [shown, added] = mShown.try_emplace(id, seen);
               !added && shown->second == seen) {
        trySends();
        return;
    } else {
        shown->second = seen;
    }
    switch (event) {
        case ReportingWifiContext::Event::Met:
            mReport.meet(DeviceReport::field(peer->getPeerId()),
                         DeviceReport::field(peer->getDeviceName()));
            mReport.say("met", peerFields(*peer), "met      " + label(*peer) + " at " + where);
            break;
        case ReportingWifiContext::Event::Updated:
            mReport.meet(DeviceReport::field(peer->getPeerId()),
                         DeviceReport::field(peer->getDeviceName()));
            mReport.say("updated", peerFields(*peer), "updated  " + label(*peer) + " at " + where);
            break;
        case ReportingWifiContext::Event::Missed:
            mReport.say("missed", peerFields(*peer), "missed   " + label(*peer));
            mReport.forget(DeviceReport::field(peer->getPeerId()));
            break;
    }
    trySends();
}

// ---- sends

bool DeviceProgram::checkFiles(std::vector<std::string>* paths, std::string* error) {
    for (auto& path : *paths) {
        // Refused now rather than offered and then failed without a word.
        SendableFile sendable = SendableFile::check(path);
        if (sendable.fault == SendableFile::Fault::NotAFile) {
            *error = "not a file that can be sent: " + path + ": " + sendable.why;
            return false;
        }
        if (sendable.fault == SendableFile::Fault::Unreadable) {
            *error = "cannot read " + path + ": " + sendable.why;
            return false;
        }
        path = std::filesystem::absolute(path).lexically_normal().string();
    }
    return true;
}

void DeviceProgram::addSend(std::string target, std::vector<std::string> paths, bool decidesExit) {
    auto send = std::make_shared<Send>();
    send->target = std::move(target);
    send->paths = std::move(paths);
    send->decidesExit = decidesExit;
    send->began = platform::now();
    int bound = platform::settings()->device.findPeerTimeoutMs;
    std::weak_ptr<Send> weak = send;
    send->deadline = platform::RunLoop::main().postDelayed(
        platform::ms(bound),
        [this, weak, bound] {
            auto pending = weak.lock();
            if (!pending || !pending->taskId.empty() || pending->ended) {
                return;
            }
            mReport.say("result", {"", "send", std::string(exitName(DeviceExit::PeerNotFound))},
                        "did not meet " + pending->target + " within " +
                            std::to_string(bound / 1000.0).substr(0, 4) + " s");
            endSend(*pending, DeviceExit::PeerNotFound);
        },
        this);
    mSends.push_back(send);
    mReport.say("waiting", {send->target},
                "looking for " + send->target + " to send " + std::to_string(send->paths.size()) +
                    (send->paths.size() == 1 ? " file" : " files"));
    send->searchGap = kFirstSearchAgain;
    searchAgain(send);
    trySends();
}

void DeviceProgram::searchAgain(const std::shared_ptr<Send>& send) {
    auto at = platform::now() + send->searchGap;
    if (at >= send->began + platform::ms(platform::settings()->device.findPeerTimeoutMs)) {
        send->search = 0;
        return;
    }
    std::weak_ptr<Send> weak = send;
    send->search = platform::RunLoop::main().postDelayed(
        send->searchGap,
        [this, weak] {
            auto pending = weak.lock();
            if (!pending || !pending->taskId.empty() || pending->ended) {
                return;
            }
            // A search that went unanswered (lost, or a peer that answered
            // the last run's a moment ago) is not the end of the send.
            if (mRerave->mReraveStatus() == 1) {
                QzSsdpInterface::instance()->sendRequsetPacket();
            }
            pending->searchGap *= 2;
            searchAgain(pending);
        },
        this);
}

void DeviceProgram::stopWaiting(Send& send) {
    auto& loop = platform::RunLoop::main();
    for (platform::RunLoop::Id* timer : {&send.deadline, &send.search, &send.settle}) {
        if (*timer != 0) {
            loop.cancel(*timer);
            *timer = 0;
        }
    }
}

void DeviceProgram::trySends() {
    std::vector<std::shared_ptr<TpProxyDevice>> devices;
    for (const auto& send : mSends) {
        if (send->ended || !send->taskId.empty()) {
            continue;
        }
        if (devices.empty()) {
            devices = mRerave->getDeviceList();
        }
        // A peer id names one device; a nickname may name several, of which
        // none is chosen for the person.
        std::shared_ptr<TpProxyDevice> chosen;
        std::vector<std::shared_ptr<TpProxyDevice>> named;
        for (const auto& device : devices) {
            if (device->getPeerId() == send->target) {
                chosen = device;
                break;
            }
            if (device->getDeviceName() == send->target) {
                named.push_back(device);
            }
        }
        if (!chosen && named.empty()) {
            continue;
        }
        if (!chosen && named.size() == 1) {
            // Others of the name answer the same search a moment later.
            auto settled = send->began + kSameNameWait;
            if (platform::now() < settled) {
                if (send->settle == 0) {
                    send->settle = platform::RunLoop::main().postDelayed(
                        settled - platform::now(), [this] { trySends(); }, this);
                }
                continue;
            }
            chosen = named.front();
        }
        stopWaiting(*send);
        if (!chosen) {
            std::vector<std::string> fields = {"", "send",
                                               std::string(exitName(DeviceExit::Usage))};
            std::string each;
            for (const auto& device : named) {
                fields.push_back(DeviceReport::field(device->getPeerId()));
                each += (each.empty() ? "" : ", ") + DeviceReport::field(device->getPeerId()) +
                        " at " + DeviceReport::field(device->getIp());
            }
            mReport.say("result", fields,
                        std::to_string(named.size()) + " devices nearby are named " +
                            DeviceReport::field(send->target) + ": " + each +
                            "; name the one to send to by its peer id");
            endSend(*send, DeviceExit::Usage);
            continue;
        }
        auto token = mRerave->sendFiles(send->paths, chosen);
        // A send that fails at once (its device is no longer where it was
        // heard) has its task all the same, whose end says each file's
        // reason.
        send->taskId = mWatch->adoptSend(chosen);
        if (send->taskId.empty()) {
            mReport.say("result", {"", "send", std::string(exitName(DeviceExit::Failed))},
                        "the offer to " + label(*chosen) + " could not be made");
            endSend(*send, DeviceExit::Failed);
        } else if (token) {
            sayOfferedNames(*send);
        }
    }
}

void DeviceProgram::sayOfferedNames(const Send& send) const {
    std::vector<std::string> names = offeredNames(send.paths);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != lastPathComponent(send.paths[i])) {
            mReport.say("offered-as", {send.taskId, send.paths[i], names[i]},
                        "  " + send.paths[i] + " is offered as " + names[i]);
        }
    }
}

void DeviceProgram::endSend(Send& send, DeviceExit outcome) {
    send.ended = true;
    stopWaiting(send);
    // A send that ended before it had a transfer (its peer never met, or
    // no offer made) did not end done either; one with a transfer is
    // counted when the transfer ends.
    if (outcome != DeviceExit::Done && send.taskId.empty()) {
        ++mSendsNotDone;
    }
    if (send.decidesExit) {
        mSendOutcome = outcome;
    } else if (outcome != DeviceExit::Done && !mLineSendOutcome) {
        mLineSendOutcome = outcome;
    }
    checkDone();
}

void DeviceProgram::onEnded(const TransferWatch::Ended& ended) {
    mCutByStop = mCutByStop || ended.outcome == DeviceExit::Interrupted;
    if (ended.outcome != DeviceExit::Done && !ended.taskId.empty()) {
        ++(ended.sending ? mSendsNotDone : mReceivesNotDone);
    }
    for (const auto& send : mSends) {
        if (!ended.taskId.empty() && send->taskId == ended.taskId && !send->ended) {
            endSend(*send, ended.outcome);
            return;
        }
    }
    if (ended.sending) {
        return;
    }
    ++mReceived;
    if (mReceiveOutcome == DeviceExit::Done) {
        mReceiveOutcome = ended.outcome;
    }
    checkDone();
}

void DeviceProgram::checkDone() {
    bool sendAsked = !mOptions.sendTo.empty();
    bool receiveAsked = mOptions.exitAfter > 0;
    if (!sendAsked && !receiveAsked) {
        return;
    }
    if ((sendAsked && !mSendOutcome) || (receiveAsked && mReceived < mOptions.exitAfter)) {
        return;
    }
    // A send line given meanwhile is as much asked for: the run waits for it.
    if (std::any_of(mSends.begin(), mSends.end(),
                    [](const std::shared_ptr<Send>& send) { return !send->ended; })) {
        return;
    }
    finish(outcome());
}

bool DeviceProgram::outstanding() const {
    return (!mOptions.sendTo.empty() && !mSendOutcome) ||
           (mOptions.exitAfter > 0 && mReceived < mOptions.exitAfter) ||
           std::any_of(mSends.begin(), mSends.end(),
                       [](const std::shared_ptr<Send>& send) { return !send->ended; });
}

DeviceExit DeviceProgram::outcome() const {
    // A send line is as much asked for as --send: its failure is the run's.
    DeviceExit code = mSendOutcome.value_or(DeviceExit::Done);
    if (code == DeviceExit::Done) {
        code = mLineSendOutcome.value_or(DeviceExit::Done);
    }
    return code != DeviceExit::Done ? code : mReceiveOutcome;
}

void DeviceProgram::finish(DeviceExit code) {
    if (!mExit) {
        mExit = code;
    }
    platform::RunLoop::main().stop();
}

void DeviceProgram::interrupt() {
    mStopped = true;
    // A transfer the engine began since the watch last looked is under way
    // as well; one that ends short from now on was cut by the stop.
    if (mWatch) {
        mWatch->stopping();
        mWatch->poll();
    }
    // A transfer under way is cut short by the stop, asked for or not; a
    // send asked for by a line and not yet ended (still looking for its
    // peer, or waiting its turn) is as outstanding as the command line's.
    // So is an offer accepted here that the engine has yet to make a
    // transfer of.
    bool acceptedNotBegun =
        mPolicy && mWatch &&
        static_cast<std::size_t>(mPolicy->accepted()) > mWatch->receivesSeen();
    mStopCutAskedFor = outstanding();
    bool underWay = (mWatch && mWatch->underWay() > 0) || acceptedNotBegun;
    finish(mStopCutAskedFor || underWay ? DeviceExit::Interrupted : DeviceExit::Done);
}

// ---- standard input

void DeviceProgram::readInput(short events) {
    // A stopped device takes no more lines: an answer read after the stop
    // would accept an offer the stop is refusing.
    if (mStopped) {
        return;
    }
    char buffer[kInputChunk];
    ssize_t n = (events & POLLNVAL) ? 0 : ::read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        platform::RunLoop::main().unwatch(mInputWatch);
        mInputWatch = 0;
        // Under control the end of input is the end of the device.
        if (mOptions.control) {
            interrupt();
        }
        return;
    }
    mPendingInput.append(buffer, static_cast<std::size_t>(n));
    std::size_t feed;
    while (!mStopped && (feed = mPendingInput.find('\n')) != std::string::npos) {
        std::string line = mPendingInput.substr(0, feed);
        mPendingInput.erase(0, feed + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (mGathering) {
            gatherFile(line);
        } else {
            command(line);
        }
    }
}

void DeviceProgram::command(const std::string& line) {
    auto parts = words(line);
    if (parts.empty()) {
        return;
    }
    const std::string verb = parts[0];
    auto front = QzSsdpInterface::instance();
    // The answer in any letter case: "Y" and "Yes" are as much an answer
    // (ASCII only: a Turkish locale's "I" is no other letter here).
    std::string answer = verb;
    std::transform(answer.begin(), answer.end(), answer.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (answer == "y" || answer == "yes" || answer == "n" || answer == "no") {
        if (!mPolicy->answer(answer[0] == 'y')) {
            mReport.say("error", {"no offer is waiting"}, "no offer is waiting for an answer");
        }
    } else if (verb == "start") {
        mRerave->startDiscover();
    } else if (verb == "stop") {
        mRerave->stopDiscover();
    } else if (verb == "search") {
        front->sendRequsetPacket();
    } else if (verb == "update") {
        front->sendUpdatePacket();
    } else if (verb == "nick") {
        std::string name = line.substr(line.find(verb) + verb.size());
        name.erase(0, name.find_first_not_of(' '));
        std::string fault = name.empty() ? "nick needs a name" : nicknameFault(name);
        if (!fault.empty()) {
            mReport.say("error", {fault}, fault.starts_with("nick") ? fault : "a nickname " + fault);
        } else {
            // As the business card's save: the nearby devices hear the
            // host information, then discovery's update with the new name.
            ks_common::setNickName(name);
            mRerave->sendChangeMyDeviceInfo();
            front->sendUpdatePacket();
        }
    } else if (verb == "table") {
        auto count = std::to_string(front->svr()->getDeviceList().size());
        mReport.say("table", {count}, count + " devices heard by discovery");
    } else if (verb == "requests") {
        // What the device's own requests hold at this moment: the places
        // open and the requests waiting, and of them those strangers caused.
        auto counts = TpRequestGate::shared().counts();
        mReport.say("requests",
                    {std::to_string(counts.open), std::to_string(counts.waiting),
                     std::to_string(counts.openHostInformation),
                     std::to_string(counts.waitingHostInformation),
                     std::to_string(counts.openShareDownloads),
                     std::to_string(counts.waitingShareDownloads)},
                    std::to_string(counts.open) + " requests open (" +
                        std::to_string(counts.openHostInformation) + " for host information, " +
                        std::to_string(counts.openShareDownloads) + " for shared files), " +
                        std::to_string(counts.waiting) + " waiting (" +
                        std::to_string(counts.waitingHostInformation) + " for host information, " +
                        std::to_string(counts.waitingShareDownloads) + " for shared files)");
    } else if (verb == "peer") {
        auto me = mRerave->getMyDevice();
        mReport.say("peer",
                    {DeviceReport::field(me->getPeerId()), DeviceReport::field(me->getIp()),
                     DeviceReport::field(me->getPort()), DeviceReport::field(me->getDeviceName())},
                    "this is " + label(*me) + whereAt(DeviceReport::field(me->getIp())));
    } else if (verb == "devices") {
        listDevices();
    } else if (verb == "send") {
        auto quoted = quotedWords(line);
        if (!quoted) {
            mReport.say("error", {"a quote is not closed"}, "a quote is not closed: " + line);
        } else if (quoted->size() < 2) {
            mReport.say("error", {"send needs a peer and files"}, "usage: send PEER FILE...");
        } else if (quoted->size() == 2) {
            // The names follow, one a line, as they stand.
            mGathering = Gathering{(*quoted)[1], {}};
            mReport.say("files", {(*quoted)[1]},
                        "file names for " + (*quoted)[1] + ", one a line; an empty line ends them");
        } else {
            startSend((*quoted)[1], std::vector<std::string>(quoted->begin() + 2, quoted->end()));
        }
    } else if (verb == "quit") {
        interrupt();
    } else if (verb == "help") {
        mReport.say("help", {},
                    "y | n | send PEER FILE... (quote names with spaces, or give send PEER "
                    "and then one name a line, ended by an empty line) | devices | start | "
                    "stop | search | update | "
                    "nick NAME | table | requests | peer | quit | help");
    } else {
        mReport.say("unknown", {verb}, "unknown command: " + verb + " (try help)");
        // A person asked about an offer is asked again: the offer still
        // waits for a y or an n.
        mPolicy->askAgain();
        return;
    }
    if (mOptions.control) {
        mReport.say("ok", {verb}, "");
    }
}

void DeviceProgram::gatherFile(const std::string& line) {
    if (!line.empty()) {
        mGathering->paths.push_back(line);
        return;
    }
    Gathering done = std::move(*mGathering);
    mGathering.reset();
    if (done.paths.empty()) {
        mReport.say("error", {"send needs a peer and files"}, "usage: send PEER FILE...");
        return;
    }
    startSend(std::move(done.target), std::move(done.paths));
}

void DeviceProgram::startSend(std::string target, std::vector<std::string> paths) {
    std::string error;
    if (!checkFiles(&paths, &error)) {
        mReport.say("error", {error}, error);
    } else {
        addSend(std::move(target), std::move(paths), false);
    }
}

void DeviceProgram::listDevices() const {
    auto devices = mRerave->getDeviceList();
    if (devices.empty()) {
        mReport.say("devices", {"0"}, "no devices nearby");
    }
    for (const auto& device : devices) {
        mReport.say("device", peerFields(*device),
                    "  " + label(*device) + " at " + DeviceReport::field(device->getIp()) + ":" +
                        DeviceReport::field(device->getPort()));
    }
}
