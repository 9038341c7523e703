// The engine sending: a scripted HTTP server on 127.0.0.1 plays the
// receiving peer, answering the offer and each upload as the test says.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "peer/EngineHarness.h"
#include "peer/PeerFileName.h"
#include "peer/PeerNotifications.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpRerave.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpClientProcessor.h"
#include "peer/processor/TpProcessor.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/ssdp/QzSsdpServer.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"

using namespace std::chrono_literals;
using namespace engine_test;
using testing_support::ScriptedHttpServer;

namespace {

constexpr const char* kSendFinishUi = kTransferFinishUpdateUiNotification;
constexpr const char* kSendFinish = kFileTransferFinishNotification;
constexpr const char* kSendOutTime = kFileTransferOutTimeNotification;
constexpr const char* kSendReject = kFileTransferRejectNotification;
constexpr const char* kCommandPath = "/qz_server_info?cmd";

// The receiving peer: answers the offer with offerStatus and each upload
// with the status given for its path (200 by default), reading every body.
struct ScriptedReceiver {
    std::atomic<int> offerStatus{200};
    std::mutex mutex;
    std::map<std::string, std::vector<int>> uploadStatus;  // path to statuses in turn
    std::map<std::string, std::string> bodies;

    int statusFor(const std::string& path) {
        std::scoped_lock lock(mutex);
        auto& statuses = uploadStatus[path];
        if (statuses.empty()) {
            return 200;
        }
        int status = statuses.front();
        if (statuses.size() > 1) {
            statuses.erase(statuses.begin());
        }
        return status;
    }

    ScriptedHttpServer::Script script() {
        return [this](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            const auto& request = exchange.request();
            if (request.target == kCommandPath) {
                exchange.respond(offerStatus, "",
                                 {{"Cookie", "transaction_id=" + std::string(kRemotePeerId) +
                                                 "_1_1; peer_id=" + kRemotePeerId + "; "}});
                return;
            }
            {
                std::scoped_lock lock(mutex);
                bodies[request.target] = request.body;
            }
            exchange.respond(statusFor(request.target), "");
        };
    }
};

// Lets go of whatever still waits in open() on the FIFO when the test has
// not ended within the bound: such a test then fails instead of hanging.
// A writer's open without waiting succeeds only while a reader waits.
class FifoWaiterRelease {
public:
    FifoWaiterRelease(std::string fifo, std::chrono::milliseconds bound)
        : mThread([this, fifo = std::move(fifo), bound] {
              std::unique_lock lock(mMutex);
              if (mEnded.wait_for(lock, bound, [this] { return mDone; })) {
                  return;
              }
              int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                  mReleased = true;
                  ::close(fd);
              }
          }) {}
    ~FifoWaiterRelease() {
        {
            std::scoped_lock lock(mMutex);
            mDone = true;
        }
        mEnded.notify_all();
        mThread.join();
    }
    FifoWaiterRelease(const FifoWaiterRelease&) = delete;
    FifoWaiterRelease& operator=(const FifoWaiterRelease&) = delete;

    bool released() const { return mReleased; }

private:
    std::mutex mMutex;
    std::condition_variable mEnded;
    bool mDone = false;
    std::atomic<bool> mReleased{false};
    std::thread mThread;
};

std::map<std::string, std::string> cookiesOf(const ScriptedHttpServer::Request& request) {
    return HTTPTools::cookieWithString(request.header("Cookie").value_or(""))
        .value_or(HTTPTools::Cookies());
}

class TransferSendTest : public EngineFixture {
protected:
    std::shared_ptr<TpTaskInfo> sendTask() const {
        auto tasks = rerave->getTaskListForDevice(remotePeer(1));
        return tasks && !tasks->empty() ? tasks->front() : nullptr;
    }
    std::string rows() const {
        return sql("select mName, mStatus, mErrCode from fileInfo order by mName;");
    }
    std::vector<std::string> targets(const ScriptedHttpServer& server) const {
        std::vector<std::string> all;
        for (const auto& request : server.requests()) {
            all.push_back(request.target);
        }
        return all;
    }

    // Discovery hears the peer's goodbye: the table lists it no more.
    void leaves(const std::shared_ptr<TpPeer>& who) {
        wifi->miss(who);
        const std::string id = who->getPeerId().value_or("");
        ASSERT_TRUE(runUntil([&] { return !rerave->mPeers().contains(id); }));
    }
    // The record of the peer as the screens keep it: a copy of the list's.
    std::shared_ptr<TpDevice> kept(const std::string& peerId = kRemotePeerId) const {
        for (const auto& device : rerave->getDeviceList()) {
            if (device->getPeerId() == peerId) {
                return device;
            }
        }
        return nullptr;
    }
    // The one file of the newest task with the peer.
    std::shared_ptr<TpFileInfo> newestFile(const std::shared_ptr<TpDevice>& with) const {
        auto tasks = rerave->getTaskListForDevice(with);
        if (!tasks || tasks->empty()) {
            return nullptr;
        }
        auto files = tasks->front()->mFileInfoList()->snapshot();
        return files.size() == 1 ? files.front() : nullptr;
    }

    ScriptedReceiver receiver;
    ScriptedHttpServer server{receiver.script()};
    std::shared_ptr<TpPeer> peer = nearbyPeer(server.port());
};

class TransferSendTimeTest : public ManualClockEngineFixture {
protected:
    std::string rows() const {
        return sql("select mName, mStatus, mErrCode from fileInfo order by mName;");
    }
};

