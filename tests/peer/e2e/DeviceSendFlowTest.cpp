// How sends go when more than one is under way, when a file changes under
// them, and when one side leaves: device programs on hosts of a test
// network, the sender's link slowed where a send must last, and the
// receiver's stall time shortened where a send must outlast it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "peer/e2e/DeviceNetworkTest.h"
#include "support/NamespaceSocket.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

constexpr int kFlowSender = 2;
constexpr int kFlowReceiver = 3;
constexpr int kFlowThird = 4;

constexpr int kFlowDone = 0;
constexpr int kFlowFailed = 1;
constexpr int kFlowRefused = 4;
constexpr int kFlowStopped = 7;

constexpr const char* kFlowReject = "ks_app_file_transfer_reject";

// Slows everything the host sends to about Wi-Fi's pace or below.
bool slowLink(const testing_support::NetNamespace& ns, const std::string& rate) {
    return ns.exec("tc qdisc add dev eth0 root tbf rate " + rate + " burst 32kb latency 100ms");
}

bool isProgressOf(const DeviceAgent::Line& line, const std::string& name) {
    return line.size() > 3 && line[0] == "progress" && line[2] == name && line[3] != "0";
}

// Discovery's goodbye for the peer id, as the device at the address says it.
std::string goodbyeText(const std::string& ip, const std::string& peerId) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nLOCATION: http://" + ip +
           ":2146/qz_server_info\r\nNTS: byebye\r\nST: qzwx_share:1\r\nSERVER-DESC: "
           "server_type=kes_trova; ip=" +
           ip + "; ks_port=2146; ks_auth=1; peer_id=" + peerId +
           "; device_name=U2VuZGVy; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
}

class DeviceSendFlowTest : public e2e::DeviceNetworkTest {
protected:
    void giveUpWhileTheReceiverIsStopped(const std::string& senderWmem,
                                         const std::string& receiverRmem);
    // The result lines of the device, waiting until there are `count`.
    static std::vector<Line> results(DeviceAgent& device, std::size_t count,
                                     std::chrono::milliseconds bound) {
        std::vector<Line> found;
        while (found.size() < count) {
            auto line = device.waitForKind("result", "", bound);
            if (!line) {
                break;
            }
            found.push_back(*line);
        }
        return found;
    }
    std::filesystem::path received(const DeviceAgent& device, const std::string& name) const {
        return engineFolder(device) / "Cache" / "Rerave" / "Home" / "other" / name;
    }
    // Asks the device what its own requests hold until the answer says so,
    // within the bound. The fields: open, waiting, and of them those for
    // host information.
    static bool requestsHold(DeviceAgent& device, const std::function<bool(const Line&)>& holds,
                             std::chrono::milliseconds bound = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!device.command("requests")) {
                return false;
            }
            auto line = device.waitForKind("requests", "", 5s);
            if (line && line->size() > 6 && holds(*line)) {
                return true;
            }
        }
        return false;
    }
    // Sends the receiver a goodbye for the peer id from inside the host's
    // namespace: from the address of the device there, which goes on.
    bool goodbyeFrom(int octet, const std::string& peerId) {
        testing_support::NamespaceSocket socket(host(octet), 0);
        return socket.ok() && socket.send(DeviceLan::address(kFlowReceiver), 2012,
                                          goodbyeText(DeviceLan::address(octet), peerId));
    }
};

// The receiver starts its stall time when it accepts: a second send
// accepted while the first still uploads would wait its turn at the
// sender past it, and be timed out there.
TEST_F(DeviceSendFlowTest, ASecondSendToADeviceArrivesWholeWhateverTheFirstsLength) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const nlohmann::json stall = {{"peer", {{"taskTimeoutMs", 1500}}}};
    const auto big = outboxFile("big.bin", randomBytes(8 << 20));  // about 4 s on the link
    const auto small = outboxFile("y.bin", randomBytes(5000, 3));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"}, stall);
    auto sender = device(kFlowSender, "Sender", {});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowReceiver), 20s));
    ASSERT_TRUE(sender->command("send Receiver " + big));
    ASSERT_TRUE(sender->command("send Receiver " + small));

    auto sent = results(*sender, 2, 60s);
    ASSERT_EQ(sent.size(), 2u);
    auto got = results(*receiver, 2, 30s);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& line : sent) {
        EXPECT_EQ(line.at(3), "done") << line.at(1);
    }
    for (const auto& line : got) {
        EXPECT_EQ(line.at(3), "done") << line.at(1);
    }
    EXPECT_EQ(sha256(received(*receiver, "big.bin")), sha256(big));
    EXPECT_EQ(sha256(received(*receiver, "y.bin")), sha256(small));
    EXPECT_EQ(sql(*receiver, "select mName, mStatus from fileInfo order by id;"),
              "big.bin|1\ny.bin|1\n");
}

