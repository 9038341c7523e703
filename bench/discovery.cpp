// Discovery speeds: how soon one device meets another that starts, how soon
// a search is answered, both between devices in network namespaces (needs
// root), and how many datagrams a second the receiver reads. Also a device's
// resident memory through floods of alive texts from made-up peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ks_base64.h"
#include "peer/ssdp/QzSsdpServer.h"
#include "platform/Settings.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/NamespaceSocket.h"
#include "support/NamespaceTcp.h"
#include "support/PacedUploader.h"
#include "support/SilentPort.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;
using testing_support::NamespaceSocket;

namespace {

std::string aliveText(const std::string& ip, const std::string& peerId) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n"
           "LOCATION: http://" +
           ip +
           ":2146/qz_server_info\r\nNTS: alive\r\nST: qzwx_share:1\r\nSERVER-DESC: "
           "server_type=kes_trova; ip=" +
           ip + "; ks_port=2146; ks_auth=1; peer_id=" + peerId +
           "; device_name=" + ks_base64_encode("Bench device") +
           "; os_version=6.1.0; sw_version=1.0;product_id=25;\r\n\r\n";
}

std::string searchText(const std::string& ip) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
           "ST: qzwx_share:1\r\nLOCATION: http://" +
           ip + ":2146/qz_server_info\r\n\r\n";
}

// Two devices (A at .2, B at .3) and a searcher at .1, made once.
struct Lan {
    DeviceLan lan;
    std::unique_ptr<DeviceAgent> a, b;
    std::unique_ptr<NamespaceSocket> searcher;
    bool ok = false;

    Lan() {
        if (!testing_support::NetNamespace::available() || !lan.ok()) {
            return;
        }
        const auto* s = lan.addHost(1);
        const auto* nsA = lan.addHost(2);
        const auto* nsB = lan.addHost(3);
        if (s == nullptr || nsA == nullptr || nsB == nullptr) {
            return;
        }
        nlohmann::json fast = {{"discovery", {{"searchRepliesPerSecond", 100000}}}};
        a = std::make_unique<DeviceAgent>(*nsA, "A", fast);
        b = std::make_unique<DeviceAgent>(*nsB, "B", fast);
        searcher = std::make_unique<NamespaceSocket>(*s, 2012);
        // A discovers too: each round stops it first, and only a device
        // that discovers says goodbye when it stops.
        ok = a->ok() && b->ok() && searcher->ok() && b->command("start") && a->command("start");
    }
};

Lan& lan() {
    static Lan made;
    return made;
}