TEST_F(TransferSendTest, AnAcceptedSendUploadsEachFileOnceLastOfferedFirst) {
    const std::string a = bytes(3, 1), b = bytes(200000, 2), c = bytes(7, 3);
    auto token = rerave->sendFiles(
        {localFile("a.txt", a), localFile("b.bin", b), localFile("c.txt", c)}, peer);
    ASSERT_TRUE(token);
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));

    EXPECT_EQ(targets(server),
              (std::vector<std::string>{kCommandPath, "/c.txt", "/b.bin", "/a.txt"}));
    auto requests = server.requests();
    EXPECT_NE(requests[0].body.find("file_num=\"3\" total_size=\"200010\" type=\"0\""),
              std::string::npos);
    EXPECT_EQ(cookiesOf(requests[0])["peer_id"], kLocalPeerId);
    auto task = sendTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->mType(), TpTaskTypeSend);
    const std::string taskId = task->mToken()->mInnerToken();
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(cookiesOf(requests[i])["transaction_id"], taskId);
        EXPECT_EQ(requests[i].header("Content-Length"), std::to_string(requests[i].body.size()));
    }
    EXPECT_EQ(receiver.bodies["/a.txt"], a);
    EXPECT_EQ(receiver.bodies["/b.bin"], b);
    EXPECT_EQ(receiver.bodies["/c.txt"], c);
    // Each next file is read while the upload before it awaits its answer.
    EXPECT_EQ(wifi->readAheads(), (std::vector<std::string>{"b.bin", "a.txt"}));

    EXPECT_EQ(rows(), "a.txt|1|0\nb.bin|1|0\nc.txt|1|0\n");
    EXPECT_EQ(sql("select mPeerId, mTaskId, mType from taskInfo;"),
              std::string(kRemotePeerId) + "|" + taskId + "|1\n");
    auto entries = notes.entries();
    ASSERT_EQ(notes.names(), (std::vector<std::string>{kSendFinishUi, kSendFinish}));
    EXPECT_TRUE(entries[0].onMain);
    EXPECT_EQ(entries[0].task, entries[1].task);
    EXPECT_EQ(entries[0].task->mToken(), task->mToken());
    // The command stays recorded until it is removed by its token.
    auto client = rerave->mProcessor()->mClient();
    EXPECT_EQ(client->commandCount(), 1u);
    rerave->removeByToken(token, peer);
    EXPECT_EQ(client->commandCount(), 0u);
}

// Only a readable plain file is offered. Each other source (a FIFO, which
// an ordinary open would wait on for a writer, a path that names nothing, a
// folder, a device) fails at once with its reason, in a task of its own
// that is never offered; nothing waits on any of them.
TEST_F(TransferSendTest, OnlyAPlainFileIsOfferedTheOtherSourcesFailAtOnceWithTheirReason) {
    const std::string ok = localFile("ok.txt", "abc");
    const std::filesystem::path folder = std::filesystem::path(ok).parent_path();
    const std::string fifo = (folder / "fifo.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir");
    struct Refused {
        std::string path;
        std::string name;
        std::string why;
    } const refused[] = {
        {fifo, "fifo.txt", "it is a FIFO (a named pipe)"},
        {(folder / "nope.txt").string(), "nope.txt", "No such file or directory"},
        {(folder / "dir").string(), "dir", "it is a folder"},
        {"/dev/null", "null", "it is a device"},
    };
    FifoWaiterRelease release(fifo, 20s);
    std::vector<std::string> paths;
    for (const auto& source : refused) {
        paths.push_back(source.path);
    }
    paths.push_back(ok);
    ASSERT_TRUE(rerave->sendFiles(paths, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 2; }));
    EXPECT_FALSE(release.released()) << "a send waited in open() on the FIFO";

    EXPECT_EQ(targets(server), (std::vector<std::string>{kCommandPath, "/ok.txt"}));
    const std::string offer = server.requests()[0].body;
    EXPECT_NE(offer.find("file_num=\"1\" total_size=\"3\""), std::string::npos) << offer;
    EXPECT_EQ(receiver.bodies["/ok.txt"], "abc");
    EXPECT_EQ(rows(), "dir|2|4\nfifo.txt|2|4\nnope.txt|2|4\nnull|2|4\nok.txt|1|0\n");

    // The failed task is told first, with each file's reason.
    auto entries = notes.entries();
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_TRUE(entries[0].task);
    auto failed = entries[0].task->mFileInfoList()->snapshot();
    ASSERT_EQ(failed.size(), std::size(refused));
    for (const auto& source : refused) {
        SCOPED_TRACE(source.path);
        auto file = std::find_if(failed.begin(), failed.end(),
                                 [&](const auto& f) { return f->mName() == source.name; });
        ASSERT_NE(file, failed.end());
        EXPECT_EQ((*file)->mStatus(), static_cast<std::uint32_t>(TpFileStatusFailed));
        EXPECT_EQ((*file)->mFailReason(), source.why);
    }
}