// Sends to one device are offered one at a time: a person who asks for a
// second while the first goes is told it waits its turn, and told it is
// being sent only once it is offered, after the first has ended.
TEST_F(DeviceSendFlowTest, ASendThatWaitsItsTurnIsSaidToBeSentOnlyOnceOffered) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const auto big = outboxFile("big.bin", randomBytes(4 << 20));  // about 2 s on the link
    const auto small = outboxFile("y.bin", randomBytes(5000, 3));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    DeviceAgent sender(host(kFlowSender), "Sender", nlohmann::json::object(), {}, {}, {}, false);
    ASSERT_TRUE(sender.ok());
    auto said = [&sender](const std::string& start) {
        return sender.waitFor(
            [&start](const Line& line) { return !line.empty() && line[0].starts_with(start); },
            30s);
    };
    ASSERT_TRUE(said("met      Receiver "));
    ASSERT_TRUE(sender.send("send Receiver " + big));
    ASSERT_TRUE(said("sending 1 file (4.0MB) to Receiver "));
    ASSERT_TRUE(sender.send("send Receiver " + small));
    auto waiting = said("waiting to send 1 file (4.8KB) to Receiver ");
    ASSERT_TRUE(waiting);
    EXPECT_TRUE((*waiting)[0].ends_with(
        ": it is offered once the send before it to that device ends"))
        << (*waiting)[0];
    ASSERT_TRUE(said("done: 1 of 1 file sent to Receiver "));
    ASSERT_TRUE(said("done: 1 of 1 file sent to Receiver "));
    // The second is not said to be sent before the first ended (it may go
    // and end between two looks at the engine, told by its end alone), and
    // it arrived.
    auto first = [&sender](const std::string& start) {
        const auto& lines = sender.history();
        return std::find_if(lines.begin(), lines.end(), [&start](const Line& line) {
                   return !line.empty() && line[0].starts_with(start);
               }) -
               lines.begin();
    };
    EXPECT_LT(first("done: 1 of 1 file sent to Receiver "),
              first("sending 1 file (4.8KB) to Receiver "));
    auto got = results(*receiver, 2, 30s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(sha256(received(*receiver, "y.bin")), sha256(small));
    ASSERT_TRUE(sender.send("quit"));
    EXPECT_EQ(sender.waitExit(), kFlowDone);
}

// A run that ends with its --send waits for a send line given while that
// send was under way: it is asked for as much, and arrives.
TEST_F(DeviceSendFlowTest, ASendLineGivenWhileASendRunUploadsArrivesBeforeTheRunEnds) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const auto big = outboxFile("big.bin", randomBytes(8 << 20));  // about 4 s on the link
    const auto small = outboxFile("y.bin", randomBytes(5000, 3));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", big});
    ASSERT_TRUE(sender->waitFor([](const Line& l) { return isProgressOf(l, "big.bin"); }, 30s));
    ASSERT_TRUE(sender->command("send Receiver " + small));
    EXPECT_EQ(sender->waitExit(60s), kFlowDone);
    auto sent = sender->linesOf("result");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& line : sent) {
        EXPECT_EQ(line.at(3), "done") << line.at(1);
    }
    EXPECT_EQ(sha256(received(*receiver, "big.bin")), sha256(big));
    EXPECT_EQ(sha256(received(*receiver, "y.bin")), sha256(small));
}