void StartToMet(benchmark::State& state) {
    Lan& l = lan();
    if (!l.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    const std::string idA = DeviceLan::peerId(2);
    for (auto _ : state) {
        // B has missed A, so every earlier event of A is behind us.
        if (!l.a->command("stop") || !l.b->waitForKind("missed", idA)) {
            state.SkipWithError("stop not seen");
            return;
        }
        l.b->skipAll();
        auto start = std::chrono::steady_clock::now();
        l.a->send("start");
        bool met = l.b->waitForKind("met", idA).has_value();
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!met || !l.a->waitFor([](const DeviceAgent::Line& line) {
                return line.size() > 1 && line[0] == "ok" && line[1] == "start";
            })) {
            state.SkipWithError("met not seen");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

void SearchToReply(benchmark::State& state) {
    Lan& l = lan();
    if (!l.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    const std::string search = searchText(DeviceLan::address(1));
    for (auto _ : state) {
        // Whatever reached the searcher before is not an answer to this.
        while (l.searcher->receive(0ms)) {
        }
        auto start = std::chrono::steady_clock::now();
        l.searcher->send(DeviceLan::address(3), 2012, search);
        std::optional<NamespaceSocket::Datagram> answer;
        do {
            answer = l.searcher->receive(5s);
        } while (answer && answer->bytes.rfind("HTTP/1.1 200 OK", 0) != 0);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!answer) {
            state.SkipWithError("no reply");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

// The receiver's work for each datagram, without the socket: parse, check,
// table and event. Alive notices of as many peers as the table holds.
void ReceiverParse(benchmark::State& state) {
    auto server = std::make_shared<QzSsdpServer>();
    _COOKIE own{};
    setField(own.ks_ip, "10.213.0.3");
    setField(own.peer_id, "020000000003");
    server->initwithCookie(own);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        texts.push_back(aliveText("10.213.0.9", "02000000" + std::to_string(1000 + i)));
    }
    std::size_t n = 0;
    for (auto _ : state) {
        auto reply = server->handleDatagram(texts[n++ % texts.size()].c_str(), "10.213.0.9");
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A figure of the process's memory in KiB from /proc/PID/status: VmRSS (all
// resident), RssAnon (of it, what the process wrote: heap, stacks).
long statusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

long residentKib(pid_t pid) {
    return statusKib(pid, "VmRSS");
}

// How the made-up peers treat the device's host-information requests.
enum FloodPeers : std::int64_t {
    kRefused = 0,    // nothing listens on port 2146: refused at once
    kQueueFull = 1,  // a listener that takes no connection, its queue full
    kHeld = 2,       // every connection accepted, the request read, never answered
};

// The peers' port 2146 in the flood's namespace for kQueueFull and kHeld.
// For kHeld a thread of its own accepts every connection and reads what
// comes, answering nothing, until the device closes the connection.
class FloodListener {
public:
    FloodListener(const testing_support::NetNamespace& ns, FloodPeers peers) {
        if (peers == kRefused) {
            mOk = true;
            return;
        }
        ns.runInside([&] {
            mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            int on = 1;
            ::setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(2146);
            if (::bind(mListener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
                ::listen(mListener, peers == kHeld ? 4096 : 1) != 0) {
                ::close(mListener);
                mListener = -1;
            }
        });
        mOk = mListener >= 0 && (peers != kHeld || ::pipe2(mStop, O_CLOEXEC) == 0);
        if (mOk && peers == kHeld) {
            mThread = std::thread([this] { hold(); });
        }
    }
    ~FloodListener() {
        if (mThread.joinable()) {
            const char stop = 'x';
            [[maybe_unused]] ssize_t told = ::write(mStop[1], &stop, 1);
            mThread.join();
        }
        for (int fd : {mListener, mStop[0], mStop[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    FloodListener(const FloodListener&) = delete;
    FloodListener& operator=(const FloodListener&) = delete;

    bool ok() const { return mOk; }
    // The connections that the device holds open.
    long open() const { return mOpen.load(); }

private:
    void hold() {
        std::vector<pollfd> fds = {{mStop[0], POLLIN, 0}, {mListener, POLLIN, 0}};
        char sink[4096];
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                break;
            }
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents & POLLIN) {
                for (int fd; (fd = ::accept4(mListener, nullptr, nullptr,
                                             SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                    fds.push_back({fd, POLLIN, 0});
                }
            }
            for (std::size_t i = 2; i < fds.size();) {
                bool closed = false;
                if (fds[i].revents != 0) {
                    ssize_t n = ::read(fds[i].fd, sink, sizeof sink);
                    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (closed) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                } else {
                    fds[i].revents = 0;
                    ++i;
                }
            }
            mOpen = static_cast<long>(fds.size()) - 2;
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            ::close(fds[i].fd);
        }
    }

    int mListener = -1;
    int mStop[2] = {-1, -1};
    bool mOk = false;
    std::thread mThread;
    std::atomic<long> mOpen{0};
};

// Ten floods (BENCH_FLOODS sets how many), each of alive texts from 3,000
// peers never heard before, all from one address. Paced (argument 1: 0),
// they go in batches of 50 that each end with a search whose answer says the
// device handled the batch; in bursts (1), in bursts of 1,000 sent back to
// back, each only then followed by a search (the device's receive queue drops
// what it cannot hold, and what it reads comes to its main thread all at
// once). The host-information requests they start are refused there
// (argument 0: kRefused), never accepted (kQueueFull: each request waits for
// its time-out or until its record is given up) or accepted and never
// answered (kHeld: the device holds the connection open the same way). After
// each flood, once the device has handled what it heard and the delay after
// which it gives back the memory a flood freed has passed, its resident
// memory is printed: it should stay where the first flood left it, once
// the bounded tables that strangers fill are full. Two of them hold more
// than a flood in bursts meets (500 to 1,000 peers): the peers whose
// host-information request went unanswered (a refused one among them) and
// the departures told. Floods of refused requests in bursts fill them over
// about eight floods, some 0.4 MiB of heap, and the heap in use stays the
// same to the byte from then on. The device does not tell its heap in use:
// run it under heaptrack through KESTROVA_DEVICE_PROGRAM (a script that
// execs it with heaptrack's preload library, the data written raw and
// interpreted afterwards: interpreted as it comes, the device's start
// outlasts the wait for its ready line).
void FloodResidentMemory(benchmark::State& state) {
    constexpr int kPeers = 3000;
    const int floods =
        std::max(1, std::getenv("BENCH_FLOODS") ? std::atoi(std::getenv("BENCH_FLOODS")) : 10);
    const auto peers = static_cast<FloodPeers>(state.range(0));
    const bool bursts = state.range(1) == 1;
    const int batch = bursts ? 1000 : 50;
    DeviceLan lan;
    const auto* nsFlood = lan.ok() ? lan.addHost(1) : nullptr;
    const auto* nsDevice = lan.ok() ? lan.addHost(2) : nullptr;
    if (!testing_support::NetNamespace::available() || nsFlood == nullptr || nsDevice == nullptr) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    FloodListener listener(*nsFlood, peers);
    if (!listener.ok()) {
        state.SkipWithError("no listener in the flood's namespace");
        return;
    }
    DeviceAgent device(*nsDevice, "Flooded", {{"discovery", {{"searchRepliesPerSecond", 100000}}}});
    NamespaceSocket flood(*nsFlood, 2012);
    if (!device.ok() || !flood.ok() || !device.command("start")) {
        state.SkipWithError("the device did not start");
        return;
    }
    const std::string source = DeviceLan::address(1), target = DeviceLan::address(2);
    const std::string search = searchText(source);
    // What the device reports is read as it comes, so that it never waits
    // to write it; the peers it met are counted.
    long met = 0;
    auto drain = [&] {
        device.waitFor(
            [&](const DeviceAgent::Line& line) {
                met += !line.empty() && line[0] == "met";
                return false;
            },
            20ms);
        device.skipAll();
    };
    const auto settle =
        std::chrono::milliseconds(platform::Settings{}.discovery.memoryReleaseDelayMs) + 1s;
    const char* answers[] = {"refused", "never accepted", "accepted, never answered"};
    std::vector<long> kib;
    long before = 0;
    for (auto _ : state) {
        before = residentKib(device.pid());
        std::printf("flood  resident MiB  met  (3,000 new peers each, %s, host information %s)\n",
                    bursts ? "in bursts of 1,000" : "paced", answers[peers]);
        std::printf("%5d  %12.1f  (before)\n", 0, static_cast<double>(before) / 1024.0);
        for (int n = 1; n <= floods; ++n) {
            met = 0;
            for (int first = 0; first < kPeers; first += batch) {
                for (int i = first; i < first + batch && i < kPeers; ++i) {
                    char id[24];
                    std::snprintf(id, sizeof id, "%02x%010x", n, i);
                    flood.send(target, 2012, aliveText(source, id));
                }
                // A search answered means the batch before it was handled;
                // one lost on a busy machine is sent again.
                std::optional<NamespaceSocket::Datagram> answer;
                for (int tries = 0; tries < 10 && !answer; ++tries) {
                    flood.send(target, 2012, search);
                    do {
                        answer = flood.receive(2s);
                    } while (answer && answer->bytes.rfind("HTTP/1.1 200 OK", 0) != 0);
                    drain();
                }
                if (!answer) {
                    state.SkipWithError("a search went unanswered");
                    return;
                }
            }
            // A command is answered after the events posted before it.
            if (!device.command("table")) {
                state.SkipWithError("the device stopped answering");
                return;
            }
            // The flood is over: its memory is given back once the device's
            // delay for that has passed.
            for (auto settled = std::chrono::steady_clock::now() + settle;
                 std::chrono::steady_clock::now() < settled;) {
                drain();
            }
            kib.push_back(residentKib(device.pid()));
            std::printf("%5d  %12.1f  %4ld  (%.1f anonymous)", n,
                        static_cast<double>(kib.back()) / 1024.0, met,
                        static_cast<double>(statusKib(device.pid(), "RssAnon")) / 1024.0);
            if (peers == kHeld) {
                std::printf("  (%ld connections held open)", listener.open());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    if (!kib.empty()) {
        state.counters["rss_first_MiB"] = static_cast<double>(kib.front()) / 1024.0;
        state.counters["rss_last_MiB"] = static_cast<double>(kib.back()) / 1024.0;
    }
    // Growth is measured from the second flood on: one flood has none to
    // show, and its counter is left out rather than read as flat.
    if (kib.size() > 1) {
        long highest = *std::max_element(kib.begin() + 1, kib.end());
        state.counters["rss_growth_after_first_MiB"] =
            static_cast<double>(highest - kib.front()) / 1024.0;
    } else if (!kib.empty()) {
        std::printf("one flood: no growth after the first to measure\n");
    }
}

// A send of 64 KiB to a real peer, beside strangers met first: nobody else
// (argument 0), 300 made-up peers whose servers take the connection and never
// answer (1), 100 share offers, each from a made-up peer of its own, whose
// server never answers (2), or, at the receiving peer, 200 uploads from 20
// made-up peers at as many addresses whose offers it accepted, each coming
// at 2 KB/s (above the least rate) for longer than the run, which take every
// place the peer's server gives uploads (3; a send alone is timed first,
// beside it). Timed from the send asked of a device that has met its peer
// and the strangers to its report that the send is done; each send is
// printed, and the reported time is their mean. The strangers hold what they
// took for the whole run: the default time-outs are longer.
void SendAmongStrangers(benchmark::State& state) {
    enum Strangers { kNobody = 0, kSilentPeers = 1, kShareOffers = 2, kSlowUploads = 3 };
    const auto strangers = static_cast<Strangers>(state.range(0));
    DeviceLan lan;
    const auto* nsStranger = lan.ok() ? lan.addHost(1) : nullptr;
    const auto* nsSender = lan.ok() ? lan.addHost(2) : nullptr;
    const auto* nsPeer = lan.ok() ? lan.addHost(3) : nullptr;
    if (!testing_support::NetNamespace::available() || nsStranger == nullptr ||
        nsSender == nullptr || nsPeer == nullptr) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    const std::string strangerIp = DeviceLan::address(1);
    const std::string senderIp = DeviceLan::address(2);
    const std::string peerIp = DeviceLan::address(3);
    // What the strangers' servers take and never answer: one port for all.
    testing_support::SilentPort silent(*nsStranger, 4096);
    const nlohmann::json quiet = {{"log", {{"target", "none"}}}};
    DeviceAgent sender(*nsSender, "Sender", quiet, {"--accept"});
    DeviceAgent peer(*nsPeer, "Peer", quiet, {"--accept"});
    const std::string peerId = DeviceLan::peerId(3);
    if (!sender.ok() || !peer.ok() || !sender.waitForKind("met", peerId, 30s)) {
        state.SkipWithError("the devices did not meet");
        return;
    }
    if (strangers == kSilentPeers) {
        NamespaceSocket announcer(*nsStranger, 2012);
        auto idOf = [](int i) {
            char id[16];
            std::snprintf(id, sizeof id, "0a%010d", i);
            return std::string(id);
        };
        const std::string port = std::to_string(silent.port());
        std::set<std::string> met;
        // A burst of datagrams may lose some at the device's socket: those
        // not met are sent again, in batches.
        for (int round = 0; round < 10 && met.size() < 300; ++round) {
            int sent = 0;
            for (int i = 0; i < 300; ++i) {
                if (met.count(idOf(i)) != 0) {
                    continue;
                }
                std::string text = aliveText(strangerIp, idOf(i));
                for (std::size_t at; (at = text.find("2146")) != std::string::npos;) {
                    text.replace(at, 4, port);
                }
                announcer.send(senderIp, 2012, text);
                if (++sent % 50 == 0) {
                    std::this_thread::sleep_for(20ms);
                }
            }
            sender.waitFor(
                [&met](const DeviceAgent::Line& line) {
                    if (line.size() > 1 && line[0] == "met" && line[1].rfind("0a", 0) == 0) {
                        met.insert(line[1]);
                    }
                    return false;
                },
                2s);
        }
        if (met.size() < 300) {
            state.SkipWithError("the made-up peers were not met");
            return;
        }
    } else if (strangers == kShareOffers) {
        for (int i = 0; i < 100; ++i) {
            const std::string id = "0b" + std::to_string(1000000000 + i);
            const std::string url = "http://" + strangerIp + ":" + std::to_string(silent.port()) +
                                    "/f" + std::to_string(i) + ".bin";
            std::string body =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
                "<Command type=\"send_file_req\">\r\n<Request file_num=\"1\" total_size=\"6\" "
                "type=\"2\"> \r\n<file catolog=\"other\" name=\"shared.bin\" url=\"" +
                url + "\" size=\"6\" />\r\n</Request>\r\n</Command>\r\n</Kestrova>";
            std::string request =
                "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + senderIp +
                "\r\nCookie: ip=" + strangerIp + "; ks_port=2146; peer_id=" + id +
                "; device_name=R2hvc3Q=;\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            if (testing_support::NamespaceTcp::exchange(*nsStranger, senderIp, 2146, request)
                    .rfind("HTTP/1.1 200", 0) != 0) {
                state.SkipWithError("a share offer was not accepted");
                return;
            }
        }
    }
    testing_support::TempDir outbox;
    const std::string file = (outbox / "send.bin").string();
    std::ofstream(file, std::ios::binary) << std::string(64 * 1024, 'k');
    // The send, timed; false when it did not end done. The peer's lines are
    // read meanwhile, so that it never waits to write them.
    auto timedSend = [&](double* seconds) {
        sender.skipAll();
        auto start = std::chrono::steady_clock::now();
        sender.send("send " + peerId + " " + file);
        std::optional<DeviceAgent::Line> done;
        while (!done && std::chrono::steady_clock::now() - start < 120s) {
            done = sender.waitFor(
                [](const DeviceAgent::Line& line) {
                    return line.size() > 3 && line[0] == "result" && line[2] == "send";
                },
                50ms);
            peer.waitFor([](const DeviceAgent::Line&) { return false; }, 1ms);
            peer.skipAll();
        }
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return done && (*done)[3] == "done";
    };
    std::vector<std::unique_ptr<testing_support::PacedUploader>> uploaders;
    if (strangers == kSlowUploads) {
        double alone = 0;
        if (!timedSend(&alone)) {
            state.SkipWithError("the send alone did not end done");
            return;
        }
        std::printf("send alone: %.3f s\n", alone);
        std::vector<std::string> adds;
        for (int i = 0; i < 20; ++i) {
            adds.push_back("addr add 10.213.0." + std::to_string(100 + i) + "/32 dev " +
                           DeviceLan::kInterface);
        }
        if (!nsStranger->ip(adds)) {
            state.SkipWithError("the strangers' addresses could not be added");
            return;
        }
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (int i = 0; i < 10; ++i) {
            files.emplace_back("dripping" + std::to_string(i) + ".bin", 64ull << 20);
        }
        for (int i = 0; i < 20; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "0c%010d", i);
            uploaders.push_back(std::make_unique<testing_support::PacedUploader>(
                *nsStranger, "10.213.0." + std::to_string(100 + i), id, peerIp));
            if (!uploaders.back()->offerAndUpload(files, 2048)) {
                state.SkipWithError("a stranger's offer was not accepted");
                return;
            }
        }
        // Every place is theirs once the peer has seen 75 of their uploads
        // under way.
        std::set<std::string> underWay;
        auto until = std::chrono::steady_clock::now() + 60s;
        while (underWay.size() < 75 && std::chrono::steady_clock::now() < until) {
            peer.waitFor(
                [&underWay](const DeviceAgent::Line& line) {
                    if (line.size() > 3 && line[0] == "progress" && line[3] != "0") {
                        underWay.insert(line[1] + "/" + line[2]);
                    }
                    return false;
                },
                100ms);
            peer.skipAll();
        }
        std::printf("before the sends: %zu strangers' uploads under way at the peer\n",
                    underWay.size());
    }
    // What the strangers hold as the sends begin (a device program without
    // the line answers it "unknown").
    sender.send("requests");
    auto held = sender.waitFor(
        [](const DeviceAgent::Line& line) {
            return !line.empty() && (line[0] == "requests" || line[0] == "unknown");
        },
        10s);
    if (held && held->size() == 7) {
        const auto& line = *held;
        std::printf(
            "before the sends: %s requests open, %s waiting (host information %s open, "
            "%s waiting; shared files %s open, %s waiting)\n",
            line[1].c_str(), line[2].c_str(), line[3].c_str(), line[4].c_str(), line[5].c_str(),
            line[6].c_str());
    }
    const char* names[] = {"nobody else", "300 made-up peers that never answer",
                           "100 share offers whose server never answers",
                           "200 uploads at 2 KB/s from 20 addresses to the peer"};
    int n = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!timedSend(&seconds)) {
            state.SkipWithError("the send did not end done");
            return;
        }
        std::printf("send %d beside %s: %.3f s\n", ++n, names[strangers], seconds);
        std::fflush(stdout);
        state.SetIterationTime(seconds);
    }
}

}  // namespace

BENCHMARK(SendAmongStrangers)
    ->ArgName("strangers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FloodResidentMemory)
    ->ArgNames({"peers", "bursts"})
    ->Args({kRefused, 0})
    ->Args({kQueueFull, 0})
    ->Args({kRefused, 1})
    ->Args({kHeld, 0})
    ->Args({kHeld, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(StartToMet)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SearchToReply)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ReceiverParse)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
