/*
 * Plays both ends of a pairing over loopback: the test scripts the relay's packets while a front,
 * or a bare thread, connects and answers from a thread of its own. A request on the front opens
 * the connection; a relay command then shows up as a reply on the wire, an event in the front, or
 * both. Taking that reply or event is what orders the two threads, so the front's state is checked
 * after it. Where the end of the thread matters, waitForEnd comes before the checks on the log and
 * on what the thread left behind.
 */
#include <gtest/gtest.h>

#include "ScriptedRelay.h"
#include "ShakeFront.h"
#include "peer/wlan/TpSTFPThread.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::commandOf;
using testing_support::LogCapture;
using testing_support::RecordingFront;
using testing_support::relayPacket;
using testing_support::ScopedSettings;
using testing_support::ScriptedRelay;

// A front whose connection goes to a scripted relay on 127.0.0.1, with the
// thread's wait shortened.
class ShakeRelayTest : public ::testing::Test {
protected:
    // The lambda reads relay.port(), which works because relay is declared before settings and
    // members are built in declaration order. The 4096-byte limit is the one the flood test
    // exceeds, and the two coordinates are the ones the sender test looks for in the log.
    ShakeRelayTest()
        : settings([this](platform::Settings& s) {
              s.shake.relayAddress = "127.0.0.1";
              s.shake.relayPort = relay.port();
              s.shake.waitMs = 20;
              s.shake.maxPacketBytes = 4096;
              s.shake.lastKnownLocation = {2.2945, 48.8584};
          }) {}

    void SetUp() override {
        action = TpSTFPAction::create(testing_support::shakePeer());
        front = TpSTFPInterface::createAs<RecordingFront>(action);
        ASSERT_TRUE(front);
    }

    // An event that no test step took fails the test here, so a test must take what it provokes
    // through next() or expectEvent(). This is how an extra event, such as one for a packet that
    // should be ignored, gets noticed.
    void TearDown() override { EXPECT_EQ(front->pending(), 0u) << "events left unchecked"; }

    // Starts pairing and takes the match request.
    nlohmann::json pairAndReadMatch() {
        // The request comes first because it starts the thread that connects; without it accept()
        // has nothing to wait for.
        EXPECT_TRUE(front->sendPairPlayRequest());
        EXPECT_TRUE(relay.accept());
        auto packet = relay.readPacket();
        EXPECT_TRUE(packet);
        // A helper that returns a value can't use the ASSERT macros, so a missing packet is
        // reported above and a null JSON value is returned. Indexing that value yields null again,
        // so the caller's comparisons fail instead of ending the process.
        return packet ? commandOf(*packet) : nullptr;
    }

    nlohmann::json readCommand() {
        auto packet = relay.readPacket();
        EXPECT_TRUE(packet);
        return packet ? commandOf(*packet) : nullptr;
    }

    // Takes the next event in order, so an unexpected event ahead of the wanted one fails too. The
    // returned id lets callers check the session; it is empty when no event came.
    std::string expectEvent(const char* what) {
        auto event = front->next();
        EXPECT_TRUE(event) << what;
        if (!event) {
            return {};
        }
        EXPECT_EQ(event->what, what);
        return event->id;
    }

    // Declared first and so destroyed last: the relay outlives the front and the settings that
    // name its port.
    ScriptedRelay relay;
    LogCapture logs;
    ScopedSettings settings;
    std::shared_ptr<TpSTFPAction> action;
    std::shared_ptr<RecordingFront> front;
};