// A send line's failure is the run's as much as --send's: a run that ends
// by itself with its --send done and a send line refused ends 4.
TEST_F(DeviceSendFlowTest, ASendLineRefusedInASendRunIsTheRunsOutcome) {
    const auto one = outboxFile("one.bin", randomBytes(5000, 1));
    const auto two = outboxFile("two.bin", randomBytes(5000, 2));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto third = device(kFlowThird, "Third", {"--refuse"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", one});
    ASSERT_TRUE(sender->command("send Third " + two));
    EXPECT_EQ(sender->waitExit(60s), kFlowRefused);
    EXPECT_EQ(sha256(received(*receiver, "one.bin")), sha256(one));
    auto exit = sender->linesOf("exit");
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(exit[0].at(2), "refused");
}

// A run whose sends did not all arrive does not leave saying every file
// arrived, whatever its status.
TEST_F(DeviceSendFlowTest, TheExitLineOfARunWhoseSendFailedDoesNotSayEveryFileArrived) {
    auto receiver = device(kFlowReceiver, "Receiver", {"--refuse"});
    auto sender = std::make_unique<DeviceAgent>(
        host(kFlowSender), "Sender", nlohmann::json::object(), std::vector<std::string>{},
        std::vector<std::string>{}, std::vector<std::string>{}, false);
    ASSERT_TRUE(sender->ok());
    ASSERT_TRUE(sender->waitFor([](const Line& l) { return l.at(0).starts_with("met "); }, 20s));
    ASSERT_TRUE(sender->send("send Receiver " + outboxFile("a.txt", "first")));
    ASSERT_TRUE(
        sender->waitFor([](const Line& l) { return l.at(0).starts_with("refused: "); }, 20s));
    ASSERT_TRUE(sender->send("quit"));
    EXPECT_EQ(sender->waitExit(20s), kFlowDone);
    auto exit = sender->waitFor(
        [](const Line& l) { return l.at(0).starts_with("leaving with exit status "); }, 1s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->at(0).find("every file arrived"), std::string::npos) << exit->at(0);
    EXPECT_NE(exit->at(0).find("1 send did not end done"), std::string::npos) << exit->at(0);
}

// The exit line says what happened, not both readings of status 0: a send
// that arrived says every file arrived, a device stopped with nothing under
// way says that. Standard error carries what went wrong, not the routine
// steps (the request's text, the end), which log.trace asks for.
TEST_F(DeviceSendFlowTest, AnOrdinaryRunSaysWhatHappenedAndOnlyThat) {
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    const std::filesystem::path errors = outboxFile("sender.err", "");
    auto people = [&](std::vector<std::string> arguments, const nlohmann::json& settings) {
        auto agent = std::make_unique<DeviceAgent>(
            host(kFlowSender), "Sender", settings, std::move(arguments),
            std::vector<std::string>{},
            std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$@\" 2>" + errors.string()},
            false);
        EXPECT_TRUE(agent->ok());
        return agent;
    };
    auto exitLine = [](DeviceAgent& agent) {
        auto exit = agent.waitFor(
            [](const Line& l) { return l.at(0).starts_with("leaving with exit status "); }, 1s);
        return exit ? exit->at(0) : std::string("(no exit line)");
    };
    auto said = [&] {
        std::ifstream in(errors);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };

    auto sender = people({"--send", "Receiver", outboxFile("a.txt", "first")},
                         nlohmann::json::object());
    EXPECT_EQ(sender->waitExit(60s), kFlowDone);
    EXPECT_EQ(exitLine(*sender), "leaving with exit status 0: every file arrived");
    EXPECT_EQ(said(), "");

    auto idle = people({}, nlohmann::json::object());
    ASSERT_TRUE(idle->send("quit"));
    EXPECT_EQ(idle->waitExit(20s), kFlowDone);
    EXPECT_EQ(exitLine(*idle), "leaving with exit status 0: the device was stopped with nothing "
                               "under way");

    auto traced = people({"--send", "Receiver", outboxFile("b.txt", "second")},
                         nlohmann::json{{"log", {{"trace", true}}}});
    EXPECT_EQ(traced->waitExit(60s), kFlowDone);
    EXPECT_NE(said().find("server_info_req"), std::string::npos) << said();
    EXPECT_NE(said().find("onAppWillTerminate"), std::string::npos) << said();
}

// The offer's whole answer has its time from when the request has its place
// among the device's own requests, not from when the send was asked for.
TEST_F(DeviceSendFlowTest, AnOfferWaitingForAPlaceHasItsWholeTimeFromItsStart) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const auto big = outboxFile("big.bin", randomBytes(8 << 20));  // about 4 s on the link
    const auto small = outboxFile("six.bin", "six b.");
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto third = device(kFlowThird, "Third", {"--accept"});
    // One request of its own at a time: the upload holds the only place.
    auto sender = device(kFlowSender, "Sender", {},
                         {{"peer", {{"maxOutgoingRequests", 1}, {"offerTimeoutMs", 1500}}}});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowReceiver), 20s));
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowThird), 20s));
    ASSERT_TRUE(sender->command("send Receiver " + big));
    ASSERT_TRUE(receiver->waitFor([](const Line& l) { return isProgressOf(l, "big.bin"); }, 20s));
    ASSERT_TRUE(sender->command("send Third " + small));

    auto sent = results(*sender, 2, 60s);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& line : sent) {
        EXPECT_EQ(line.at(3), "done") << line.at(1);
    }
    ASSERT_TRUE(third->waitForKind("result", "", 20s));
    EXPECT_EQ(third->linesOf("offer").size(), 1u);
    EXPECT_EQ(sha256(received(*third, "six.bin")), sha256(small));
}

