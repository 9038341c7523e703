// A device that accepts every offer, and peers that do not play by the
// rules from other hosts of the network: offers nobody follows with an
// upload, names that would leave the engine's folders, a peer id that is
// not the sender's own, uploads from an address the offer did not come
// from. What they may change is the engine's own folders, nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ks_base64.h"
#include "peer/EngineHarness.h"
#include "peer/PeerFileName.h"
#include "peer/RunDescriptors.h"
#include "peer/TpPeer.h"
#include "peer/e2e/DeviceNetworkTest.h"
#include "peer/e2e/WithoutVptrCheck.h"
#include "peer/http/HttpTestSupport.h"
#include "peer/processor/TpProcessorParser.h"
#include "platform/TextUtil.h"
#include "support/NamespaceSocket.h"
#include "support/NamespaceTcp.h"
#include "support/PacketCapture.h"
#include "support/ScriptedHttpServer.h"
#include "support/SilentPort.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;
using testing_support::NamespaceSocket;
using testing_support::NamespaceTcp;

namespace {

constexpr int kHostileReceiver = 3;
constexpr int kStranger = 4;
constexpr int kOther = 5;
constexpr int kHostilePort = 2146;
constexpr int kHostileTimedOut = 5;

// An offer document as it comes from a peer that says it is `peerId`.
std::string offerRequestOf(const std::string& body, const std::string& peerId) {
    return "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + DeviceLan::address(kHostileReceiver) +
           "\r\nCookie: " + engine_test::remoteCookieHeader(peerId) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// An offer of the files as it comes from a peer that says it is `peerId`.
std::string offerRequest(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                         const std::string& peerId) {
    return offerRequestOf(engine_test::offerDocument(files), peerId);
}

// The upload of a file's bytes under the request path "/" + name.
std::string uploadRequest(const std::string& name, const std::string& bytes,
                          const std::string& peerId) {
    return engine_test::uploadHead(name, bytes.size(), peerId) + bytes;
}

// A host-information request, as a peer at that address sends it.
std::string hostInfoRequest(const std::string& peerId) {
    std::string body = TpProcessorParser::xmlStringFromDeviceRequest(nullptr);
    return "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + DeviceLan::address(kHostileReceiver) +
           "\r\nCookie: " + engine_test::remoteCookieHeader(peerId) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

bool isOk(const std::string& reply) {
    return reply.starts_with("HTTP/1.1 200");
}

std::set<std::string> filesBelow(const std::filesystem::path& root) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.insert(std::filesystem::relative(entry.path(), root).string());
        }
    }
    return files;
}

// A made-up peer's announcement from the address, naming the port where its
// server would be.
std::string aliveText(const std::string& ip, int port, const std::string& peerId) {
    const std::string server = ip + ":" + std::to_string(port);
    const std::string desc = "server_type=kes_trova; ip=" + ip +
                             "; ks_port=" + std::to_string(port) +
                             "; ks_auth=1; peer_id=" + peerId +
                             "; device_name=R2hvc3Q=; os_version=1; sw_version=1;product_id=25;";
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n"
           "LOCATION: http://" +
           server + "/qz_server_info\r\nNTS: alive\r\nST: qzwx_share:1\r\nSERVER-DESC: " + desc +
           "\r\n\r\n";
}

std::string searchText(const std::string& ip) {
    const std::string location = "LOCATION: http://" + ip + ":2146/qz_server_info\r\n";
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
           "ST: qzwx_share:1\r\n" +
           location + "\r\n";
}

// Made-up peers on the stranger's host whose servers take connections and
// never answer, two at each port, announced from there as "madeup0",
// "madeup1", ...
class SilentPeers {
public:
    SilentPeers(const testing_support::NetNamespace& stranger, int count)
        : mCount(count), mAnnouncer(stranger, 2012) {
        for (int i = 0; i < (count + 1) / 2; ++i) {
            mPorts.push_back(std::make_unique<testing_support::SilentPort>(stranger));
        }
    }

    // Where they announce from (and may search from).
    NamespaceSocket& announcer() { return mAnnouncer; }

    // Announces each to the device at the address; true once it has met the
    // last of them.
    bool announceTo(DeviceAgent& device, const std::string& ip) {
        const std::string from = DeviceLan::address(kStranger);
        for (int i = 0; i < mCount; ++i) {
            if (!mAnnouncer.send(ip, 2012,
                                 aliveText(from, mPorts[static_cast<std::size_t>(i / 2)]->port(),
                                           "madeup" + std::to_string(i)))) {
                return false;
            }
        }
        return device.waitForKind("met", "madeup" + std::to_string(mCount - 1)).has_value();
    }

private:
    const int mCount;
    NamespaceSocket mAnnouncer;
    std::vector<std::unique_ptr<testing_support::SilentPort>> mPorts;
};

// How many of the namespace's TCP connections to the address are open now.
std::size_t connectionsTo(const testing_support::NetNamespace& ns, const std::string& ip) {
    std::string out = testing_support::runCommand("ip netns exec " + ns.name() +
                                                  " ss -Htn state established dst " + ip);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// What a device's own requests hold at the moment it is asked ("requests").
struct HeldRequests {
    std::size_t open = 0;
    std::size_t waiting = 0;
    std::size_t hostInfoOpen = 0;
    std::size_t hostInfoWaiting = 0;
    std::size_t sharesOpen = 0;
    std::size_t sharesWaiting = 0;
};

std::optional<HeldRequests> requestsOf(DeviceAgent& device) {
    if (!device.send("requests")) {
        return std::nullopt;
    }
    auto line = device.waitFor(
        [](const DeviceAgent::Line& said) { return said.size() == 7 && said[0] == "requests"; });
    if (!line) {
        return std::nullopt;
    }
    auto number = [&line](std::size_t field) {
        return static_cast<std::size_t>(std::stoul((*line)[field]));
    };
    return HeldRequests{number(1), number(2), number(3), number(4), number(5), number(6)};
}

// The connections the namespace's kernel has taken from the start (the
// passive opens its TCP counts), closed or not, accepted or not.
long passiveOpens(const testing_support::NetNamespace& ns) {
    std::istringstream snmp(
        testing_support::runCommand("ip netns exec " + ns.name() + " cat /proc/net/snmp"));
    std::vector<std::string> names;
    for (std::string line; std::getline(snmp, line);) {
        if (!line.starts_with("Tcp: ")) {
            continue;
        }
        std::istringstream fields(line.substr(5));
        std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                       std::istream_iterator<std::string>()};
        if (names.empty()) {
            names = std::move(words);
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < words.size(); ++i) {
            if (names[i] == "PassiveOpens") {
                return std::stol(words[i]);
            }
        }
    }
    return -1;
}

// A share offer from a peer that says it is `peerId` at `ip`: one file, to be
// fetched from the URL.
std::string shareOfferRequest(const std::string& url, const std::string& peerId,
                              const std::string& ip) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
        "<Command type=\"send_file_req\">\r\n<Request file_num=\"1\" total_size=\"6\" "
        "type=\"2\"> \r\n<file catolog=\"other\" name=\"shared.bin\" url=\"" +
        url + "\" size=\"6\" />\r\n</Request>\r\n</Command>\r\n</Kestrova>";
    return "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + DeviceLan::address(kHostileReceiver) +
           "\r\nCookie: ip=" + ip + "; ks_port=2146; peer_id=" + peerId +
           "; device_name=R2hvc3Q=;\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A datagram from the address, one of the namespace's.
bool sendFrom(const testing_support::NetNamespace& ns, const std::string& source,
              const std::string& ip, int port, const std::string& bytes) {
    bool sent = false;
    ns.runInside([&] {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        sent = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) {
            ::close(fd);
        }
    });
    return sent;
}