TEST_F(ShakeRelayTest, SenderPairsThroughTheRelayAndQuits) {
    auto match = pairAndReadMatch();
    ASSERT_TRUE(match.is_object());
    EXPECT_EQ(match["type"], "match_pair_req");
    EXPECT_EQ(match["Request"]["peer_id"], "peer-77");
    // Stays 0 while a pairing is under way; the tests of broken connections see it turn to 1.
    EXPECT_EQ(front->enablePair(), 0);

    relay.sendPacket(relayPacket(
        "<Command type=\"match_pair_resq\" seq=\"1\" status=\"0\" message=\"\"><Response "
        "dev_id=\"me\" pair_dev_num=\"2\"><pair_dev dev_id=\"a\" dev_name=\"Al\" peer_id=\"pa\" "
        "ability=\"3\"/><pair_dev dev_id=\"b\" dev_name=\"Bo\" ability=\"3\"/></Response>"
        "</Command>"));
    expectEvent("list");
    relay.sendPacket(relayPacket(
        "<Command type=\"push_dev_list_req\" seq=\"p1\"><Request pair_dev_num=\"2\"><pair_dev "
        "dev_id=\"b\" dev_name=\"Bo\" ability=\"3\"/><pair_dev dev_id=\"c\" dev_name=\"Cy\" "
        "ability=\"3\"/></Request></Command>"));
    // A push from the relay needs an answer carrying the same seq, here p1, by which the relay can
    // match the two.
    auto pushed = readCommand();
    EXPECT_EQ(pushed["type"], "push_dev_list_resq");
    EXPECT_EQ(pushed["seq"], "p1");
    expectEvent("list");
    // The push is merged into the list by dev_id: {a, b} and {b, c} give a, b and c, so 3 and not
    // 4.
    EXPECT_EQ(front->getDeviceList().size(), 3u);

    // The file has to be in the send array before the request, since the offer takes its name and
    // size from there. The size travels as text, hence "20" below.
    auto file = std::make_shared<TpFileCell>();
    file->file_name = "123.avi";
    file->file_size = 20;
    front->mSendFilesArray()->addFile(file);
    front->sendWantPlayDevRequest("c");
    auto offer = readCommand();
    EXPECT_EQ(offer["type"], "select_recver_file_req");
    EXPECT_EQ(offer["Request"]["recv_dev_id"], "c");
    EXPECT_EQ(offer["Request"]["file_elem"]["file_name"], "123.avi");
    EXPECT_EQ(offer["Request"]["file_elem"]["file_size"], "20");

    // This answer brings neither a reply nor an event. Its effect is the id F-1 on the queued
    // file, which is checked once the thread has ended.
    relay.sendPacket(
        relayPacket("<Command type=\"select_recver_file_resq\" seq=\"s\" status=\"0\" "
                    "message=\"\"><Response file_id_num=\"1\"><file_id id=\"F-1\"/></Response>"
                    "</Command>"));
    relay.sendPacket(relayPacket(
        "<Command type=\"return_succ_sender_req\" seq=\"u1\" pair_result=\"0\"><Request "
        "session_id=\"SeSsIoN-SENDER-1\" upload_url=\"http://relay.test/up/SeSsIoN-SENDER-1\"/>"
        "</Command>"));
    auto done = readCommand();
    EXPECT_EQ(done["type"], "return_succ_sender_resq");
    EXPECT_EQ(done["seq"], "u1");
    EXPECT_EQ(expectEvent("sent"), "SeSsIoN-SENDER-1");
    // "quit" closes the connection without telling the front: no new pairing.
    EXPECT_TRUE(relay.closedByPeer());
    // Waiting for the end settles the file's id and the log before they are read. Quit, unlike
    // Broken, leaves enablePair at 0.
    EXPECT_EQ(front->mSTFPThread().waitForEnd(10s), TpSTFPThread::End::Quit);
    EXPECT_EQ(front->enablePair(), 0);
    EXPECT_EQ(front->mSendFilesArray()->FileAtIndex(0)->file_id, "F-1");

    // Neither the place nor the session reached the log.
    EXPECT_TRUE(logs.contains("接收消息成功"));
    // Finding the two ordinary messages shows that the capture works; otherwise the absence checks
    // below would pass on an empty log. "48.858" drops the last digit of 48.8584 so that a value
    // printed with fewer decimals is found too.
    EXPECT_TRUE(logs.contains("发送消息成功"));
    for (const char* hidden : {"SeSsIoN-SENDER-1", "2.2945", "48.858"}) {
        EXPECT_FALSE(logs.contains(hidden)) << hidden;
    }
}