// The sender checks, before the last bytes go, that the file is the one it
// offered: one that changed is cut short, so that the receiver keeps
// nothing, and each side says why. One gone or cut before its upload
// begins is said with the reason the system gives.
TEST_F(DeviceSendFlowTest, ASourceThatChangesWhileItIsSentArrivesNowhereAndIsSaid) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    enum class Change { Overwritten, Cut, Removed };
    struct Case {
        const char* name;
        Change change;
        bool duringUpload;  // else between the offer and its upload
        const char* reason;
    } cases[] = {
        {"overwritten in place during its upload", Change::Overwritten, true,
         "changed while it was sent"},
        {"cut during its upload", Change::Cut, true, "changed while it was sent"},
        {"cut after the offer", Change::Cut, false, "changed while it was sent"},
        {"removed after the offer", Change::Removed, false, "No such file or directory"},
    };
    const std::string bytes = randomBytes(8 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = outboxFile("source.bin", bytes);
        auto receiver = device(kFlowReceiver, "Receiver",
                               {c.duringUpload ? "--accept" : "--ask", "--exit-after", "1"});
        auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", source});
        if (c.duringUpload) {
            ASSERT_TRUE(receiver->waitFor(
                [](const Line& l) { return isProgressOf(l, "source.bin"); }, 20s));
        } else {
            ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
        }
        switch (c.change) {
            case Change::Overwritten: {
                std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(7 << 20);
                file << std::string(4096, 'x');
                break;
            }
            case Change::Cut:
                std::filesystem::resize_file(source, 6 << 20);
                break;
            case Change::Removed:
                std::filesystem::remove(source);
                break;
        }
        if (!c.duringUpload) {
            ASSERT_TRUE(receiver->command("y"));
        }
        EXPECT_EQ(sender->waitExit(30s), kFlowFailed);
        EXPECT_EQ(receiver->waitExit(30s), kFlowFailed);
        auto sentFile = sender->linesOf("file");
        ASSERT_EQ(sentFile.size(), 1u);
        EXPECT_EQ(sentFile[0].at(9), c.reason);
        auto gotFile = receiver->linesOf("file");
        ASSERT_EQ(gotFile.size(), 1u);
        EXPECT_TRUE(gotFile[0].at(9).starts_with("the upload ended after ")) << gotFile[0].at(9);
        EXPECT_FALSE(std::filesystem::exists(received(*receiver, "source.bin")));
        EXPECT_EQ(sql(*receiver, "select mStatus, mErrCode from fileInfo;"), "2|4\n");
    }
}