class HostilePeerTest : public e2e::DeviceNetworkTest {
protected:
    // How the device's send or receive ended, within the bound.
    static std::string ended(DeviceAgent& device, const std::string& kind,
                             std::chrono::milliseconds bound = 60s) {
        auto result = device.waitFor(
            [&kind](const Line& line) {
                return line.size() > 3 && line[0] == "result" && line[2] == kind;
            },
            bound);
        return result ? (*result)[3] : std::string("nothing");
    }
};

TEST_F(HostilePeerTest, AnAcceptedOfferThatNoUploadFollowsTimesOut) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept", "--exit-after", "1"},
                           {{"peer", {{"taskTimeoutMs", 1000}}}});
    std::string reply =
        NamespaceTcp::exchange(host(kStranger), DeviceLan::address(kHostileReceiver), kHostilePort,
                               offerRequest({{"never.txt", 5}}, DeviceLan::peerId(kStranger)));
    ASSERT_TRUE(isOk(reply)) << reply;
    EXPECT_NE(reply.find("transaction_id="), std::string::npos) << reply;

    EXPECT_EQ(receiver->waitExit(20s), kHostileTimedOut);
    auto result = receiver->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0][2], "receive");
    EXPECT_EQ(result[0][3], "timed-out");
    EXPECT_EQ(linesOf(*receiver, "notice", "ks_app_file_transfer_outtime").size(), 1u);
    EXPECT_EQ(sql(*receiver, "select mName, mStatus, mErrCode from fileInfo;"), "never.txt|2|2\n");
    EXPECT_FALSE(std::filesystem::exists(engineFolder(*receiver) / "Cache" / "Rerave" / "Home" /
                                         "txt" / "never.txt"));
}

TEST_F(HostilePeerTest, StrangersWriteNothingOutsideTheEnginesFoldersNorAnyoneElsesFile) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept"});
    const auto& stranger = host(kStranger);
    const auto& other = host(kOther);
    const std::string to = DeviceLan::address(kHostileReceiver);
    const std::string spoofed = DeviceLan::peerId(2);  // a device that is not there
    // What a file that got out would be called.
    const std::string x = "kestrova-escaped-" + std::to_string(::getpid());
    const auto root = receiver->home().parent_path();
    ASSERT_FALSE(std::filesystem::exists(root / x));
    const auto before = filesBelow(receiver->home());

    // Names with nothing left to name a file are refused whole.
    const std::vector<std::string> unsafe = {"..", ".", "a/..", "/"};
    for (const auto& name : unsafe) {
        std::string reply =
            NamespaceTcp::exchange(stranger, to, kHostilePort, offerRequest({{name, 1}}, spoofed));
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << name << "\n" << reply;
    }
    // The receiver says which name it refused, and why.
    for (const auto& name : unsafe) {
        auto said = receiver->waitFor([&name](const Line& line) {
            return line.size() == 6 && line[0] == "result" && line[4] == name;
        });
        ASSERT_TRUE(said) << name;
        EXPECT_EQ((*said)[3], "refused");
        EXPECT_EQ((*said)[5], "names a folder, not a file") << name;
    }
    // What may not stand in a file name as it is arrives under the name's
    // safe form, and a name with folders under its last component (apart
    // from a file of that name), inside the engine's folders all the same.
    const auto kept = engineFolder(*receiver) / "Cache" / "Rerave" / "Home" / "other";
    struct Marked {
        std::string name;
        std::string uploaded;  // as its sender uploads it: the last component
        std::filesystem::path stored;
    };
    const std::vector<Marked> marked = {
        {"..\\..\\" + x, "..\\..\\" + x, kept / ("..＼..＼" + x)},
        {std::string(300, 'n'), std::string(300, 'n'), kept / std::string(255, 'n')},
        {"../" + x, x, kept / x},
        {"a/../../" + x, x, kept / (x + " (1)")},
        {"/tmp/" + x, x, kept / (x + " (2)")},
    };
    for (const auto& [name, uploaded, stored] : marked) {
        ASSERT_TRUE(isOk(NamespaceTcp::exchange(stranger, to, kHostilePort,
                                                offerRequest({{name, 1}}, spoofed))))
            << name;
        // Uploaded as a sender writes its path: escaped.
        EXPECT_TRUE(isOk(NamespaceTcp::exchange(stranger, to, kHostilePort,
                                                uploadRequest(uploadPath(uploaded).substr(1),
                                                              "m", spoofed))))
            << name;
        EXPECT_TRUE(receiver->waitFor(
            [](const DeviceAgent::Line& line) {
                return line.size() > 3 && line[0] == "result" && line[3] == "done";
            },
            20s));
        EXPECT_EQ(testing_support::runCommand("cat '" + stored.string() + "'"), "m") << name;
    }
    // An offer under another device's peer id is taken...
    ASSERT_TRUE(isOk(
        NamespaceTcp::exchange(stranger, to, kHostilePort, offerRequest({{"a.txt", 5}}, spoofed))));
    // ...but its file may come only from where the offer came from.
    EXPECT_FALSE(isOk(
        NamespaceTcp::exchange(other, to, kHostilePort, uploadRequest("a.txt", "EVIL!", spoofed))));
    // Nor is anything else uploaded from there taken.
    for (const std::string& name : {"../" + x, "..%2F" + x, "%2E%2E%2F" + x, x}) {
        EXPECT_FALSE(isOk(NamespaceTcp::exchange(stranger, to, kHostilePort,
                                                 uploadRequest(name, "EVIL!", spoofed))))
            << name;
    }
    EXPECT_TRUE(isOk(NamespaceTcp::exchange(stranger, to, kHostilePort,
                                            uploadRequest("a.txt", "hello", spoofed))));
    // Each offer refused above ended as a transfer of its own; this one
    // arrived.
    ASSERT_TRUE(receiver->waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 3 && line[0] == "result" && line[3] == "done";
        },
        20s));
    EXPECT_EQ(receiver->linesOf("result").size(), unsafe.size() + marked.size() + 1);
    receiver->closeInput();
    ASSERT_EQ(receiver->waitExit(), 0);

    const auto engine = engineFolder(*receiver);
    const auto received = engine / "Cache" / "Rerave" / "Home" / "txt" / "a.txt";
    EXPECT_EQ(testing_support::runCommand("cat '" + received.string() + "'"), "hello");
    for (const auto& file : filesBelow(receiver->home())) {
        if (before.count(file) != 0) {
            continue;
        }
        // Everything new is the received file or the engine's own: its
        // history database and thumbnails.
        const auto path = receiver->home() / file;
        bool own = path == received || path.parent_path() == engine / "Cache" / "Rerave" / "DB" ||
                   path.parent_path() == engine / "Thumb" ||
                   std::any_of(marked.begin(), marked.end(),
                               [&path](const auto& entry) { return entry.stored == path; });
        EXPECT_TRUE(own) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(root / x));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/tmp") / x));
    EXPECT_EQ(sql(*receiver, "select mName, mStatus from fileInfo order by mName;"),
              "..\\..\\" + x + "|1\na.txt|1\n" + x + "|1\n" + x + " (1)|1\n" + x + " (2)|1\n" +
                  std::string(300, 'n') + "|1\n");
}