TEST_F(ShakeRelayTest, ReceiverAcceptsTheOfferAndTakesTheUrls) {
    auto match = pairAndReadMatch();
    EXPECT_EQ(match["type"], "match_pair_req");
    // No match: the list stays as it was.
    relay.sendPacket(relayPacket(
        "<Command type=\"match_pair_resq\" seq=\"1\" status=\"604\" message=\"\"><Response "
        "dev_id=\"me\" pair_dev_num=\"2\"><pair_dev dev_id=\"a\"/><pair_dev dev_id=\"b\"/>"
        "</Response></Command>"));
    // Taken with next() and not expectEvent(), because the status and the device list are what
    // count here. With status 604 the two devices in the response are ignored and the event
    // carries no list.
    auto event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 604);
    EXPECT_FALSE(event->devices);

    relay.sendPacket(relayPacket(
        "<Command type=\"push_file_list_recver_req\" seq=\"o7\"><Request send_dev_name=\"Al\" "
        "send_dev_id=\"a\" file_elem_num=\"2\"><file_elem file_id=\"f1\" file_name=\"x.jpg\" "
        "file_size=\"3\"/><file_elem file_id=\"f2\" file_name=\"y.jpg\" file_size=\"4\"/>"
        "</Request></Command>"));
    // The offer is accepted without any call on the front: the reply with status 0 and the offer's
    // own seq goes out, and the front is told through the event.
    auto accepted = readCommand();
    EXPECT_EQ(accepted["type"], "push_file_list_recver_resq");
    EXPECT_EQ(accepted["seq"], "o7");
    EXPECT_EQ(accepted["status"], "0");
    EXPECT_EQ(accepted["Response"]["send_dev_id"], "a");
    expectEvent("offer");

    relay.sendPacket(relayPacket(
        "<Command type=\"return_succ_recver_req\" seq=\"r1\" pair_result=\"0\"><Request "
        "session_id=\"RECV-SESSION-9\" download_url_num=\"2\"><file_url file_id=\"f2\" "
        "url=\"http://d/2\"/><file_url file_id=\"f1\" url=\"http://d/1\"/></Request>"
        "</Command>"));
    EXPECT_EQ(readCommand()["type"], "return_succ_recver_resq");
    EXPECT_EQ(expectEvent("received"), "RECV-SESSION-9");
    EXPECT_TRUE(relay.closedByPeer());
    auto files = front->mReceiveFilesArray()->getFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->url, "http://d/1");
    EXPECT_EQ(files[1]->url, "http://d/2");
    EXPECT_FALSE(logs.contains("RECV-SESSION-9"));
}

TEST_F(ShakeRelayTest, PacketsArriveWhateverTheirCutsOnTheWire) {
    pairAndReadMatch();
    // Two pushes and a status packet in one stream, sent one byte at a time
    // and then in one write.
    std::string push = relayPacket(
        "<Command type=\"push_dev_list_req\" seq=\"p1\"><Request pair_dev_num=\"1\"><pair_dev "
        "dev_id=\"a\" dev_name=\"Al\" ability=\"3\"/></Request></Command>");
    // A zero byte ends a packet on the wire. It is appended as a char because a "\0" literal would
    // add nothing to the string.
    std::string stream = push + '\0' + "HTTP/1.1 504 Gateway Timeout\r\n\r\n" + '\0' + push + '\0';
    for (char byte : stream) {
        ASSERT_TRUE(relay.sendBytes(std::string_view(&byte, 1)));
    }
    ASSERT_TRUE(relay.sendBytes(stream));
    // Two pushes in each of the two sendings make four replies and four events. The 504 packet
    // between them yields neither, and the pushes after it are still handled.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(readCommand()["seq"], "p1");
        expectEvent("list");
    }
    // The same device a was announced four times and is listed once.
    EXPECT_EQ(front->getDeviceList().size(), 1u);
}