// Every file of a send arrives under a name of its own, as the screens'
// sends and the device program's alike: a name an earlier file of the send
// has is numbered, tab and line ends travel in the offer as character
// references (a reader turns them into blanks otherwise, and the upload's
// path would match no offered name), and what an offer cannot carry at all
// is marked. The offer names each file as its upload's path does.
TEST_F(TransferSendTest, EveryFileIsOfferedAndUploadedUnderANameOfItsOwn) {
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directories(std::filesystem::path(localFile("x", "")).parent_path() /
                                            folder);
    }
    struct Sent {
        std::string local;    // below the outbox
        std::string offered;  // the name in the offer and the history
        std::string inOffer;  // as the document writes it
        std::string bytes;
    };
    const Sent sent[] = {
        {"a/y.bin", "y.bin", "y.bin", bytes(10, 1)},
        {"b/y.bin", "y (1).bin", "y (1).bin", bytes(20, 2)},
        {"t\tab\r\n.txt", "t\tab\r\n.txt", "t&#9;ab&#13;&#10;.txt", bytes(30, 3)},
        {"c\x01" "d.txt", "c␁d.txt", "c␁d.txt", bytes(40, 4)},
    };
    std::vector<std::string> paths;
    for (const auto& file : sent) {
        paths.push_back(localFile(file.local, file.bytes));
    }
    ASSERT_TRUE(rerave->sendFiles(paths, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));

    const std::string offer = server.requests()[0].body;
    for (const auto& file : sent) {
        SCOPED_TRACE(file.offered);
        EXPECT_NE(offer.find("name=\"" + file.inOffer + "\" size=\"" +
                             std::to_string(file.bytes.size()) + "\""),
                  std::string::npos)
            << offer;
        EXPECT_EQ(receiver.bodies[uploadPath(file.offered)], file.bytes);
    }
    EXPECT_EQ(rows(), "c␁d.txt|1|0\nt\tab\r\n.txt|1|0\ny (1).bin|1|0\ny.bin|1|0\n");
}

// An offer whose answer fails for another reason than time (nobody listens
// where the receiver said, its answer is longer than any document) fails
// its task as a failure, with the reason, not as a time-out.
TEST_F(TransferSendTest, AnOfferWhoseAnswerCannotBeHadFailsWithTheReason) {
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.codec.xmlMaxInput = 64 * 1024; });
    testing_support::ClosedPort closed;
    ScriptedHttpServer endless([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, std::string(1 << 20, 'x'));
    });
    const std::pair<int, std::string> cases[] = {
        {closed.port(), "the receiver cannot be reached"},
        {endless.port(), "the receiver's answer was too long"},
    };
    for (const auto& [port, reason] : cases) {
        SCOPED_TRACE(reason);
        const std::size_t before = notes.count(kSendFinish);
        auto to = nearbyPeer(port);
        ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
        ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == before + 1; }));
        auto tasks = rerave->getTaskListForDevice(to);
        ASSERT_TRUE(tasks && !tasks->empty());
        auto file = tasks->front()->mFileInfoList()->snapshot().at(0);
        EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
        EXPECT_EQ(file->mErrCode(), TpFileErrFailed);
        EXPECT_EQ(file->mFailReason(), reason);
    }
    EXPECT_EQ(notes.count(kSendOutTime), 0u);
    EXPECT_EQ(notes.count(kSendFinishUi), 2u);
}

// A send waiting for its turn whose file was removed meanwhile is not
// offered at its turn: it fails there with the reason, told once.
TEST_F(TransferSendTest, AQueuedSendWhoseFileWentIsNotOffered) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<int> offers{0};
    ScriptedHttpServer held([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().target == kCommandPath) {
            ++offers;
            exchange.respond(200, "",
                             {{"Cookie", "transaction_id=" + std::string(kRemotePeerId) +
                                             "_1_1; peer_id=" + kRemotePeerId + "; "}});
            return;
        }
        holding = true;
        released.wait_for(30s);
        exchange.respond(200, "");
    });
    auto to = nearbyPeer(held.port());
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
    ASSERT_TRUE(runUntil([&] { return holding.load(); }));
    const std::string gone = localFile("b.txt", "defg");
    ASSERT_TRUE(rerave->sendFiles({gone}, to));
    std::filesystem::remove(gone);
    release.set_value();
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 2; }));
    EXPECT_EQ(offers.load(), 1);
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|2|4\n");
    std::shared_ptr<TpFileInfo> failed;
    auto tasks = rerave->getTaskListForDevice(to);
    ASSERT_TRUE(tasks);
    for (const auto& task : *tasks) {
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            if (file->mName() == "b.txt") {
                failed = file;
            }
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->mFailReason(), "No such file or directory");
    EXPECT_EQ(notes.count(kSendFinishUi), 2u);
}

// A send goes only to a device discovery lists when its offer goes: the
// record a screen kept of a peer that has left since (another device may
// have its address now), or of one discovery never met, fails at once, a
// send and a share alike, with nothing sent to anyone.
TEST_F(TransferSendTest, ASendToAPeerDiscoveryDoesNotListFailsAtOnceWithNothingSent) {
    auto left = kept();
    ASSERT_TRUE(left);
    leaves(peer);
    const std::pair<std::string, std::shared_ptr<TpDevice>> cases[] = {
        {"left", left},
        {"never met", remotePeer(server.port(), "0a0b0c0d0e0f")},
    };
    for (const auto& [what, to] : cases) {
        SCOPED_TRACE(what);
        const std::size_t before = notes.count(kSendFinish);
        EXPECT_FALSE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
        EXPECT_EQ(notes.count(kSendFinish), before + 1) << "told at once";
        auto file = newestFile(to);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
        EXPECT_EQ(file->mErrCode(), TpFileErrFailed);
        EXPECT_EQ(file->mSize(), 3u);
        EXPECT_EQ(file->mFailReason(), "the receiver is not nearby");

        auto entry = std::make_shared<TpShakeFile>("movie.mp4", 1000, "http://example.invalid/m");
        EXPECT_FALSE(rerave->shareFiles({entry}, to));
        auto shared = newestFile(to);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->mStatus(), TpFileStatusFailed);
        EXPECT_EQ(shared->mFailReason(), "the receiver is not nearby");
    }
    // Given the loop's time, still nothing goes out.
    EXPECT_FALSE(runUntil([&] { return server.requestCount() > 0; }, 300ms));
    EXPECT_EQ(rerave->mProcessor()->mClient()->commandCount(), 0u);
    EXPECT_EQ(rows(), "a.txt|2|4\na.txt|2|4\nmovie.mp4|2|4\nmovie.mp4|2|4\n");
}

