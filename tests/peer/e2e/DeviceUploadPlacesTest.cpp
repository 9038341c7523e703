// A receiver's server gives uploads a bounded number of places: device
// programs on hosts of a test network, and made-up peers whose offers the
// receiver accepts and whose uploads come slowly. A real send still starts
// within moments beside strangers that hold every place, an upload that
// waits for a place is not taken for the sender's stall, and no upload of
// real senders is cut at the default settings.
#include <filesystem>
#include <string>
#include <vector>

#include "peer/e2e/DeviceNetworkTest.h"
#include "support/PacedUploader.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;
using testing_support::PacedUploader;

namespace {

constexpr int kPlacesReceiver = 3;
constexpr int kPlacesStranger = 4;
constexpr int kPlacesSender = 5;
constexpr int kPlacesOtherStranger = 6;
constexpr int kPlacesOtherSender = 7;

class DeviceUploadPlacesTest : public e2e::DeviceNetworkTest {
protected:
    // How the transfer of the kind with the peer ended on the device.
    static std::string ended(DeviceAgent& device, const std::string& kind,
                             const std::string& peerId, std::chrono::milliseconds bound = 60s) {
        auto task = device.waitFor(
            [&](const Line& line) {
                return line.size() > 3 && line[0] == "task" && line[2] == kind && line[3] == peerId;
            },
            bound);
        if (!task) {
            return "no task";
        }
        auto result = device.waitFor(
            [&task](const Line& line) {
                return line.size() > 3 && line[0] == "result" && line[1] == (*task)[1];
            },
            bound);
        return result ? (*result)[3] : std::string("nothing");
    }
    std::filesystem::path received(const DeviceAgent& device, const std::string& name) const {
        return engineFolder(device) / "Cache" / "Rerave" / "Home" / "other" / name;
    }
    // Files of the bytes to send, named with the prefix: their paths.
    std::vector<std::string> files(const std::string& prefix, int count, std::size_t size) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(outboxFile(prefix + std::to_string(i) + ".bin",
                                       randomBytes(size, static_cast<unsigned>(i + 1))));
        }
        return paths;
    }
    static std::string sendLine(const std::string& peerId, const std::vector<std::string>& paths) {
        std::string line = "send " + peerId;
        for (const auto& path : paths) {
            line += " " + path;
        }
        return line;
    }
    void expectReceived(const DeviceAgent& receiver, const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            auto name = std::filesystem::path(path).filename().string();
            EXPECT_EQ(sha256(received(receiver, name)), sha256(path)) << name;
        }
    }
};

bool isUnderWay(const DeviceAgent::Line& line, const std::string& name) {
    return line.size() > 3 && line[0] == "progress" && line[2] == name && line[3] != "0";
}

// One place for uploads (two workers, one kept for offers): a made-up peer's
// upload holds it for seconds while a real device's send is accepted. The
// real send's upload waits in the receiver's own queue for longer than the
// receiver's stall time: that is not the sender's stall, and its files
// arrive once the place is free, the stranger's upload whole too.
TEST_F(DeviceUploadPlacesTest, AnUploadWaitingInTheReceiversQueueIsNotTheSendersStall) {
    auto receiver = device(kPlacesReceiver, "Receiver", {"--accept"},
                           {{"http", {{"maxThreads", 2}}}, {"peer", {{"taskTimeoutMs", 1500}}}});
    const std::string to = DeviceLan::address(kPlacesReceiver);
    PacedUploader stranger(host(kPlacesStranger), DeviceLan::address(kPlacesStranger),
                           DeviceLan::peerId(kPlacesStranger), to);
    // 12,000 bytes at 2,000 a second: six seconds, four stall times.
    ASSERT_TRUE(stranger.offerAndUpload({{"slow.bin", 12000}}, 2000));
    ASSERT_TRUE(receiver->waitFor(
        [](const DeviceAgent::Line& line) { return isUnderWay(line, "slow.bin"); }, 20s));

    auto sender = device(kPlacesSender, "Sender", {});
    const std::string receiverId = DeviceLan::peerId(kPlacesReceiver);
    ASSERT_TRUE(sender->waitForKind("met", receiverId, 30s));
    // Larger than what arrives with a head: each upload takes a place.
    const auto sent = files("queued", 3, 200 * 1024);
    ASSERT_TRUE(sender->command(sendLine(receiverId, sent)));
    EXPECT_EQ(ended(*sender, "send", receiverId), "done");
    EXPECT_EQ(ended(*receiver, "receive", DeviceLan::peerId(kPlacesSender)), "done");
    expectReceived(*receiver, sent);
    auto replies = stranger.replies(30s);
    ASSERT_TRUE(replies);
    EXPECT_TRUE(replies->at(0).starts_with("HTTP/1.1 200")) << replies->at(0);
}