// The sender stopped (with its goodbye) or killed while the receiver asks
// about its offer: the question is withdrawn, a late answer says so, and
// nothing is recorded. A goodbye alone withdraws nothing: a device says
// goodbye when it goes to the background and keeps serving.
TEST_F(DeviceSendFlowTest, AnOfferWhoseSenderHasGoneIsWithdrawnAndAGoodbyeAloneWithdrawsNothing) {
    for (int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        auto receiver = device(kFlowReceiver, "Receiver", {"--ask"});
        auto sender =
            device(kFlowSender, "Sender", {"--send", "Receiver", outboxFile("a.txt", "first")});
        ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
        ASSERT_EQ(::kill(sender->pid(), signal), 0);
        sender->waitExit(20s);
        auto withdrawn = receiver->waitForKind("withdrawn", DeviceLan::peerId(kFlowSender), 20s);
        ASSERT_TRUE(withdrawn);
        ASSERT_TRUE(receiver->command("y"));
        auto answer = receiver->linesOf("answer");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].at(1), "late");
        EXPECT_TRUE(receiver->linesOf("task").empty());
        EXPECT_TRUE(receiver->linesOf("result").empty());
        EXPECT_TRUE(linesOf(*receiver, "notice", kFlowReject).empty());
        EXPECT_EQ(sql(*receiver, "select count(*) from taskInfo; select count(*) from fileInfo;"),
                  "0\n0\n");
        receiver->closeInput();
        EXPECT_EQ(receiver->waitExit(), kFlowDone);
    }

    auto receiver = device(kFlowReceiver, "Receiver", {"--ask", "--exit-after", "1"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", outboxFile("b.txt", "2")});
    ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
    ASSERT_TRUE(goodbyeFrom(kFlowSender, DeviceLan::peerId(kFlowSender)));
    ASSERT_TRUE(receiver->waitForKind("missed", DeviceLan::peerId(kFlowSender), 20s));
    ASSERT_TRUE(receiver->command("y"));
    EXPECT_EQ(receiver->linesOf("answer").at(0).at(1), "accept");
    EXPECT_TRUE(receiver->linesOf("withdrawn").empty());
    EXPECT_EQ(sender->waitExit(20s), kFlowDone);
    EXPECT_EQ(receiver->waitExit(20s), kFlowDone);
}

// The goodbye of a sender, from its own address, ends at once the files
// whose upload had not begun, as stopped by the sender; an upload under way
// goes on until it ends or breaks. The receiver's stall time is far beyond
// the bounds waited here.
TEST_F(DeviceSendFlowTest, ASendersGoodbyeEndsTheFilesNotBegunAndLetsTheUploadUnderWayGoOn) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const nlohmann::json patient = {{"peer", {{"taskTimeoutMs", 600000}}}};
    const auto big = outboxFile("big.bin", randomBytes(8 << 20));
    const auto later = outboxFile("later.txt", "not begun");
    struct Case {
        const char* name;
        bool stopSender;  // else a goodbye from its address alone
        const char* bigState;
    } cases[] = {{"stopped", true, "2"}, {"goodbye alone", false, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver =
            device(kFlowReceiver, "Receiver", {"--accept", "--exit-after", "1"}, patient);
        // A send's files go up in the reverse of their order in the offer.
        auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", later, big});
        ASSERT_TRUE(
            receiver->waitFor([](const Line& l) { return isProgressOf(l, "big.bin"); }, 20s));
        if (c.stopSender) {
            ASSERT_EQ(::kill(sender->pid(), SIGINT), 0);
            EXPECT_EQ(sender->waitExit(20s), kFlowStopped);
        } else {
            ASSERT_TRUE(goodbyeFrom(kFlowSender, DeviceLan::peerId(kFlowSender)));
        }
        EXPECT_EQ(receiver->waitExit(30s), kFlowFailed);
        auto files = receiver->linesOf("file");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].at(2), "later.txt");
        EXPECT_EQ(files[0].at(3), "2");
        EXPECT_EQ(files[0].at(9), "stopped by the sender");
        EXPECT_EQ(files[1].at(2), "big.bin");
        EXPECT_EQ(files[1].at(3), c.bigState);
        auto result = receiver->linesOf("result");
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].at(3), "failed");
        if (!c.stopSender) {
            EXPECT_EQ(sha256(received(*receiver, "big.bin")), sha256(big));
        }
    }
}

// The sender's answer wait and its stall time run from when the receiver
// last took bytes: a file the kernel still drains onto a slow link, long
// after the program handed it over, arrives said done on both sides; a
// receiver that stops taking bytes is still given up at the wait.
TEST_F(DeviceSendFlowTest, AFileTheSlowLinkStillDrainsIsDoneOnBothSides) {
    ASSERT_TRUE(host(kFlowSender).exec(
        "tc qdisc add dev eth0 root tbf rate 1mbit burst 32kb latency 400ms"));
    const nlohmann::json shortWait = {
        {"peer", {{"urlLoaderTimeoutMs", 1500}, {"taskTimeoutMs", 2000}}}};
    const auto file = outboxFile("slow.bin", randomBytes(1 << 20));  // about 8 s on the link
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", file}, shortWait);
    EXPECT_EQ(sender->waitExit(90s), kFlowDone);
    EXPECT_EQ(receiver->waitExit(30s), kFlowDone);
    auto sent = sender->linesOf("file");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(3), "1") << sent[0].at(9);
    EXPECT_EQ(sender->linesOf("result").at(0).at(3), "done");
    EXPECT_EQ(sql(*sender, "select mName, mStatus, mErrCode from fileInfo;"), "slow.bin|1|0\n");
    EXPECT_EQ(sha256(received(*receiver, "slow.bin")), sha256(file));
}