// A peer that moved since the screen kept its record is sent to where
// discovery places it now: offer and uploads, nothing to the old address.
TEST_F(TransferSendTest, ASendGoesWhereDiscoveryPlacesThePeerNow) {
    auto old = kept();
    ASSERT_TRUE(old);
    ScriptedReceiver elsewhere;
    ScriptedHttpServer moved{elsewhere.script()};
    nearbyPeer(moved.port());
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc"), localFile("b.txt", "de")}, old));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));
    EXPECT_EQ(targets(moved), (std::vector<std::string>{kCommandPath, "/b.txt", "/a.txt"}));
    EXPECT_EQ(elsewhere.bodies["/a.txt"], "abc");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|1|0\n");
}

// A device that ended without its goodbye stays listed. Once discovery
// heard another device from its address and port since (the other's
// datagram came from there), a send to it fails at once, offering nothing
// to whoever answers there now; heard from there again, it is sent to. A
// text naming its address from elsewhere shuts it out no more than a
// desktop client the HTTP server met there; such a desktop, in turn, is
// sent to whoever discovery heard from its address since.
TEST_F(TransferSendTest, ASendToADeviceAnotherWasHeardFromSinceFailsAtOnceOfferingNothing) {
    const std::string port = std::to_string(server.port());
    const std::string mallory = "0a0b0c0d0e0f";
    const std::string desk = "desk-1";
    // The receiver keeps the address a text names, as a hotspot does, so
    // that a text from elsewhere may name the device's address.
    auto discovery = std::make_shared<QzSsdpServer>();
    _COOKIE own{};
    setField(own.ks_ip, "127.0.0.9");
    setField(own.ks_port, "2146");
    setField(own.peer_id, kLocalPeerId);
    own.wifi_type = 1;
    discovery->initwithCookie(own);
    discovery->setMListener(wifi->discoverDelegate());
    wifi->receiver = discovery;
    auto hear = [&](const std::string& id, const std::string& at, const std::string& from) {
        const std::string text =
            "NOTIFY * HTTP/1.1\r\nLOCATION: http://127.0.0.1:" + at +
            "/qz_server_info\r\nNTS: alive\r\nSERVER-DESC: server_type=kes_trova; ip=127.0.0.1; "
            "ks_port=" + at + "; ks_auth=1; peer_id=" + id +
            "; device_name=UGVlcg==; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
        discovery->handleDatagram(text.c_str(), from);
        ASSERT_TRUE(runUntil([&] {
            auto listed = rerave->mPeers();
            return listed.contains(id) && listed[id]->getPort() == at;
        }));
    };
    auto offers = [](const ScriptedHttpServer& to) {
        std::size_t n = 0;
        for (const auto& request : to.requests()) {
            n += request.body.find("send_file_req") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    // Sends one file; whether it was done, else why it failed.
    auto send = [&](const std::shared_ptr<TpDevice>& to) -> std::string {
        const std::size_t before = notes.count(kSendFinish);
        rerave->sendFiles({localFile("a.txt", "abc")}, to);
        EXPECT_TRUE(runUntil([&] { return notes.count(kSendFinish) == before + 1; }));
        auto file = newestFile(to);
        if (!file) {
            return "no file";
        }
        return file->mStatus() == TpFileStatusDone ? "done" : file->mFailReason().value_or("");
    };
    // The other devices were met before, where nobody listens, so that
    // nothing asks the test's servers for their host information.
    testing_support::ClosedPort closed;
    nearbyPeer(closed.port(), mallory);
    hear(kRemotePeerId, port, "127.0.0.1");
    EXPECT_EQ(send(kept()), "done");

    hear(mallory, port, "127.0.0.2");
    EXPECT_EQ(send(kept()), "done") << "a text from elsewhere shut the device out";

    ScriptedHttpServer deskServer([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, "", {{"Cookie", "server_type=kes_trova; peer_id=" + desk + "; "}});
    });
    const std::string deskPort = std::to_string(deskServer.port());
    for (const std::string& at : {port, deskPort}) {
        auto met = PeerCall::post(engineUrl(kCommandPath), "",
                                  {{"server_type", "kes_trova"},
                                   {"peer_id", desk},
                                   {"ip", "10.9.9.9"},
                                   {"ks_port", at},
                                   {"product_id", "24"}});
        ASSERT_TRUE(met->wait());
        ASSERT_TRUE(runUntil([&] {
            auto listed = rerave->mPeers();
            return listed.contains(desk) && listed[desk]->getPort() == at;
        }));
        if (at == port) {
            EXPECT_EQ(send(kept()), "done") << "a desktop met there shut the device out";
        }
    }
    hear(mallory, deskPort, "127.0.0.1");
    EXPECT_EQ(send(kept(desk)), "done") << "the desktop was shut out";
    EXPECT_EQ(offers(deskServer), 1u);

    hear(mallory, port, "127.0.0.1");
    const std::size_t offered = offers(server);
    auto client = rerave->mProcessor()->mClient();
    const std::size_t commands = client->commandCount();
    EXPECT_EQ(send(kept()), "the receiver is not nearby");
    EXPECT_EQ(offers(server), offered) << "an offer went to whoever is there now";
    EXPECT_EQ(client->commandCount(), commands);

    hear(kRemotePeerId, port, "127.0.0.1");
    EXPECT_EQ(send(kept()), "done");
    EXPECT_EQ(offers(server), offered + 1);
}

// The answer to an offer names who gave it. A device of another peer id
// at the receiver's address (the receiver left, and another took the
// address before discovery heard) gets nothing uploaded, whatever it
// answered: the send fails, said with the peer id the answer named and the
// one sent to, its command gone. Peer ids are compared as they stand (the
// receiver's own id in capitals is another id); where the receiver goes by
// its address, only another address is taken at its word. Each id is said
// as a line shows names.
TEST_F(TransferSendTest, AnOfferAnsweredByAnotherPeerIdUploadsNothingAndFails) {
    struct Case {
        int status;
        std::string chosen;  // the receiver's peer id as discovery lists it
        std::string peerId;  // in the answer's cookies
        std::string said;    // of it
    } const cases[] = {
        {200, kRemotePeerId, "0a0b0c0d0e0f", "0a0b0c0d0e0f"},
        {400, kRemotePeerId, "0a0b0c0d0e0f", "0a0b0c0d0e0f"},
        {200, kRemotePeerId, "e\x1b[2Jvil", "e\\x1b[2Jvil"},
        {200, kRemotePeerId, "0F0E0D0C0B0A", "0F0E0D0C0B0A"},
        {200, kRemotePeerId, "10.232.5.2", "10.232.5.2"},
        {200, "10.232.5.3", "0a0b0c0d0e0f", "0a0b0c0d0e0f"},
        {200, "10.232.5.3", "PC-Desktop_01", "PC-Desktop_01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + " answered by " + c.said);
        ScriptedHttpServer other([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.respond(c.status, "",
                             {{"Cookie", "server_type=kes_trova; peer_id=" + c.peerId +
                                             "; transaction_id=" + c.peerId + "_1_1; "}});
        });
        auto to = nearbyPeer(other.port(), c.chosen);
        const std::size_t before = notes.count(kSendFinish);
        ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
        ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == before + 1; }));
        auto file = newestFile(to);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
        EXPECT_EQ(file->mErrCode(), TpFileErrFailed);
        EXPECT_EQ(file->mFailReason(), "the answer at the receiver's address named peer id " +
                                           c.said + ", not " + c.chosen);
        // The task failed and its command is gone: no upload can follow.
        EXPECT_EQ(rerave->mProcessor()->mClient()->commandCount(), 0u);
        EXPECT_EQ(other.requestCount(), 1u) << "an upload went to the other device";
    }
    EXPECT_EQ(notes.count(kSendReject), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

// The answers a receiver gives that name no other device: no peer id, an
// empty one (a receiver that started before its link had an address), its
// own, and, where it goes by its address, the address it went by before
// (its address changed since its discovery last started): the send is done,
// every byte uploaded.
TEST_F(TransferSendTest, AnOfferAnsweredAsTheReceiverIsSentWhole) {
    struct Case {
        std::string chosen;  // the receiver's peer id as discovery lists it
        std::optional<std::string> peerId;  // in the answer's cookies
    } const cases[] = {
        {kRemotePeerId, std::nullopt},
        {kRemotePeerId, ""},
        {kRemotePeerId, kRemotePeerId},
        {"10.232.5.3", "10.232.5.3"},
        {"10.232.5.3", ""},
        {"10.232.5.3", "10.232.5.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + " answered by " + c.peerId.value_or("(none)"));
        std::mutex mutex;
        std::map<std::string, std::string> bodies;
        ScriptedHttpServer receiving([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            const auto& request = exchange.request();
            if (request.target != kCommandPath) {
                std::scoped_lock lock(mutex);
                bodies[request.target] = request.body;
                exchange.respond(200, "");
                return;
            }
            std::string cookie = "server_type=kes_trova; transaction_id=1_1_1; ";
            if (c.peerId) {
                cookie += "peer_id=" + *c.peerId + "; ";
            }
            exchange.respond(200, "", {{"Cookie", cookie}});
        });
        auto to = nearbyPeer(receiving.port(), c.chosen);
        const std::string a = bytes(600, 1), b = bytes(70000, 2);
        const std::size_t before = notes.count(kSendFinish);
        ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", a), localFile("b.bin", b)}, to));
        ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == before + 1; }));
        auto tasks = rerave->getTaskListForDevice(to);
        ASSERT_TRUE(tasks && !tasks->empty());
        for (const auto& file : tasks->front()->mFileInfoList()->snapshot()) {
            EXPECT_EQ(file->mStatus(), TpFileStatusDone) << file->mName().value_or("");
        }
        std::scoped_lock lock(mutex);
        EXPECT_TRUE(bodies["/a.txt"] == a) << bodies["/a.txt"].size() << " bytes arrived";
        EXPECT_TRUE(bodies["/b.bin"] == b) << bodies["/b.bin"].size() << " bytes arrived";
    }
}