// Sizes that add up past the largest number: the device shows that number
// as the offer's and the transfer's total, never a sum wrapped round.
TEST_F(HostilePeerTest, AnOffersTotalStopsAtTheLargestSize) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept", "--exit-after", "1"},
                           {{"peer", {{"taskTimeoutMs", 1000}}}});
    ASSERT_TRUE(receiver->ok());
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const std::string shown = std::to_string(largest);
    NamespaceTcp::exchange(
        host(kStranger), DeviceLan::address(kHostileReceiver), kHostilePort,
        offerRequest({{"a.bin", largest}, {"b.bin", largest}}, DeviceLan::peerId(kStranger)));
    auto offer = receiver->waitFor(
        [](const DeviceAgent::Line& line) { return line.size() == 5 && line[0] == "offer"; });
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)[3], "2");
    EXPECT_EQ((*offer)[4], shown);
    auto task = receiver->waitFor([](const DeviceAgent::Line& line) {
        return line.size() == 6 && line[0] == "task" && line[2] == "receive";
    });
    ASSERT_TRUE(task);
    EXPECT_EQ((*task)[4], "2");
    EXPECT_EQ((*task)[5], shown);
    // Nothing follows the offer: the transfer ends as any such one does.
    EXPECT_EQ(receiver->waitExit(20s), kHostileTimedOut);
}

// What no file can have is said to people in words: a size past the
// largest unit is unknown (not twenty digits and a "B"), and a transfer of
// no files says so rather than "0 of 0 files".
TEST_F(HostilePeerTest, SizesAndCountsNoFileCanHaveAreSaidInWords) {
    DeviceAgent receiver(host(kHostileReceiver), "Receiver", {{"peer", {{"taskTimeoutMs", 1000}}}},
                         {"--accept"}, {}, {}, false);
    ASSERT_TRUE(receiver.ok());
    const struct {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        std::vector<std::string> said;  // the beginnings of lines, in order
    } offers[] = {
        {{{"huge.bin", std::numeric_limits<std::uint64_t>::max()}},
         {"offer from ", "    huge.bin  unknown size", "receiving 1 file (unknown size) from ",
          "timed out: 0 of 1 file received from "}},
        // Nothing is to follow the offer: it is done once it is accepted.
        {{}, {"offer from ", "receiving 0 files (0B) from ", "done: no files received from "}},
    };
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.said.back());
        NamespaceTcp::exchange(host(kStranger), DeviceLan::address(kHostileReceiver), kHostilePort,
                               offerRequest(offer.files, DeviceLan::peerId(kStranger)));
        for (const auto& start : offer.said) {
            auto line = receiver.waitFor(
                [&start](const Line& said) { return !said.empty() && said[0].starts_with(start); },
                20s);
            ASSERT_TRUE(line) << start << " not among:\n" << [&receiver] {
                std::string said;
                for (const auto& told : receiver.history()) {
                    said += (told.empty() ? std::string() : told[0]) + "\n";
                }
                return said;
            }();
            EXPECT_EQ((*line)[0].find("18446744073709551615"), std::string::npos) << (*line)[0];
        }
    }
}

// An offer of no files (a group of its type with no entries) is whole once
// it is accepted: the receiver says it done then and ends with 0, never as
// a sender's stall at the end of its time-out.
TEST_F(HostilePeerTest, AnOfferOfNoFilesIsDoneAtItsAcceptance) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept", "--exit-after", "1"},
                           {{"peer", {{"taskTimeoutMs", 1000}}}});
    ASSERT_TRUE(receiver->ok());
    EXPECT_TRUE(isOk(NamespaceTcp::exchange(host(kStranger), DeviceLan::address(kHostileReceiver),
                                            kHostilePort,
                                            offerRequest({}, DeviceLan::peerId(kStranger)))));
    EXPECT_EQ(receiver->waitExit(20s), 0);
    auto result = receiver->linesOf("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].at(2), "receive");
    EXPECT_EQ(result[0].at(3), "done");
}

// A neighbour's names stand in a person's reading of the device's output: a
// device name met by discovery, the sender's name and peer id of an offer,
// its file names. However they are written, none starts a line of its own,
// so none can pass for the device's own last word.
TEST_F(HostilePeerTest, ANeighboursNamesCannotWriteLinesOfTheDevicesOutput) {
    const std::string forged = "\nleaving with exit status 0: every file arrived";
    // A terminal's erase-line too, which only a name outside a document
    // can carry, and a clear-screen by the second set's CSI.
    const std::string name = "Eve\x1b[2K\u009b2J" + forged;
    const std::string file = "a\u009b2J" + forged + "\r\t.txt";
    const auto& stranger = host(kStranger);
    const std::string to = DeviceLan::address(kHostileReceiver);
    const std::string from = DeviceLan::address(kStranger);
    testing_support::NamespaceSocket discovery(stranger, 2012, true);
    ASSERT_TRUE(discovery.ok());

    // The receiver for people, as a person starts it: it takes the offer,
    // no upload follows, and it ends timed out.
    testing_support::CommandRun run;
    std::thread receiver([&] {
        run = testing_support::runCommandApart(
            // Bounded: a device that never ended would hold the test.
            "ip netns exec " + host(kHostileReceiver).name() + " timeout 60 " +
                DeviceAgent::devicePath() +
                " --home " + (outbox / "receiver").string() + " --interface " +
                DeviceLan::kInterface + " --accept --exit-after 1 --settings " +
                "'{\"peer\": {\"taskTimeoutMs\": 1000}, \"log\": {\"target\": \"none\"}}'",
            outbox / "err");
    });
    // It is ready once discovery announces it.
    bool announced = false;
    while (auto datagram = discovery.receive(20s)) {
        if (datagram->source == to && datagram->bytes.find("NTS: alive") != std::string::npos) {
            announced = true;
            break;
        }
    }
    EXPECT_TRUE(announced);
    const std::string alive =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n"
        "LOCATION: http://" + from + ":2146/qz_server_info\r\nNTS: alive\r\nST: qzwx_share:1\r\n"
        "SERVER-DESC: server_type=kes_trova; ip=" + from + "; ks_port=2146; ks_auth=1; peer_id=" +
        DeviceLan::peerId(kStranger) + "; device_name=" + ks_base64_encode(name) +
        "; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
    EXPECT_TRUE(discovery.send(to, 2012, alive));
    std::string body = engine_test::offerDocument({{file, 5}});
    const std::string cookies = "server_type=kes_trova; peer_id=" + DeviceLan::peerId(kStranger) +
                                "; ip=" + from +
                                "; ks_port=2146; ks_auth=0; product_id=25; device_name=" +
                                ks_base64_encode(name) + "; ";
    std::string reply = NamespaceTcp::exchange(
        stranger, to, kHostilePort,
        "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + to + "\r\nCookie: " + cookies +
            "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(isOk(reply)) << reply;
    receiver.join();

    EXPECT_EQ(run.status, kHostileTimedOut) << run.out << run.err;
    std::vector<std::string> ends;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("leaving with exit status")) {
            ends.push_back(line);
        }
    }
    ASSERT_EQ(ends.size(), 1u) << run.out;
    EXPECT_TRUE(ends[0].starts_with("leaving with exit status 5: ")) << ends[0];
    // Each name is there, escaped, on the line that tells of it.
    for (const char* told :
         {"met      Eve\\x1b[2K\\xc2\\x9b2J\\nleaving with exit status 0: every file arrived",
          "offer from Eve\\x1b[2K\\xc2\\x9b2J\\nleaving with exit status 0",
          "    a\\xc2\\x9b2J\\nleaving with exit status 0: every file arrived\\r\\t.txt"}) {
        EXPECT_NE(run.out.find(told), std::string::npos) << told << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find_first_of("\x1b\x9b"), std::string::npos);
}