// Made-up peers at two addresses, whose offers the receiver accepts, upload
// at 2 KB/s (above the least rate) for longer than the test and hold every
// place for uploads. A real device's send of three files waits only until
// an address holding the most places gives one up: it ends done, long
// before any stranger's upload would end.
TEST_F(DeviceUploadPlacesTest, StrangersHoldingEveryPlaceGiveOneUpToARealSend) {
    // Eight workers: six places for uploads.
    auto receiver =
        device(kPlacesReceiver, "Receiver", {"--accept"}, {{"http", {{"maxThreads", 8}}}});
    const std::string to = DeviceLan::address(kPlacesReceiver);
    std::vector<std::pair<std::string, std::uint64_t>> offered;
    for (int i = 0; i < 4; ++i) {
        // 200 KB at 2 KB/s: a hundred seconds.
        offered.emplace_back("dripping" + std::to_string(i) + ".bin", 200000);
    }
    PacedUploader first(host(kPlacesStranger), DeviceLan::address(kPlacesStranger),
                        DeviceLan::peerId(kPlacesStranger), to);
    PacedUploader second(host(kPlacesOtherStranger), DeviceLan::address(kPlacesOtherStranger),
                         DeviceLan::peerId(kPlacesOtherStranger), to);
    ASSERT_TRUE(first.offerAndUpload(offered, 2048));
    ASSERT_TRUE(second.offerAndUpload(offered, 2048));

    auto sender = device(kPlacesSender, "Sender", {});
    const std::string receiverId = DeviceLan::peerId(kPlacesReceiver);
    ASSERT_TRUE(sender->waitForKind("met", receiverId, 30s));
    const auto sent = files("real", 3, 64 * 1024);
    ASSERT_TRUE(sender->command(sendLine(receiverId, sent)));
    EXPECT_EQ(ended(*sender, "send", receiverId), "done");
    EXPECT_EQ(ended(*receiver, "receive", DeviceLan::peerId(kPlacesSender)), "done");
    expectReceived(*receiver, sent);
    // The strangers' uploads are still under way or were cut: none ended
    // whole.
    EXPECT_FALSE(first.replies(0ms));
    EXPECT_FALSE(second.replies(0ms));
}

// At the default settings two real senders of eight files each at once
// leave places to spare: every file of both arrives, none cut.
TEST_F(DeviceUploadPlacesTest, TwoRealSendersAtOnceBothArriveWhole) {
    auto receiver = device(kPlacesReceiver, "Receiver", {"--accept"});
    const std::string receiverId = DeviceLan::peerId(kPlacesReceiver);
    auto one = device(kPlacesSender, "One", {});
    auto other = device(kPlacesOtherSender, "Other", {});
    ASSERT_TRUE(one->waitForKind("met", receiverId, 30s));
    ASSERT_TRUE(other->waitForKind("met", receiverId, 30s));
    const auto fromOne = files("one", 8, 256 * 1024);
    const auto fromOther = files("other", 8, 256 * 1024);
    ASSERT_TRUE(one->send(sendLine(receiverId, fromOne)));
    ASSERT_TRUE(other->send(sendLine(receiverId, fromOther)));
    EXPECT_EQ(ended(*one, "send", receiverId), "done");
    EXPECT_EQ(ended(*other, "send", receiverId), "done");
    EXPECT_EQ(ended(*receiver, "receive", DeviceLan::peerId(kPlacesSender)), "done");
    EXPECT_EQ(ended(*receiver, "receive", DeviceLan::peerId(kPlacesOtherSender)), "done");
    expectReceived(*receiver, fromOne);
    expectReceived(*receiver, fromOther);
}

}  // namespace