// A send waiting behind another to the same peer whose peer leaves before
// its turn is not offered at its turn: it fails there, said.
TEST_F(TransferSendTest, AQueuedSendWhosePeerLeftMeanwhileIsNotOffered) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<int> offers{0};
    server.setScript([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().target == kCommandPath) {
            ++offers;
            exchange.respond(200, "",
                             {{"Cookie", "transaction_id=" + std::string(kRemotePeerId) +
                                             "_1_1; peer_id=" + kRemotePeerId + "; "}});
            return;
        }
        holding = true;
        released.wait_for(30s);
        exchange.respond(200, "");
    });
    auto to = kept();
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
    ASSERT_TRUE(runUntil([&] { return holding.load(); }));
    ASSERT_TRUE(rerave->sendFiles({localFile("b.txt", "defg")}, to));
    leaves(peer);
    release.set_value();
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 2; }));
    EXPECT_EQ(offers.load(), 1);
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|2|4\n");
    auto failed = newestFile(to);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->mName(), "b.txt");
    EXPECT_EQ(failed->mFailReason(), "the receiver is not nearby");
}

// An offer that waited for a place among the engine's own requests goes
// only where discovery places its peer when the place comes: nowhere when
// the peer left meanwhile, to its new address when it moved; never to
// where it was.
TEST_F(TransferSendTest, AnOfferThatWaitedForAPlaceGoesOnlyWhereThePeerIsWhenItGoes) {
    testing_support::ScopedSettings one(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 1; });
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "moved" : "left");
        // Another peer's offer holds the one place until it is refused.
        std::atomic<bool> refuse{false};
        ScriptedHttpServer holder([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.waitUntil([&] { return refuse.load(); }, 20s);
            exchange.respond(400, "");
        });
        ScriptedReceiver elsewhere;
        ScriptedHttpServer moved{elsewhere.script()};
        const std::size_t served = server.requestCount();
        nearbyPeer(server.port());
        auto other = nearbyPeer(holder.port(), "0a0b0c0d0e0f");
        const std::size_t rejects = notes.count(kSendReject);
        const std::size_t finished = notes.count(kSendFinish);
        ASSERT_TRUE(rerave->sendFiles({localFile("x.txt", "x")}, other));
        ASSERT_TRUE(runUntil([&] { return holder.requestCount() == 1; }));
        ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, kept()));
        ASSERT_TRUE(runUntil([&] { return TpRequestGate::shared().counts().waiting == 1; }));
        if (moves) {
            nearbyPeer(moved.port());
        } else {
            leaves(peer);
        }
        refuse = true;
        ASSERT_TRUE(runUntil([&] {
            return notes.count(kSendReject) == rejects + 1 &&
                   notes.count(kSendFinish) == finished + 1;
        }));
        auto file = newestFile(peer);
        ASSERT_TRUE(file);
        if (moves) {
            EXPECT_EQ(file->mStatus(), TpFileStatusDone);
            EXPECT_EQ(targets(moved), (std::vector<std::string>{kCommandPath, "/a.txt"}));
        } else {
            EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
            EXPECT_EQ(file->mFailReason(), "the receiver is not nearby");
            EXPECT_EQ(moved.requestCount(), 0u);
        }
        EXPECT_EQ(server.requestCount(), served) << "the offer went to the old address";
    }
}