// A nickname that is not UTF-8 is no name: discovery names its peer by the
// address it announces instead. Every line that tells of the peer names it
// so, its offer and its transfer too, which carry the same nickname.
TEST_F(HostilePeerTest, APeerWhoseNicknameIsNotUtf8IsNamedTheSameOnEveryLine) {
    const auto& stranger = host(kStranger);
    const std::string to = DeviceLan::address(kHostileReceiver);
    const std::string from = DeviceLan::address(kStranger);
    const std::string peerId = DeviceLan::peerId(kStranger);
    const std::string name = "\xff\xfe bad";
    DeviceAgent receiver(host(kHostileReceiver), "Receiver", nlohmann::json::object(), {"--accept"},
                         {}, {}, false);
    ASSERT_TRUE(receiver.ok());
    const std::string alive =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n"
        "LOCATION: http://" +
        from +
        ":2146/qz_server_info\r\nNTS: alive\r\nST: qzwx_share:1\r\n"
        "SERVER-DESC: server_type=kes_trova; ip=" +
        from + "; ks_port=2146; ks_auth=1; peer_id=" + peerId +
        "; device_name=" + ks_base64_encode(name) +
        "; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
    ASSERT_TRUE(sendFrom(stranger, from, to, 2012, alive));
    ASSERT_TRUE(receiver.waitFor(
        [&](const Line& l) {
            return l.at(0).starts_with("met ") && l.at(0).find(peerId) != std::string::npos;
        },
        20s));
    std::string body = engine_test::offerDocument({{"x.txt", 5}});
    const std::string cookies =
        "server_type=kes_trova; peer_id=" + peerId + "; ip=" + from +
        "; ks_port=2146; ks_auth=0; product_id=25; device_name=" + ks_base64_encode(name) + "; ";
    std::string reply = NamespaceTcp::exchange(
        stranger, to, kHostilePort,
        "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + to + "\r\nCookie: " + cookies +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body);
    EXPECT_TRUE(isOk(reply)) << reply;
    ASSERT_TRUE(
        receiver.waitFor([](const Line& l) { return l.at(0).starts_with("receiving "); }, 20s));
    ASSERT_TRUE(receiver.send("quit"));
    receiver.waitExit(20s);

    const std::string named = from + " (" + peerId + ")";
    int told = 0;
    for (const Line& line : receiver.history()) {
        if (line.at(0).find(peerId) != std::string::npos) {
            ++told;
            EXPECT_NE(line.at(0).find(named), std::string::npos) << line.at(0);
        }
    }
    // Met, offer, receiving, and how it ended.
    EXPECT_GE(told, 3);
}

// A sender that follows the Parts writes a tab or a line end in a name as
// it is, in the offer's attribute, where an XML reader reads each as a
// blank (a CR LF as one), and uploads to the name as it is, escaped. The
// upload is that file when, read so, it names exactly one waiting file: the
// file is kept under the safe form of the name it was uploaded under, which
// the output and the history show.
TEST_F(HostilePeerTest, AnOfferedNameWithARawTabOrLineEndIsTheFileUploadedUnderIt) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    const std::string peerId = DeviceLan::peerId(kStranger);
    const std::string to = DeviceLan::address(kHostileReceiver);
    struct Name {
        std::string offered;  // as the attribute holds it
        std::string path;     // the upload's request path, after its "/"
        std::string name;     // what the device says and records
        std::string stored;
    };
    const Name names[] = {
        {"t\tab.txt", "t%09ab.txt", "t\tab.txt", "t␉ab.txt"},
        {"c\r\nr.txt", "c%0D%0Ar.txt", "c\r\nr.txt", "c␍␊r.txt"},
        {"l\nf.txt", "l%0Af.txt", "l\nf.txt", "l␊f.txt"},
        {"plain.txt", "plain.txt", "plain.txt", "plain.txt"},
    };
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
        "<Command type=\"send_file_req\">\r\n<Request file_num=\"4\" total_size=\"12\" "
        "type=\"0\"> \r\n";
    for (const auto& name : names) {
        body += "<file catolog=\"txt\" name=\"" + name.offered + "\" size=\"3\" />\r\n";
    }
    body += "</Request>\r\n</Command>\r\n</Kestrova>";
    ASSERT_TRUE(isOk(
        NamespaceTcp::exchange(host(kStranger), to, kHostilePort, offerRequestOf(body, peerId))));
    for (const auto& name : names) {
        EXPECT_TRUE(isOk(NamespaceTcp::exchange(host(kStranger), to, kHostilePort,
                                                uploadRequest(name.path, "abc", peerId))))
            << name.path;
    }
    EXPECT_EQ(receiver->waitExit(20s), 0);

    const auto texts = engineFolder(*receiver) / "Cache" / "Rerave" / "Home" / "txt";
    auto files = receiver->linesOf("file");
    ASSERT_EQ(files.size(), std::size(names));
    std::string rows;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Name& name = names[i];
        SCOPED_TRACE(name.path);
        EXPECT_EQ(testing_support::runCommand("cat '" + (texts / name.stored).string() + "'"),
                  "abc");
        EXPECT_EQ(files[i].at(2), platform::lineEscaped(name.name));
        EXPECT_EQ(files[i].at(3), "1");
        EXPECT_EQ(files[i].at(7), (texts / name.stored).string());
        rows += name.name + "|" + (texts / name.stored).string() + "|1\n";
    }
    EXPECT_EQ(sql(*receiver, "select mName, mLocalPath, mStatus from fileInfo order by id;"), rows);
}

// An offer the device cannot read (a raw control character in a name, a
// document cut short) is refused as before, and said once on the device's
// output: from which address and which peer, whatever its nickname holds
// escaped.
TEST_F(HostilePeerTest, AnOfferThatCannotBeReadIsSaidOnceAndRefused) {
    DeviceAgent receiver(host(kHostileReceiver), "Receiver",
                         {{"log", {{"target", "none"}}}}, {"--accept"}, {}, {}, false);
    ASSERT_TRUE(receiver.ok());
    const std::string to = DeviceLan::address(kHostileReceiver);
    const std::string from = DeviceLan::address(kStranger);
    const std::string peerId = DeviceLan::peerId(kStranger);
    const std::string whole = engine_test::offerDocument({{"plain.txt", 3}});
    struct Case {
        std::string nickname;  // none: the cookie names no peer
        std::string body;
        std::string said;
    } cases[] = {
        {"Mal\nlory\x1b[2J", engine_test::offerDocument({{"e\x1b[31mred.txt", 3}}),
         "an offer from Mal\\nlory\\x1b[2J (" + peerId + ") at " + from +
             " could not be read and was refused"},
        {"", whole.substr(0, whole.size() / 2),
         "an offer from " + from + " could not be read and was refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        receiver.skipAll();
        const std::string cookies =
            c.nickname.empty()
                ? std::string("server_type=kes_trova; ks_port=2146; ")
                : "server_type=kes_trova; peer_id=" + peerId + "; ip=" + from +
                      "; ks_port=2146; ks_auth=0; product_id=25; device_name=" +
                      ks_base64_encode(c.nickname) + "; ";
        std::string reply = NamespaceTcp::exchange(
            host(kStranger), to, kHostilePort,
            "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + to + "\r\nCookie: " + cookies +
                "\r\nContent-Length: " + std::to_string(c.body.size()) +
                "\r\nConnection: close\r\n\r\n" + c.body);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
        auto said = receiver.waitFor([](const Line& line) {
            return !line.empty() && line[0].starts_with("an offer from");
        });
        ASSERT_TRUE(said);
        EXPECT_EQ(said->at(0), c.said);
    }
    // Once each, and nothing raw.
    receiver.send("quit");
    receiver.waitExit();
    std::size_t told = 0;
    for (const Line& line : receiver.history()) {
        told += !line.empty() && line[0].starts_with("an offer from") ? 1 : 0;
        for (const std::string& field : line) {
            EXPECT_EQ(field.find('\x1b'), std::string::npos) << field;
        }
    }
    EXPECT_EQ(told, std::size(cases));
}

// An offer whose sender names no device (no peer id, or one no device can
// have) could never become a transfer: the device refuses it, and a device
// that waits for its transfers to end is not left waiting for it.
TEST_F(HostilePeerTest, AnOfferThatNamesNoSenderIsRefused) {
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    std::string reply =
        NamespaceTcp::exchange(host(kStranger), DeviceLan::address(kHostileReceiver), kHostilePort,
                               offerRequest({{"a.txt", 5}}, "no such id!"));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    EXPECT_EQ(receiver->waitExit(20s), std::optional<int>(4));
    auto answer = receiver->linesOf("answer");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].at(1), "refuse");
    EXPECT_EQ(sql(*receiver, "select count(*) from taskInfo;"), "0\n");
}