TEST_F(ShakeRelayTest, AnUnterminatedFloodEndsTheConnectionAndAllowsPairingAgain) {
    pairAndReadMatch();
    // 65536 bytes without a zero byte, sixteen times the limit of 4096, so the packet can't be
    // completed whatever the size of the reads.
    std::string flood(64 * 1024, 'A');
    relay.sendBytes(flood);  // the device may stop reading midway
    expectEvent("broken");
    // The old thread has to be over before the second pairing below, which needs enablePair back
    // at 1 and a fresh connection.
    EXPECT_EQ(front->mSTFPThread().waitForEnd(10s), TpSTFPThread::End::Broken);
    EXPECT_EQ(front->enablePair(), 1);
    EXPECT_TRUE(logs.contains("longer than 4096 bytes"));
    EXPECT_TRUE(relay.closedByPeer());

    // A new pairing gets a new connection.
    auto match = pairAndReadMatch();
    EXPECT_EQ(match["type"], "match_pair_req");
    // Ending the second connection from this side gives one more "broken" event, which must be
    // taken or TearDown fails.
    relay.closeConnection();
    expectEvent("broken");
}

TEST_F(ShakeRelayTest, TheRelayClosingMidPacketEndsTheThreadAndTellsTheFront) {
    pairAndReadMatch();
    std::string packet = relayPacket(
        "<Command type=\"match_pair_resq\" seq=\"1\" status=\"0\" message=\"\"><Response "
        "dev_id=\"me\" pair_dev_num=\"1\"><pair_dev dev_id=\"a\"/></Response></Command>");
    // Half of the packet and no terminator. The thread must drop what it has buffered instead of
    // handing it on when the stream ends.
    relay.sendBytes(packet.substr(0, packet.size() / 2));
    relay.closeConnection();
    expectEvent("broken");  // and no device list from half a packet
    EXPECT_EQ(front->mSTFPThread().waitForEnd(10s), TpSTFPThread::End::Broken);
    EXPECT_EQ(front->enablePair(), 1);
    EXPECT_TRUE(front->getDeviceList().empty());
    EXPECT_TRUE(logs.contains("closed the connection within a packet"));
}

TEST_F(ShakeRelayTest, AskingTwiceStartsOneConnection) {
    EXPECT_TRUE(front->sendPairPlayRequest());
    // The second call also returns true but is absorbed: it opens no connection and leaves no
    // second match request in the queue.
    EXPECT_TRUE(front->sendPairPlayRequest());
    ASSERT_TRUE(relay.accept());
    EXPECT_EQ(commandOf(*relay.readPacket())["type"], "match_pair_req");
    EXPECT_EQ(front->mPacketQueue()->count(), 0);
    // Waits 300 ms for a second connection, long enough for a wrongly started thread to show up on
    // loopback.
    EXPECT_FALSE(relay.accept(300ms));
    relay.closeConnection();
    expectEvent("broken");
}

TEST_F(ShakeRelayTest, WithoutARelayAddressNoThreadStarts) {
    // Laid over the fixture's settings for this test. The request still returns true, but nothing
    // is queued that a later pairing would send, and pairing stays allowed.
    ScopedSettings unset([](platform::Settings& s) { s.shake.relayAddress.clear(); });
    EXPECT_TRUE(front->sendPairPlayRequest());
    EXPECT_FALSE(front->mSTFPThread().running());
    EXPECT_EQ(front->enablePair(), 1);
    EXPECT_EQ(front->mPacketQueue()->count(), 0);
}

TEST_F(ShakeRelayTest, AThreadWithoutQueueOrDelegateSurvivesTheRelay) {
    TpSTFPThread thread;
    std::vector<std::string> handled;
    // The handler writes to a local by reference, so the thread must have ended before handled is
    // read or goes out of scope; waitForEnd below sees to that.
    thread.setPacketHandler([&](const std::string& packet) { handled.push_back(packet); });
    ASSERT_TRUE(thread.initStfpBlock());
    EXPECT_EQ(thread.MAReqCount(), 1);
    ASSERT_TRUE(relay.accept());
    relay.sendPacket("hello");
    relay.closeConnection();
    EXPECT_EQ(thread.waitForEnd(10s), TpSTFPThread::End::Broken);
    EXPECT_EQ(handled, std::vector<std::string>{"hello"});
}