// A receiver that answers an offer a byte at a time, each within the idle
// time-out, holds it no longer than the offer's time-out from its start: the
// offer then fails as one nobody answered.
TEST_F(TransferSendTest, AnAnswerThatTricklesEndsAtTheOffersTimeOut) {
    testing_support::ScopedSettings quick(
        [](platform::Settings& s) { s.peer.offerTimeoutMs = 1500; });
    std::atomic<bool> stop{false};
    ScriptedHttpServer trickling([&stop](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        // As a peer would pace it: the head, then the body a byte every
        // 100 ms, for far longer than the offer's time-out, unless the
        // sender goes.
        if (!exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n")) {
            return;
        }
        for (int sent = 0; sent < 400; ++sent) {
            if (stop || !exchange.write("x")) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto to = nearbyPeer(trickling.port());
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, to));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendOutTime) == 1; }));
    stop = true;
    EXPECT_EQ(notes.count(kSendFinish), 0u);
    EXPECT_EQ(rows(), "a.txt|2|2\n");
    EXPECT_EQ(rerave->mProcessor()->mClient()->commandCount(), 0u);
}

TEST_F(TransferSendTest, ARefusedOfferFailsEveryFileWithErrorOneAndPostsReject) {
    receiver.offerStatus = 400;
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc"), localFile("b.txt", "de")}, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendReject) == 1; }));
    auto entry = notes.entries().at(0);
    EXPECT_TRUE(entry.onMain);
    ASSERT_TRUE(entry.task);
    // The copy shows the task as it was offered.
    for (const auto& file : entry.task->mFileInfoList()->snapshot()) {
        EXPECT_EQ(file->mStatus(), TpFileStatusOffered);
    }
    EXPECT_EQ(rows(), "a.txt|2|1\nb.txt|2|1\n");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(rerave->mProcessor()->mClient()->commandCount(), 0u);
    EXPECT_FALSE(entry.task->mFileInfoList()->snapshot().at(0)->mFailReason());

    // Any answer but 200 refuses; one whose meaning is not known is said.
    receiver.offerStatus = 299;
    ASSERT_TRUE(rerave->sendFiles({localFile("c.txt", "abc")}, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendReject) == 2; }));
    auto odd = notes.entries().at(1);
    ASSERT_TRUE(odd.task);
    EXPECT_EQ(odd.task->mFileInfoList()->snapshot().at(0)->mFailReason(),
              "the receiver answered 299");
}