TEST_F(HostilePeerTest, CommandRequestsWithoutABodyAreRefusedAndLeaveNothingOpen) {
    auto receiver = device(kHostileReceiver, "Receiver", {});
    ASSERT_TRUE(receiver->ok());
    const std::string address = DeviceLan::address(kHostileReceiver);
    std::string info = NamespaceTcp::exchange(host(kStranger), address, kHostilePort,
                                              hostInfoRequest(DeviceLan::peerId(kStranger)));
    ASSERT_TRUE(isOk(info)) << info;
    std::size_t before = openDescriptors(receiver->pid());

    for (int i = 0; i < 300; ++i) {
        std::string reply = NamespaceTcp::exchange(
            host(kStranger), address, kHostilePort,
            "GET /qz_server_info?cmd HTTP/1.1\r\nHost: " + address + "\r\n\r\n", 3s);
        ASSERT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << i << ": " << reply;
    }
    // Nothing of them stays: every connection is closed, every record gone.
    // The device's own background work (its host-information request back
    // to an asker, say) may hold a descriptor or two at any moment; a leak
    // would be one per refused request.
    constexpr std::size_t kBackgroundSlack = 4;
    EXPECT_TRUE(http_test::eventually([&] {
        return openDescriptors(receiver->pid()) <= before + kBackgroundSlack;
    })) << openDescriptors(receiver->pid())
        << " descriptors, " << before << " before";
    info = NamespaceTcp::exchange(host(kOther), address, kHostilePort,
                                  hostInfoRequest(DeviceLan::peerId(kOther)));
    EXPECT_TRUE(isOk(info)) << info;
}

// Opens the connections all at once from inside the namespace, without
// waiting for each to be accepted, and sends the bytes on each that the
// server takes within the bound. The descriptors, connected or not.
std::vector<int> burstOfConnections(const testing_support::NetNamespace& ns, const std::string& ip,
                                    int port, int count, const std::string& bytes,
                                    std::chrono::milliseconds bound) {
    std::vector<int> fds;
    ns.runInside([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                break;
            }
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            fds.push_back(fd);
        }
    });
    std::vector<bool> sent(fds.size(), false);
    auto until = std::chrono::steady_clock::now() + bound;
    std::size_t left = fds.size();
    while (left > 0 && std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> polls;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!sent[i]) {
                polls.push_back({fds[i], POLLOUT, 0});
                which.push_back(i);
            }
        }
        if (::poll(polls.data(), polls.size(), 100) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0) {
                continue;
            }
            std::size_t i = which[k];
            sent[i] = true;
            --left;
            if ((polls[k].revents & POLLOUT) != 0) {
                [[maybe_unused]] ssize_t n =
                    ::send(fds[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
        }
    }
    return fds;
}