TEST_F(DeviceSendFlowTest, AReceiverThatStopsTakingBytesIsGivenUpAtTheAnswerWait) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "16mbit"));
    const nlohmann::json shortWait = {{"peer", {{"urlLoaderTimeoutMs", 5000}}}};
    const auto file = outboxFile("big.bin", randomBytes(32 << 20));  // about 16 s on the link
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", file}, shortWait);
    ASSERT_TRUE(receiver->waitFor([](const Line& l) { return isProgressOf(l, "big.bin"); }, 20s));
    ASSERT_EQ(::kill(receiver->pid(), SIGSTOP), 0);
    // Its buffers fill within moments of the stop; the sender then hears
    // nothing more and gives up at the wait.
    EXPECT_EQ(sender->waitExit(60s), kFlowFailed);
    ::kill(receiver->pid(), SIGCONT);
    auto sent = sender->linesOf("file");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(9), "the receiver did not answer in time");
    EXPECT_EQ(sql(*sender, "select mName, mStatus, mErrCode from fileInfo;"), "big.bin|2|4\n");
}

// A send the sender gives up at its answer wait ends for the receiver too.
// The receiver stops taking bytes while the sender's kernel still holds
// most of the file (the receiver's buffer kept small, the sender's large),
// or once its own kernel has taken all of it (its buffer large) and only the
// program has not read it; once the receiver goes on, the connection is
// found reset, never drained into a file the receiver would say arrived
// while the sender says it failed.
void DeviceSendFlowTest::giveUpWhileTheReceiverIsStopped(const std::string& senderWmem,
                                                         const std::string& receiverRmem) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "1mbit"));
    ASSERT_TRUE(host(kFlowSender).exec("sysctl -q -w net.ipv4.tcp_wmem='" + senderWmem + "'"));
    ASSERT_TRUE(host(kFlowReceiver).exec("sysctl -q -w net.ipv4.tcp_rmem='" + receiverRmem + "'"));
    const nlohmann::json shortWait = {{"peer", {{"urlLoaderTimeoutMs", 3000}}}};
    const auto file = outboxFile("held.bin", randomBytes(1 << 20));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept", "--exit-after", "1"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", file}, shortWait);
    ASSERT_TRUE(receiver->waitFor([](const Line& l) { return isProgressOf(l, "held.bin"); }, 20s));
    ASSERT_EQ(::kill(receiver->pid(), SIGSTOP), 0);
    EXPECT_EQ(sender->waitExit(60s), kFlowFailed);
    ASSERT_EQ(::kill(receiver->pid(), SIGCONT), 0);
    EXPECT_EQ(receiver->waitExit(60s), kFlowFailed);
    auto sent = sender->linesOf("file");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(9), "the receiver did not answer in time");
    EXPECT_EQ(sql(*sender, "select mName, mStatus from fileInfo;"), "held.bin|2\n");
    auto taken = receiver->linesOf("file");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].at(3), "2") << taken[0].at(9);
    EXPECT_EQ(receiver->linesOf("result").at(0).at(3), "failed");
    EXPECT_EQ(sql(*receiver, "select mName, mStatus from fileInfo;"), "held.bin|2\n");
    EXPECT_FALSE(std::filesystem::exists(received(*receiver, "held.bin")));
}

// A receiver that did not run for longer than its stall time (stopped, or
// its machine asleep) fails the file, as its sender does, and says that it
// was its own pause: not a sender's stall, whichever side gave up first at
// its waking (the sender, whose reset waits for it, or its own time-out,
// overdue), and the same pause gives the same words each time.
TEST_F(DeviceSendFlowTest, AReceiverPausedPastItsStallTimeSaysItWasItsOwnPause) {
    ASSERT_TRUE(slowLink(host(kFlowSender), "1mbit"));
    const auto file = outboxFile("paused.bin", randomBytes(1 << 20));
    const std::string said =
        "this device did not run for longer than a transfer may stall (it was stopped, or its "
        "machine slept)";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto receiver = device(kFlowReceiver, "Receiver", {"--accept", "--exit-after", "1"},
                               {{"peer", {{"taskTimeoutMs", 2000}}}});
        // The sender waits longer than the receiver's stall time and its
        // progress timer's period together before it gives up.
        auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", file},
                             {{"peer", {{"urlLoaderTimeoutMs", 5000}}}});
        ASSERT_TRUE(
            receiver->waitFor([](const Line& l) { return isProgressOf(l, "paused.bin"); }, 20s));
        ASSERT_EQ(::kill(receiver->pid(), SIGSTOP), 0);
        EXPECT_EQ(sender->waitExit(60s), kFlowFailed);
        ASSERT_EQ(::kill(receiver->pid(), SIGCONT), 0);
        EXPECT_EQ(receiver->waitExit(60s), kFlowFailed);
        auto taken = receiver->linesOf("file");
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].at(3), "2");
        EXPECT_EQ(taken[0].at(9), said);
        EXPECT_EQ(receiver->linesOf("result").at(0).at(3), "failed");
        EXPECT_FALSE(std::filesystem::exists(received(*receiver, "paused.bin")));
    }
}