// A delegate that owns the thread and lets it go when told the connection
// broke: the owner goes on the relay thread itself.
struct OwningDelegate : TpSTFPThreadDelegate {
    void STFPThreadBroken() override {
        std::scoped_lock lock(mutex);
        // Destroys the thread object from within its own callback. The thread's running state has
        // to outlive this call, because the callback still has to return into it.
        owned.reset();
        gone = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<TpSTFPThread> owned = std::make_unique<TpSTFPThread>();
    bool gone = false;
    // Set by the Sentinel below, a later moment than gone: gone says the owner was dropped,
    // released says the thread's state was too.
    bool released = false;
};

TEST_F(ShakeRelayTest, AThreadWhoseOwnerGoesOnItEndsAndIsTakenOver) {
    // Under ThreadSanitizer a relay thread left unjoined at the process's end
    // is a reported leak; here the thread must at least end whole.
    auto delegate = std::make_shared<OwningDelegate>();
    struct Sentinel {
        explicit Sentinel(OwningDelegate* delegate) : told(delegate) {}
        Sentinel(const Sentinel&) = delete;
        OwningDelegate* told;
        // Takes the mutex that STFPThreadBroken holds while it resets the owner. A std::mutex
        // can't be locked twice by one thread, so the handler must not be destroyed inside that
        // call but after it has returned.
        ~Sentinel() {
            std::scoped_lock lock(told->mutex);
            told->released = true;
            told->changed.notify_all();
        }
    };
    // Held through a shared_ptr so that the lambda stays copyable although Sentinel is not; the
    // report comes when the last copy of the handler goes.
    auto sentinel = std::make_shared<Sentinel>(delegate.get());
    delegate->owned->setDelegate(delegate);
    // Held by the thread's packet handler: let go when the thread's state
    // goes, that is when the thread has ended.
    delegate->owned->setPacketHandler([held = std::move(sentinel)](const std::string&) {});
    ASSERT_TRUE(delegate->owned->initStfpBlock());
    ASSERT_TRUE(relay.accept());
    // Closed after the setup calls on owned, since from here on the relay thread may reset that
    // pointer at any time.
    relay.closeConnection();
    std::unique_lock lock(delegate->mutex);
    // The predicate is tested before waiting, so a notification sent before this thread got the
    // lock is not lost. The wait gives up the mutex, which the callback and the Sentinel need.
    EXPECT_TRUE(delegate->changed.wait_for(lock, 10s, [&] { return delegate->gone; }));
    EXPECT_TRUE(delegate->changed.wait_for(lock, 10s, [&] { return delegate->released; }));
}

TEST_F(ShakeRelayTest, ARefusedConnectionEndsTheThreadQuietly) {
    // Counts on nothing listening on port 1 of the loopback address.
    ScopedSettings closed([](platform::Settings& s) { s.shake.relayPort = 1; });
    TpSTFPThread thread;
    ASSERT_TRUE(thread.initStfpBlock());
    // A connection that was not made ends as SetupFailed and not as Broken.
    EXPECT_EQ(thread.waitForEnd(10s), TpSTFPThread::End::SetupFailed);
    EXPECT_TRUE(logs.contains("Connect "));
}

TEST_F(ShakeRelayTest, TheTestThreadEchoesWithoutTheLastByte) {
    TpSTFPFileServerThread unset;
    // Without a test address start() refuses, so no thread is left to wait for.
    EXPECT_FALSE(unset.start());

    ScopedSettings test([this](platform::Settings& s) {
        s.shake.testAddress = "127.0.0.1";
        s.shake.testPort = relay.port();
    });
    TpSTFPFileServerThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(relay.accept());
    // Five bytes go out and four come back: the echo leaves off the "!".
    relay.sendBytes("QUIT!");
    EXPECT_EQ(relay.readBytes(4), "QUIT");
    relay.closeConnection();
    EXPECT_TRUE(thread.waitForEnd(10s));
    EXPECT_TRUE(logs.contains("自己请求终止！"));
}

}  // namespace