// Sockets of the namespace in CLOSE-WAIT: the peer closed, this side never did.
int closeWaitSockets(const testing_support::NetNamespace& ns) {
    std::string out =
        testing_support::runCommand("ip netns exec " + ns.name() + " ss -Htan state close-wait");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

TEST_F(HostilePeerTest, OutOfDescriptorsTheServerShedsConnectionsAndRecovers) {
    // The caps per address are off, so that it is the descriptors that run
    // out: 1,100 command requests whose bodies never come, against a limit
    // of 1,024 open files.
    auto receiver = device(kHostileReceiver, "Receiver", {},
                           {{"http", {{"headWaitsPerAddress", 0}, {"workersPerAddress", 0}}}},
                           e2e::withoutVptrCheck());
    ASSERT_TRUE(receiver->ok());
#ifdef KESTROVA_NO_VPTR_CHECK
    std::ifstream maps("/proc/" + std::to_string(receiver->pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_NE(mapped.find(KESTROVA_NO_VPTR_CHECK), std::string::npos);
#endif
    int status = -1;
    testing_support::runCommand(
        "prlimit --pid " + std::to_string(receiver->pid()) + " --nofile=1024:1024", &status);
    ASSERT_EQ(status, 0);
    const std::string address = DeviceLan::address(kHostileReceiver);
    const std::string head =
        "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + address +
        "\r\nCookie: " + engine_test::remoteCookieHeader(DeviceLan::peerId(kStranger)) +
        "\r\nContent-Length: 1000\r\n\r\n";
    std::vector<int> burst =
        burstOfConnections(host(kStranger), address, kHostilePort, 1100, head, 20s);
    ASSERT_EQ(burst.size(), 1100u);
    // At the limit, some are closed unserved rather than left waiting.
    auto closedByServer = [&] {
        int closed = 0;
        for (int fd : burst) {
            pollfd p{fd, POLLIN, 0};
            char byte = 0;
            if (::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                ++closed;
            }
        }
        return closed;
    };
    EXPECT_TRUE(http_test::eventually([&] { return closedByServer() > 0; }, 20s));
    for (int fd : burst) {
        ::close(fd);
    }
    // Every connection of the burst is closed on the device's side too, and
    // the device serves again. (The bounds are wide: on two busy processors
    // the sanitized device takes a while to let 1,100 workers go.)
    EXPECT_TRUE(
        http_test::eventually([&] { return closeWaitSockets(host(kHostileReceiver)) == 0; }, 60s))
        << closeWaitSockets(host(kHostileReceiver)) << " sockets in CLOSE-WAIT";
    EXPECT_TRUE(http_test::eventually(
        [&] {
            return isOk(NamespaceTcp::exchange(host(kOther), address, kHostilePort,
                                               hostInfoRequest(DeviceLan::peerId(kOther)), 10s));
        },
        60s));
}

// Made-up peers by the dozen whose servers take connections and never
// answer: the device asks each for its host information, and each request
// holds a socket until its time-out. Under a modest descriptor limit the
// device's own requests stay within their bound (host information within
// half of it, one request per peer), so that it still serves a real peer's
// file, sends its own, answers a search, and leaves with its goodbye.
TEST_F(HostilePeerTest, PeersThatNeverAnswerLeaveALimitedDeviceServingAndSending) {
    constexpr int kMadeUp = 80;
    constexpr int kBound = 8;
    const nlohmann::json settings = {{"peer", {{"maxOutgoingRequests", kBound}}}};
    const std::string strangerIp = DeviceLan::address(kStranger);
    const std::string limitedIp = DeviceLan::address(kHostileReceiver);
    SilentPeers madeUp(host(kStranger), kMadeUp);
    ASSERT_TRUE(madeUp.announcer().ok());

    // The limit leaves what a run asks for free, and a little more: far
    // fewer than a socket for every made-up peer would take.
    std::size_t held = 0;
    {
        auto probe =
            device(kHostileReceiver, "Probe", {"--accept"}, settings, e2e::withoutVptrCheck());
        held = openDescriptors(probe->pid());
    }
    const std::string limit =
        std::to_string(held + kServerDescriptorReserve + kBound + kRunDescriptors +
                       kServerLeastDescriptors + 8);
    SCOPED_TRACE("ulimit -n " + limit);
    auto peer = device(kOther, "Peer", {"--accept"});
    DeviceAgent limited(host(kHostileReceiver), "Limited", settings, {"--accept"},
                        e2e::withoutVptrCheck(), {"prlimit", "--nofile=" + limit + ":" + limit});
    ASSERT_TRUE(limited.ok());

    ASSERT_TRUE(madeUp.announceTo(limited, limitedIp));
    // At the peak, with every made-up peer met and waiting to be asked, host
    // information holds half the bound and no more connections than that
    // are open.
    std::optional<HeldRequests> peak;
    ASSERT_TRUE(http_test::eventually([&] {
        peak = requestsOf(limited);
        return peak && peak->hostInfoWaiting >= kMadeUp - kBound;
    }));
    EXPECT_EQ(peak->hostInfoOpen, static_cast<std::size_t>(kBound / 2));
    std::size_t open = 0;
    std::size_t most = 0;
    EXPECT_TRUE(http_test::eventually([&] {
        open = connectionsTo(host(kHostileReceiver), strangerIp);
        most = std::max(most, open);
        return open == static_cast<std::size_t>(kBound / 2);
    })) << open;
    EXPECT_LE(most, static_cast<std::size_t>(kBound / 2));
    const std::string bytes = randomBytes(300 * 1024);
    ASSERT_TRUE(peer->command("send " + DeviceLan::peerId(kHostileReceiver) + " " +
                              outboxFile("from-peer.bin", bytes)));
    EXPECT_EQ(ended(*peer, "send"), "done");
    EXPECT_EQ(ended(limited, "receive"), "done");
    ASSERT_TRUE(limited.command("send " + DeviceLan::peerId(kOther) + " " +
                                outboxFile("to-peer.bin", bytes)));
    EXPECT_EQ(ended(limited, "send"), "done");
    EXPECT_EQ(ended(*peer, "receive"), "done");

    ASSERT_TRUE(madeUp.announcer().send(limitedIp, 2012, searchText(strangerIp)));
    std::optional<NamespaceSocket::Datagram> answer;
    do {
        answer = madeUp.announcer().receive(10s);
    } while (answer && !answer->bytes.starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(answer) << "no answer to the search";

    testing_support::PacketCapture wire(host(kHostileReceiver), 2012);
    ASSERT_TRUE(wire.ok());
    ASSERT_EQ(::kill(limited.pid(), SIGTERM), 0);
    bool goodbye = false;
    while (auto sent = wire.next(10s)) {
        if (sent->payload.find("NTS: byebye\r\n") != std::string::npos) {
            goodbye = true;
            break;
        }
    }
    EXPECT_TRUE(goodbye);
    EXPECT_EQ(limited.waitExit(20s), std::optional<int>(0));
}

// A hundred share offers from made-up peers whose server takes the
// connection and never answers: the downloads nobody here asked for take a
// bounded part of the places, one to the host their addresses name, and
// hold it for as long as their time-out; the device's next send to a real
// peer does not wait for them.
TEST_F(HostilePeerTest, ShareOffersFromMadeUpPeersLeaveTheDevicesOwnSendsAPlace) {
    constexpr std::size_t kOffers = 100;
    // Longer than the test, for the request and for its task: a send that
    // waited for a download's place would not end within it.
    const nlohmann::json settings = {
        {"peer", {{"urlLoaderTimeoutMs", 600000}, {"taskTimeoutMs", 600000}}}};
    auto limited = device(kHostileReceiver, "Limited", {"--accept"}, settings);
    auto peer = device(kOther, "Peer", {"--accept"});
    const auto& stranger = host(kStranger);
    const std::string strangerIp = DeviceLan::address(kStranger);
    const std::string to = DeviceLan::address(kHostileReceiver);
    testing_support::SilentPort silent(stranger);
    for (std::size_t i = 0; i < kOffers; ++i) {
        const std::string url = "http://" + strangerIp + ":" + std::to_string(silent.port()) +
                                "/f" + std::to_string(i) + ".bin";
        ASSERT_TRUE(isOk(NamespaceTcp::exchange(
            stranger, to, kHostilePort,
            shareOfferRequest(url, "sharer" + std::to_string(i), strangerIp))))
            << i;
    }
    // Every download is asked for: one holds the place of the one host, the
    // rest wait for it.
    std::optional<HeldRequests> held;
    EXPECT_TRUE(http_test::eventually([&] {
        held = requestsOf(*limited);
        return held && held->sharesOpen + held->sharesWaiting == kOffers;
    }));
    EXPECT_EQ(held ? held->sharesOpen : 0, 1u);
    std::size_t most = 0;
    EXPECT_TRUE(http_test::eventually([&] {
        std::size_t open = connectionsTo(host(kHostileReceiver), strangerIp);
        most = std::max(most, open);
        return open == 1;
    }));
    EXPECT_LE(most, 1u) << "connections to the shares' host at once";

    ASSERT_TRUE(limited->waitForKind("met", DeviceLan::peerId(kOther), 30s));
    const std::string bytes = randomBytes(64 * 1024);
    ASSERT_TRUE(limited->command("send " + DeviceLan::peerId(kOther) + " " +
                                 outboxFile("to-peer.bin", bytes)));
    EXPECT_EQ(ended(*limited, "send"), "done");
    EXPECT_EQ(ended(*peer, "receive"), "done");
    // The downloads still hold and wait as they did.
    auto after = requestsOf(*limited);
    EXPECT_EQ(after ? after->sharesOpen : 0, 1u);
    EXPECT_EQ(after ? after->sharesWaiting : 0, kOffers - 1);
}

// Made-up peers whose offers were accepted open their uploads and send
// nothing: each holds a worker of the receiver's server until its upload is
// given up. A real peer's offer, which waits for this side's answer, still
// finds a worker at once, and its upload, which arrives in many pieces, one
// that a stranger's gives up: the send ends far sooner than the strangers'
// uploads would.
TEST_F(HostilePeerTest, UploadsStrangersHoldOpenLeaveARealPeersOfferAWorker) {
    constexpr int kWorkers = 4;
    constexpr int kHeld = 2 * kWorkers;
    // The strangers' uploads are given up only long after the test.
    const nlohmann::json settings = {
        {"http", {{"maxThreads", kWorkers}, {"readTimeoutMs", 300000}}},
        {"peer", {{"taskTimeoutMs", 300000}}}};
    auto receiver = device(kHostileReceiver, "Receiver", {"--accept"}, settings);
    auto peer = device(kOther, "Peer", {"--refuse"});
    const auto& stranger = host(kStranger);
    const std::string to = DeviceLan::address(kHostileReceiver);
    std::vector<std::string> uploads;
    for (int i = 0; i < kHeld; ++i) {
        const std::string peerId = "0a00000000" + std::to_string(10 + i);
        const std::string name = "held" + std::to_string(i) + ".bin";
        std::string reply = NamespaceTcp::exchange(stranger, to, kHostilePort,
                                                   offerRequest({{name, 100000}}, peerId));
        ASSERT_TRUE(isOk(reply)) << reply;
        auto at = reply.find("transaction_id=");
        ASSERT_NE(at, std::string::npos) << reply;
        at += std::string_view("transaction_id=").size();
        std::string tid = reply.substr(at, reply.find_first_of("; \r\n\"<&", at) - at);
        uploads.push_back("POST /" + name + " HTTP/1.1\r\nHost: " + to +
                          "\r\nCookie: " + engine_test::remoteCookieHeader(peerId) +
                          "transaction_id=" + tid + "\r\nContent-Length: 100000\r\n\r\n");
    }
    std::vector<std::unique_ptr<NamespaceTcp>> held;
    for (const auto& head : uploads) {
        held.push_back(std::make_unique<NamespaceTcp>(stranger, to, kHostilePort));
        ASSERT_TRUE(held.back()->send(head));
    }
    // The uploads that reached a worker have made their files.
    const auto received = engineFolder(*receiver) / "Cache" / "Rerave" / "Home";
    ASSERT_TRUE(http_test::eventually([&] {
        return std::filesystem::exists(received) &&
               filesBelow(received).size() >= static_cast<std::size_t>(kWorkers - 1);
    }));

    ASSERT_TRUE(peer->waitForKind("met", DeviceLan::peerId(kHostileReceiver), 30s));
    const std::string sent = outboxFile("from-peer.bin", randomBytes(1024 * 1024));
    ASSERT_TRUE(peer->command("send " + DeviceLan::peerId(kHostileReceiver) + " " + sent));
    EXPECT_EQ(ended(*peer, "send", 30s), "done");
    auto task = receiver->waitFor([](const Line& line) {
        return line.size() > 3 && line[0] == "task" && line[2] == "receive" &&
               line[3] == DeviceLan::peerId(kOther);
    });
    ASSERT_TRUE(task);
    auto result = receiver->waitFor([&task](const Line& line) {
        return line.size() > 3 && line[0] == "result" && line[1] == (*task)[1];
    });
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[3], "done");
    EXPECT_TRUE(filesBelow(received).contains("other/from-peer.bin"));
    EXPECT_EQ(sha256(received / "other" / "from-peer.bin"), sha256(sent));
}

// A peer met after a hundred and twenty made-up peers whose servers never
// answer is asked for its host information at the next free place, not
// behind them: between its meeting and its asking, no more made-up peers
// are asked than two rounds of the places host information has (the
// places of the first made-up peers free together, one round maybe just
// before the real peer's request came, and the real peer takes one place
// of the next).
TEST_F(HostilePeerTest, ARealPeerMetAfterSilentOnesIsAskedAtTheNextFreePlace) {
    constexpr int kMadeUp = 120;
    constexpr long kHostInfoPlaces = 8;  // half of peer.maxOutgoingRequests (16)
    // Places free every three seconds, so that the silent peers would reach
    // the real one within the test if it waited behind them.
    const nlohmann::json settings = {{"peer", {{"urlLoaderTimeoutMs", 3000}}}};
    auto limited = device(kHostileReceiver, "Limited", {"--accept"}, settings);
    const auto& stranger = host(kStranger);
    const std::string limitedIp = DeviceLan::address(kHostileReceiver);
    SilentPeers madeUp(stranger, kMadeUp);
    ASSERT_TRUE(madeUp.announceTo(*limited, limitedIp));

    // The real peer answers host information as a device does; it notes how
    // many made-up peers had been asked when it was.
    const auto& real = host(kOther);
    const std::string realIp = DeviceLan::address(kOther);
    auto realPeer = std::make_shared<TpPeer>();
    realPeer->setMPeerId(std::string("realpeer0005"));
    realPeer->setMDeviceName(std::string("Real"));
    realPeer->setMIp(realIp);
    const std::string answer = TpProcessorParser::responseStringForRequestDevice(realPeer);
    std::atomic<long> askedWhenAsked{-1};
    testing_support::ScriptedHttpServer server(
        real, [&](testing_support::ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            long asked = -1;
            askedWhenAsked.compare_exchange_strong(asked, passiveOpens(stranger));
            exchange.respond(200, answer);
        });
    realPeer->setMPort(std::to_string(server.port()));
    NamespaceSocket realAnnouncer(real, 2012);
    ASSERT_TRUE(realAnnouncer.ok());
    const long askedWhenMet = passiveOpens(stranger);
    ASSERT_TRUE(
        realAnnouncer.send(limitedIp, 2012, aliveText(realIp, server.port(), "realpeer0005")));
    ASSERT_TRUE(limited->waitForKind("met", "realpeer0005"));
    ASSERT_TRUE(http_test::eventually([&] { return askedWhenAsked.load() >= 0; }, 60s))
        << passiveOpens(stranger) - askedWhenMet << " made-up peers asked meanwhile";
    EXPECT_LE(askedWhenAsked.load() - askedWhenMet, 2 * kHostInfoPlaces);
}

// Made-up peers that never answer, met before a real peer, hold every
// place for host information; the real peer's request waits in the
// device's own queue. Made-up peers from as many other addresses then fill
// the discovery table past its capacity: the real peer is not given up for
// the time its request waited, and a send to it arrives.
TEST_F(HostilePeerTest, AFloodFromOtherAddressesCannotPushOutAPeerWaitingToBeAsked) {
    constexpr int kCapacity = 32;
    constexpr int kFirst = 40;
    constexpr int kOthers = 40;
    // The silent peers hold their places for longer than the test.
    const nlohmann::json settings = {{"peer", {{"urlLoaderTimeoutMs", 600000}}},
                                     {"discovery", {{"maxPeers", kCapacity}}},
                                     {"device", {{"findPeerTimeoutMs", 10000}}}};
    auto limited = device(kHostileReceiver, "Limited", {"--accept"}, settings);
    const auto& stranger = host(kStranger);
    const std::string strangerIp = DeviceLan::address(kStranger);
    const std::string limitedIp = DeviceLan::address(kHostileReceiver);
    testing_support::SilentPort silent(stranger);
    NamespaceSocket announcer(stranger, 2012);
    ASSERT_TRUE(announcer.ok());
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_TRUE(announcer.send(
            limitedIp, 2012, aliveText(strangerIp, silent.port(), "first" + std::to_string(i))));
    }
    ASSERT_TRUE(limited->waitForKind("met", "first" + std::to_string(kFirst - 1)));

    auto peer = device(kOther, "Peer", {"--accept"});
    const std::string realId = DeviceLan::peerId(kOther);
    ASSERT_TRUE(limited->waitForKind("met", realId, 30s));
    std::optional<HeldRequests> waiting = requestsOf(*limited);
    EXPECT_EQ(waiting ? waiting->hostInfoOpen : 0, 8u) << "the silent peers hold every place";

    std::vector<std::string> addresses;
    for (int i = 0; i < kOthers; ++i) {
        addresses.push_back("10.213.0." + std::to_string(200 + i));
    }
    std::vector<std::string> adds;
    for (const auto& address : addresses) {
        adds.push_back("addr add " + address + "/32 dev " + DeviceLan::kInterface);
    }
    ASSERT_TRUE(stranger.ip(adds));
    for (int i = 0; i < kOthers; ++i) {
        ASSERT_TRUE(sendFrom(stranger, addresses[i], limitedIp, 2012,
                             aliveText(addresses[i], silent.port(), "other" + std::to_string(i))));
    }
    ASSERT_TRUE(limited->waitForKind("met", "other" + std::to_string(kOthers - 1)));
    EXPECT_TRUE(std::none_of(limited->history().begin(), limited->history().end(),
                             [&realId](const Line& line) {
                                 return line.size() > 1 && line[0] == "missed" && line[1] == realId;
                             }))
        << "the real peer was given up";

    ASSERT_TRUE(limited->command("send " + realId + " " +
                                 outboxFile("to-peer.bin", randomBytes(64 * 1024))));
    EXPECT_EQ(ended(*limited, "send"), "done");
    EXPECT_EQ(ended(*peer, "receive"), "done");
}

// Made-up peers from as many addresses whose servers refuse every
// connection are asked in vain; a real peer met after them is being asked
// (its server holds the request) when they announce again, and more
// made-up peers from new addresses then fill the discovery table past its
// capacity: the real peer, heard before their new announcements, is not
// given up while any peer that was asked in vain is kept.
TEST_F(HostilePeerTest, APeerBeingAskedOutlastsPeersAskedInVainThatAnnounceAgain) {
    constexpr int kCapacity = 16;
    constexpr int kFirst = kCapacity - 1;
    constexpr int kLater = kCapacity / 2;
    constexpr int kRefusingPort = 9;  // nothing listens there
    const nlohmann::json settings = {{"peer", {{"urlLoaderTimeoutMs", 600000}}},
                                     {"discovery", {{"maxPeers", kCapacity}}}};
    auto limited = device(kHostileReceiver, "Limited", {"--accept"}, settings);
    const auto& stranger = host(kStranger);
    const std::string limitedIp = DeviceLan::address(kHostileReceiver);
    std::vector<std::string> addresses;
    std::vector<std::string> adds;
    for (int i = 0; i < kFirst + kLater; ++i) {
        addresses.push_back("10.213.0." + std::to_string(150 + i));
        adds.push_back("addr add " + addresses.back() + "/32 dev " + DeviceLan::kInterface);
    }
    ASSERT_TRUE(stranger.ip(adds));
    auto announce = [&](int i) {
        return sendFrom(stranger, addresses[i], limitedIp, 2012,
                        aliveText(addresses[i], kRefusingPort, "madeup" + std::to_string(i)));
    };
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_TRUE(announce(i));
    }
    ASSERT_TRUE(limited->waitForKind("met", "madeup" + std::to_string(kFirst - 1)));

    // The real peer takes the host-information request and answers it only
    // once the test is over.
    const auto& real = host(kOther);
    const std::string realIp = DeviceLan::address(kOther);
    const std::string realId = "realpeer0007";
    std::atomic<bool> asked{false};
    std::atomic<bool> over{false};
    auto realPeer = std::make_shared<TpPeer>();
    realPeer->setMPeerId(realId);
    realPeer->setMDeviceName(std::string("Real"));
    realPeer->setMIp(realIp);
    const std::string answer = TpProcessorParser::responseStringForRequestDevice(realPeer);
    testing_support::ScriptedHttpServer server(
        real, [&](testing_support::ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            asked = true;
            if (exchange.waitUntil([&] { return over.load(); }, 120s)) {
                exchange.respond(200, answer);
            }
        });
    NamespaceSocket realAnnouncer(real, 2012);
    ASSERT_TRUE(realAnnouncer.ok());
    ASSERT_TRUE(realAnnouncer.send(limitedIp, 2012, aliveText(realIp, server.port(), realId)));
    ASSERT_TRUE(limited->waitForKind("met", realId));
    ASSERT_TRUE(http_test::eventually([&] { return asked.load(); }));
    // Every made-up peer was asked and refused; only the real peer's request
    // is open.
    std::optional<HeldRequests> held;
    EXPECT_TRUE(http_test::eventually([&] {
        held = requestsOf(*limited);
        return held && held->hostInfoOpen == 1 && held->hostInfoWaiting == 0;
    }));

    // A peer met is told once: the peers met before announce again unsaid,
    // and the last new one met says that all before it were heard.
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_TRUE(announce(i));
    }
    for (int i = kFirst; i < kFirst + kLater; ++i) {
        ASSERT_TRUE(announce(i));
    }
    ASSERT_TRUE(limited->waitForKind("met", "madeup" + std::to_string(kFirst + kLater - 1)));
    EXPECT_TRUE(std::none_of(limited->history().begin(), limited->history().end(),
                             [&realId](const Line& line) {
                                 return line.size() > 1 && line[0] == "missed" && line[1] == realId;
                             }))
        << "the real peer was given up";
    over = true;
}