TEST_F(DeviceSendFlowTest, ASendGivenUpAtTheAnswerWaitFailsOnBothSidesWhenTheReceiverGoesOn) {
    giveUpWhileTheReceiverIsStopped("4096 4194304 4194304", "4096 32768 32768");
}

TEST_F(DeviceSendFlowTest, ASendGivenUpWhileTheReceiversKernelHeldItAllFailsOnBothSides) {
    giveUpWhileTheReceiverIsStopped("4096 16384 4194304", "4096 4194304 4194304");
}

// A receiver stopped while it asks refuses the offer as the wire says; the
// sender, having heard its goodbye before the answer, says it left.
TEST_F(DeviceSendFlowTest, AReceiverStoppedAtItsPromptIsSaidToHaveLeft) {
    auto receiver = device(kFlowReceiver, "Receiver", {"--ask"});
    auto sender = device(kFlowSender, "Sender", {"--send", "Receiver", outboxFile("a.txt", "x")});
    ASSERT_TRUE(receiver->waitForKind("ask", "", 20s));
    ASSERT_EQ(::kill(receiver->pid(), SIGINT), 0);
    EXPECT_EQ(sender->waitExit(30s), kFlowRefused);
    auto files = sender->linesOf("file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at(9), "the receiver left");
    EXPECT_EQ(sender->linesOf("result").at(0).at(3), "refused");
    receiver->waitExit(20s);
}

// A send that waits for a place among the device's own requests goes only
// where discovery places its peer when the place comes. Here the receiver
// leaves (its goodbye heard) while the offer waits, and another device,
// of another peer id, takes its address: the send fails, said, with the
// run's status 1, and the other device is offered nothing.
TEST_F(DeviceSendFlowTest, ASendWhoseReceiverLeftWhileItWaitedGoesToNoOneWhoTookItsAddress) {
    const nlohmann::json onePlace = {{"peer", {{"maxOutgoingRequests", 1}}},
                                     {"device", {{"findPeerTimeoutMs", 60000}}}};
    auto holder = device(kFlowThird, "Holder", {"--ask"});
    auto sender =
        device(kFlowSender, "Sender",
               {"--send", DeviceLan::peerId(kFlowReceiver), outboxFile("a.bin", "abc")}, onePlace);
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowThird), 20s));
    // The holder's prompt holds the one place.
    ASSERT_TRUE(sender->command("send Holder " + outboxFile("h.txt", "h")));
    ASSERT_TRUE(holder->waitForKind("ask", "", 20s));
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowReceiver), 20s));
    // The offer to the receiver waits (beside the request for its host
    // information).
    ASSERT_TRUE(requestsHold(*sender,
                             [](const Line& l) { return std::stoi(l[2]) - std::stoi(l[4]) == 1; }));
    ASSERT_TRUE(receiver->command("quit"));
    receiver->waitExit(20s);
    ASSERT_TRUE(sender->waitForKind("missed", DeviceLan::peerId(kFlowReceiver), 20s));
    ASSERT_TRUE(lan->newcomerAt(kFlowReceiver));
    auto newcomer = device(kFlowReceiver, "Newcomer", {"--accept"});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::newcomerPeerId(kFlowReceiver), 20s));
    ASSERT_TRUE(holder->command("n"));

    EXPECT_EQ(sender->waitExit(30s), kFlowFailed);
    auto sent = sender->linesOf("file");
    auto file = std::find_if(sent.begin(), sent.end(),
                             [](const Line& l) { return l.size() > 9 && l[2] == "a.bin"; });
    ASSERT_NE(file, sent.end());
    EXPECT_EQ(file->at(9), "the receiver is not nearby");
    // Everything the newcomer said so far is read: no offer among it.
    ASSERT_TRUE(newcomer->command("peer"));
    EXPECT_TRUE(newcomer->linesOf("offer").empty());
    EXPECT_FALSE(std::filesystem::exists(received(*newcomer, "a.bin")));
}