TEST_F(TransferSendTest, AFailedUploadLetsTheNextOneGoAndCanBeRetried) {
    receiver.uploadStatus["/b.txt"] = {404, 200};
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "aaa"), localFile("b.txt", "bbbb")}, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));
    EXPECT_EQ(targets(server), (std::vector<std::string>{kCommandPath, "/b.txt", "/a.txt"}));
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|2|4\n");

    // The screens hold copies; retrying one sends the live file again.
    auto task = sendTask();
    std::shared_ptr<TpFileInfo> failed, done;
    for (const auto& file : task->mFileInfoList()->snapshot()) {
        (file->mStatus() == TpFileStatusFailed ? failed : done) = file;
    }
    ASSERT_TRUE(failed && done);
    rerave->retryFile(done, task->mToken(), peer);
    rerave->retryFile(failed, task->mToken(), peer);
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 2; }));
    EXPECT_EQ(targets(server),
              (std::vector<std::string>{kCommandPath, "/b.txt", "/a.txt", "/b.txt"}));
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|1|0\n");
}

// The receiver answers 400 for an upload it did not keep (cut short, or
// not written for want of room): the sender says that, not the bare status,
// and its log says each failed file once.
TEST_F(TransferSendTest, AnUploadAnsweredWithAStatusSaysWhatTheReceiverDid) {
    testing_support::LogCapture log;
    struct Case {
        const char* name;
        int status;
        const char* reason;
    } cases[] = {{"full.bin", 400, "the receiver kept nothing (it answered 400)"},
                 {"odd.bin", 404, "the receiver answered 404"},
                 {"room.bin", 507, "the receiver answered 507"}};
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        receiver.uploadStatus["/" + std::string(c.name)] = {c.status};
        paths.push_back(localFile(c.name, "abc"));
    }
    ASSERT_TRUE(rerave->sendFiles(paths, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));
    auto task = sendTask();
    ASSERT_TRUE(task);
    std::map<std::string, std::string> reasons;
    for (const auto& file : task->mFileInfoList()->snapshot()) {
        EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
        reasons[file->mName().value_or("")] = file->mFailReason().value_or("");
    }
    for (const Case& c : cases) {
        EXPECT_EQ(reasons[c.name], c.reason) << c.name;
        EXPECT_EQ(log.count(std::string(c.name) + "\": " + c.reason), 1u) << c.name;
    }
    EXPECT_EQ(log.count("upload failed"), 3u);
}

TEST_F(TransferSendTest, RemovalDropsTasksAndRowsButOnlyByTheTasksOwnToken) {
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "aaa"), localFile("b.txt", "bb")}, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 1; }));
    auto task = sendTask();
    auto files = task->mFileInfoList()->snapshot();

    // A token rebuilt from the history deletes the rows, not the live task.
    auto rebuilt = rerave->getTokenByFile(files[0]);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, task->mToken());
    EXPECT_EQ(rebuilt->mInnerToken(), task->mToken()->mInnerToken());
    rerave->removeByToken(rebuilt, peer);
    EXPECT_EQ(sql("select count(*) from taskInfo; select count(*) from fileInfo;"), "0\n0\n");
    EXPECT_TRUE(sendTask());

    // The task's own token, through a copy, drops it.
    rerave->removeByToken(task->mToken(), peer);
    EXPECT_FALSE(sendTask());

    // Removing files one by one: the task goes with its last file.
    ASSERT_TRUE(rerave->sendFiles({localFile("c.txt", "c"), localFile("d.txt", "d")}, peer));
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendFinish) == 2; }));
    task = sendTask();
    files = task->mFileInfoList()->snapshot();
    rerave->removeFile(files[0], task->mToken(), peer);
    EXPECT_EQ(sql("select count(*) from taskInfo; select count(*) from fileInfo;"), "1\n1\n");
    EXPECT_EQ(sendTask()->mFileInfoList()->count(), 1u);
    rerave->removeFile(files[1], task->mToken(), peer);
    EXPECT_EQ(sql("select count(*) from taskInfo; select count(*) from fileInfo;"), "0\n0\n");
    EXPECT_FALSE(sendTask());
}

TEST_F(TransferSendTest, AShareIsDoneAsSoonAsThePeerAcceptsWithoutNotifications) {
    auto entry =
        std::make_shared<TpShakeFile>("movie.mp4", 1000, "http://example.invalid/x?a=1&b=2");
    ASSERT_TRUE(rerave->shareFiles({entry}, peer));
    ASSERT_TRUE(runUntil([&] {
        auto task = sendTask();
        return task && task->isFinishTask();
    }));
    auto task = sendTask();
    EXPECT_EQ(task->mType(), TpTaskTypeShare);
    EXPECT_EQ(task->mFileInfoList()->snapshot().at(0)->mStatus(), TpFileStatusDone);
    auto offer = server.requests().at(0);
    EXPECT_NE(offer.body.find("type=\"2\""), std::string::npos);
    EXPECT_NE(offer.body.find("url=\"http://example.invalid/x?a=1&amp;b=2\""), std::string::npos);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(notes.names().empty());
}