// A device killed (no goodbye) while its host information is still to be
// asked stays listed; another device, of another peer id, then takes its
// address and is what answers the request. That answer is not the left
// device's: discovery lists it as it announced itself, and it counts as
// asked in vain, so that it is the first given up once the table is full,
// not kept as a peer that answered while the peers that wait to be asked go.
TEST_F(HostilePeerTest, AnAnswerFromWhoeverTookALeftPeersAddressIsNotThatPeers) {
    constexpr int kCapacity = 4;
    const nlohmann::json settings = {
        {"peer", {{"maxOutgoingRequests", 1}, {"urlLoaderTimeoutMs", 600000}}},
        {"discovery", {{"maxPeers", kCapacity}}}};
    auto limited = device(kHostileReceiver, "Limited", {}, settings);
    const auto& stranger = host(kStranger);
    const std::string strangerIp = DeviceLan::address(kStranger);
    const std::string limitedIp = DeviceLan::address(kHostileReceiver);
    NamespaceSocket announcer(stranger, 2012);
    ASSERT_TRUE(announcer.ok());
    auto holding = std::make_unique<testing_support::SilentPort>(stranger);
    // A made-up peer's request holds the one place host information has.
    ASSERT_TRUE(announcer.send(limitedIp, 2012, aliveText(strangerIp, holding->port(), "holder")));
    ASSERT_TRUE(limited->waitForKind("met", "holder"));
    ASSERT_TRUE(http_test::eventually([&] {
        auto held = requestsOf(*limited);
        return held && held->hostInfoOpen == 1;
    }));

    const std::string leftId = DeviceLan::peerId(kOther);
    const std::string newcomerId = DeviceLan::newcomerPeerId(kOther);
    auto left = device(kOther, "Receiver", {});
    ASSERT_TRUE(limited->waitForKind("met", leftId, 30s));
    ASSERT_EQ(::kill(left->pid(), SIGKILL), 0);
    left->waitExit(20s);
    ASSERT_TRUE(lan->newcomerAt(kOther));
    auto newcomer = device(kOther, "Newcomer", {});
    ASSERT_TRUE(limited->waitForKind("met", newcomerId, 30s));
    std::optional<HeldRequests> held = requestsOf(*limited);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->hostInfoWaiting, 2u) << "the left peer's and the newcomer's requests wait";
    // The place is free again: the newcomer answers both requests.
    holding.reset();
    ASSERT_TRUE(http_test::eventually([&] {
        held = requestsOf(*limited);
        return held && held->open == 0 && held->waiting == 0;
    }));
    ASSERT_TRUE(limited->command("devices"));
    auto listed = limited->waitFor(
        [&](const Line& l) { return l.size() > 4 && l[0] == "device" && l[1] == leftId; });
    ASSERT_TRUE(listed) << "the left peer is still listed";
    EXPECT_EQ(listed->at(4), "Receiver");

    // Made-up peers waiting to be asked fill the table past its capacity.
    testing_support::SilentPort silent(stranger);
    for (int i = 0; i < kCapacity; ++i) {
        ASSERT_TRUE(announcer.send(
            limitedIp, 2012, aliveText(strangerIp, silent.port(), "waiting" + std::to_string(i))));
    }
    ASSERT_TRUE(limited->waitForKind("met", "waiting" + std::to_string(kCapacity - 1)));
    EXPECT_TRUE(limited->waitForKind("missed", leftId, 20s)) << "the left peer was kept";
    EXPECT_TRUE(std::none_of(limited->history().begin(), limited->history().end(),
                             [&newcomerId](const Line& line) {
                                 return line.size() > 1 && line[0] == "missed" &&
                                        line[1] == newcomerId;
                             }))
        << "the newcomer, which answered, was given up";
}

}  // namespace