// A receiver that ends without its goodbye stays listed by a running
// sender. Once another device, of another peer id, has taken its address
// and announced itself there, a send to the receiver fails at once, said,
// and the other device is offered nothing: it neither hears of the files
// nor is asked about them.
TEST_F(DeviceSendFlowTest, ASendToAReceiverWhoseAddressAnotherAnnouncedFromOffersNothing) {
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto sender = device(kFlowSender, "Sender", {});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowReceiver), 20s));
    ASSERT_EQ(::kill(receiver->pid(), SIGKILL), 0);
    receiver->waitExit(20s);
    ASSERT_TRUE(lan->newcomerAt(kFlowReceiver));
    auto newcomer = device(kFlowReceiver, "Newcomer", {"--ask"});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::newcomerPeerId(kFlowReceiver), 20s));
    ASSERT_TRUE(sender->command("devices"));
    ASSERT_TRUE(sender->waitFor([](const Line& l) {
        return l.size() > 1 && l[0] == "device" && l[1] == DeviceLan::peerId(kFlowReceiver);
    })) << "the receiver is still listed";

    ASSERT_TRUE(sender->command("send " + DeviceLan::peerId(kFlowReceiver) + " " +
                                outboxFile("a.bin", randomBytes(5000))));
    auto result = sender->waitForKind("result", "", 30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at(3), "failed");
    auto files = sender->linesOf("file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at(9), "the receiver is not nearby");
    // Everything the newcomer said so far is read: no offer, no question.
    ASSERT_TRUE(newcomer->command("peer"));
    EXPECT_TRUE(newcomer->linesOf("offer").empty());
    EXPECT_TRUE(newcomer->linesOf("ask").empty());
    EXPECT_FALSE(std::filesystem::exists(received(*newcomer, "a.bin")));
}

// The case discovery cannot see: another device, of another peer id, has
// taken the address of a receiver that ended without its goodbye, and has
// not announced itself. The offer reaches it; its answer names its own peer
// id, so nothing is uploaded to it and the send fails, saying the peer id
// the answer named and the one sent to.
TEST_F(DeviceSendFlowTest, AnOfferAnsweredByAnotherDeviceAtTheReceiversAddressUploadsNothing) {
    auto receiver = device(kFlowReceiver, "Receiver", {"--accept"});
    auto sender = device(kFlowSender, "Sender", {});
    ASSERT_TRUE(sender->waitForKind("met", DeviceLan::peerId(kFlowReceiver), 20s));
    ASSERT_EQ(::kill(receiver->pid(), SIGKILL), 0);
    receiver->waitExit(20s);
    ASSERT_TRUE(lan->newcomerAt(kFlowReceiver));
    const nlohmann::json quickStall = {{"peer", {{"taskTimeoutMs", 1500}}}};
    auto newcomer = device(kFlowReceiver, "Newcomer", {"--accept", "--no-discover"}, quickStall);
    ASSERT_TRUE(sender->command("devices"));
    ASSERT_TRUE(sender->waitFor([](const Line& l) {
        return l.size() > 1 && l[0] == "device" && l[1] == DeviceLan::peerId(kFlowReceiver);
    })) << "the receiver is still listed";

    ASSERT_TRUE(sender->command("send " + DeviceLan::peerId(kFlowReceiver) + " " +
                                outboxFile("a.bin", randomBytes(5000))));
    auto result = sender->waitForKind("result", "", 30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at(3), "failed");
    auto files = sender->linesOf("file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at(9), "the answer at the receiver's address named peer id " +
                                  DeviceLan::newcomerPeerId(kFlowReceiver) + ", not " +
                                  DeviceLan::peerId(kFlowReceiver));
    // The newcomer, which accepted, waits for uploads that never come.
    auto got = newcomer->waitForKind("result", "", 20s);
    ASSERT_TRUE(got);
    EXPECT_NE(got->at(3), "done");
    EXPECT_FALSE(std::filesystem::exists(received(*newcomer, "a.bin")));
}

}  // namespace