TEST_F(TransferSendTest, ASharedFileIsDownloadedWholeOrFails) {
    struct Case {
        std::string name;
        std::string reply;  // the whole reply of the share's server
        bool whole;
    };
    const std::string body = bytes(1000);
    const Case cases[] = {
        {"whole.bin", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body,
         true},
        {"nolength.bin", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false},
        {"notfound.bin",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer share(
            [&](ScriptedHttpServer::Exchange& exchange) { exchange.write(c.reply); });
        std::string document = offerDocument({{c.name, body.size()}}, 2);
        document.replace(document.find(" size="), 0, " url=\"" + share.url("/" + c.name) + "\"");
        auto answer = PeerCall::post(engineUrl(kCommandPath), document, remoteCookies());
        ASSERT_TRUE(answer->wait());
        ASSERT_EQ(answer->reply().status, 200);
        ASSERT_TRUE(runUntil([&] {
            return sql("select mStatus from fileInfo where mName='" + c.name + "';") ==
                   (c.whole ? "1\n" : "2\n");
        }));
        EXPECT_EQ(share.requests().at(0).header("name"), c.name);
        if (c.whole) {
            EXPECT_EQ(readFile(receivedPath(c.name)), body);
        }
    }
    EXPECT_TRUE(runUntil([&] { return notes.count(kSendFinish) == std::size(cases); }));
    for (const auto& entry : notes.entries()) {
        EXPECT_TRUE(entry.onMain);
    }
}

TEST_F(TransferSendTest, BackgroundStopsDiscoveryFirstThenFailsUnfinishedFiles) {
    struct Order : ITpReraveApp {
        std::shared_ptr<LoopbackWifi> wifi;
        int stopsSeen = -1;
        void onAppWillEnterForeground() override {}
        void onAppDidEnterBackground() override { stopsSeen = wifi->discoverStops; }
        void onAppWillTerminate() override {}
    };
    auto order = std::make_shared<Order>();
    order->wifi = wifi;
    rerave->startDiscover();
    rerave->addAppListener(order);

    std::atomic<bool> release{false};
    server.setScript([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().target != kCommandPath) {
            exchange.waitUntil([&] { return release.load(); }, 20s);
        }
        exchange.respond(200, "");
    });
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "aaa"), localFile("b.txt", "bb")}, peer));
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));

    rerave->onAppDidEnterBackground();
    EXPECT_EQ(order->stopsSeen, 1);
    EXPECT_EQ(wifi->backgrounds, 0);  // the server keeps running
    EXPECT_EQ(rows(), "a.txt|2|4\nb.txt|2|4\n");
    // The running upload was not cancelled: its 200 makes it done again.
    release = true;
    ASSERT_TRUE(runUntil([&] { return rows() == "a.txt|2|4\nb.txt|1|0\n"; }));

    rerave->onAppWillEnterForeground();
    // The send keeps its peer among those that answered before anything else.
    EXPECT_EQ(wifi->calls(),
              (std::vector<std::string>{"startDiscover", std::string("answered ") + kRemotePeerId,
                                        "stopDiscover", "startDiscover", "foreground"}));
}

TEST_F(TransferSendTest, TerminationStoresUnfinishedFilesAsFailed) {
    ASSERT_EQ(offer({{"a.txt", 3}, {"b.txt", 3}}).status, 200);
    auto upload = PeerCall::post(engineUrl("/a.txt"), "abc", remoteCookies());
    ASSERT_TRUE(upload->wait());
    // The row of a file that does not end its task follows within a moment.
    EXPECT_TRUE(runUntil([&] { return rows() == "a.txt|1|0\nb.txt|8|0\n"; })) << rows();
    testing_support::LogCapture log;
    rerave->onAppWillTerminate();
    EXPECT_TRUE(log.contains("onAppWillTerminate"));
    EXPECT_EQ(rows(), "a.txt|1|0\nb.txt|2|0\n");
}

TEST_F(TransferSendTimeTest, AnOfferThatIsNeverAnsweredFailsItsTask) {
    std::atomic<bool> release{false};
    ScriptedHttpServer silent([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.waitUntil([&] { return release.load(); }, 20s);
    });
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc")}, nearbyPeer(silent.port())));
    ASSERT_TRUE(runUntil([&] { return silent.requestCount() == 1; }));
    // Longer than the receiver's 35 s prompt.
    advance(36s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kSendOutTime) > 0; }, 200ms));
    advance(5s);
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendOutTime) == 1; }));
    release = true;
    auto entry = notes.entries().at(0);
    EXPECT_TRUE(entry.onMain);
    ASSERT_TRUE(entry.task);
    EXPECT_EQ(entry.task->mFileInfoList()->snapshot().at(0)->mErrCode(), TpFileErrTimeout);
    EXPECT_EQ(rows(), "a.txt|2|2\n");
    EXPECT_EQ(rerave->mProcessor()->mClient()->commandCount(), 0u);
}

TEST_F(TransferSendTimeTest, AnUploadThatGetsNoReplyTimesOutTheTask) {
    std::atomic<bool> release{false};
    std::atomic<bool> bodyRead{false};
    ScriptedHttpServer stalled([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().target == kCommandPath) {
            exchange.respond(200, "");
            return;
        }
        bodyRead = true;
        exchange.waitUntil([&] { return release.load(); }, 20s);
        // The engine gave up on the upload: it closes the connection.
        exchange.waitForClose(5s);
    });
    auto target = nearbyPeer(stalled.port());
    ASSERT_TRUE(rerave->sendFiles({localFile("a.txt", "abc"), localFile("b.txt", "de")}, target));
    ASSERT_TRUE(runUntil([&] {
        if (!bodyRead) {
            return false;
        }
        auto tasks = rerave->getTaskListForDevice(target);
        auto files = tasks->front()->mFileInfoList()->snapshot();
        return files.at(0)->mProgress() == 2;  // b.txt, sent first, fully handed over
    }));
    advance(29s);
    EXPECT_FALSE(runUntil([&] { return notes.count(kSendOutTime) > 0; }, 200ms));
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return notes.count(kSendOutTime) == 1; }));
    release = true;
    EXPECT_EQ(rows(), "a.txt|2|2\nb.txt|2|2\n");
    EXPECT_TRUE(runUntil([&] { return stalled.finishedCount() == 2; }));
    // Nothing more is uploaded, nor posted.
    advance(60s);
    EXPECT_FALSE(runUntil([&] { return notes.entries().size() > 1; }, 200ms));
    EXPECT_EQ(stalled.requestCount(), 2u);
}

}  // namespace
