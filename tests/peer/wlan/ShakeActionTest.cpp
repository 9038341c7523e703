/*
 * Hands relay packets to an action and checks three results: what it queues for sending, what it
 * reports to its front, and what it leaves in the front's device and file lists. Reading is
 * destructive: a queued packet or recorded event is gone once taken, so the order of the checks
 * follows the order in which the action produced them. Several tests build on the state left by
 * their earlier steps. The last two go without the fixture, one using an action that has no front
 * and the other the list classes alone.
 */
#include <gtest/gtest.h>

#include "ScriptedRelay.h"
#include "ShakeFront.h"
#include "peer/wlan/TpSTFPAction.h"
#include "support/TempDir.h"

namespace {

using testing_support::commandOf;
using testing_support::RecordingFront;
using testing_support::relayPacket;

// A front wired to an action of its own, driven without a connection: the
// test hands packets to the action and reads what it queued.
class ShakeActionTest : public ::testing::Test {
protected:
    // The action comes first because the front is built round it. A fatal failure here keeps the
    // test body from running, so the tests use both pointers without checking them.
    void SetUp() override {
        action = TpSTFPAction::create(testing_support::shakePeer());
        ASSERT_TRUE(action);
        front = TpSTFPInterface::createAs<RecordingFront>(action);
        ASSERT_TRUE(front);
    }

    // The next queued packet's Command; null when the queue is empty.
    nlohmann::json sent() {
        // This takes the packet off the queue. A null result can also mean that the text was no
        // shake request or reply, since commandOf gives null for those; use sentText() for texts
        // such as "quit".
        auto item = front->mPacketQueue()->dequeue();
        if (!item || !item->Message) {
            return nullptr;
        }
        return commandOf(*item->Message);
    }
    // The raw text of the next queued item. Unlike sent() it tells an empty queue from a text that
    // is not a shake packet.
    std::optional<std::string> sentText() {
        auto item = front->mPacketQueue()->dequeue();
        return item ? item->Message : std::nullopt;
    }

    std::shared_ptr<TpSTFPAction> action;
    std::shared_ptr<RecordingFront> front;
};

TEST_F(ShakeActionTest, MatchRequestDescribesTheDeviceAndItsLastKnownPlace) {
    {
        // No coordinate known: zeros.
        EXPECT_EQ(action->getlongitude(), 0.0f);
        // The override lives only inside these braces, while the packet is read after them. The
        // coordinates must therefore be written into the packet when it is queued.
        testing_support::ScopedSettings located([](platform::Settings& s) {
            s.shake.lastKnownLocation = {116.397125, 39.9};
        });
        // The same action gave 0.0 just before, so the coordinate follows the settings and is not
        // fixed when the action is created.
        EXPECT_EQ(action->getlongitude(), 116.397125f);
        ASSERT_TRUE(action->sendMPReqPacket());
    }
    auto command = sent();
    ASSERT_TRUE(command.is_object());
    EXPECT_EQ(command["type"], "match_pair_req");
    std::string seq = command["seq"];
    ASSERT_EQ(seq.size(), 8u) << seq;  // HH:mm:ss
    // Comparing text works because the fields have two digits: "23:59:59" sorts before "24", while
    // "24:00:00" is longer than "24" and sorts after it.
    EXPECT_TRUE(seq[2] == ':' && seq[5] == ':' && seq < "24" && seq.substr(3, 2) < "60" &&
                seq.substr(6) < "60")
        << seq;
    auto request = command["Request"];
    EXPECT_EQ(request["dev_name"], "Ann");
    EXPECT_EQ(request["peer_id"], "peer-77");
    // Numbers arrive as text, because they travel as XML attributes.
    EXPECT_EQ(request["client_ver"], std::to_string(TpProductIPhone));
    EXPECT_EQ(request["dev_model"], "17.1");
    EXPECT_EQ(request["ability"], "3");
    EXPECT_EQ(request["longitude"], "116.3971252441");
    // Digits are cut off, not rounded: 39.9 as a float is 39.90000152587..., which rounding to ten
    // decimals would end in 59.
    EXPECT_EQ(request["latitude"], "39.9000015258");
    EXPECT_EQ(request["accuracy"], "0.0");
    // No match reply has arrived yet, and the device's id comes from there; the next test sees it
    // set to "me-1".
    EXPECT_EQ(request["dev_id"], "");
}

TEST_F(ShakeActionTest, MatchReplyFillsTheListOrReportsWhyNot) {
    // The same body goes out under three statuses, so a difference in outcome can only come from
    // the status.
    const std::string twoDevices =
        "<Response dev_id=\"me-1\" pair_dev_num=\"2\"><pair_dev dev_id=\"a\" dev_name=\"A\" "
        "ability=\"3\"/><pair_dev dev_id=\"b\" dev_name=\"B\" ability=\"3\"/></Response>";
    // No match: nil and 604, list unchanged.
    front->mPacketQueue();
    ASSERT_TRUE(action->ActionParsePacket(
        relayPacket("<Command type=\"match_pair_resq\" seq=\"1\" status=\"604\" message=\"\">" +
                    twoDevices + "</Command>")));
    auto event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->what, "list");
    EXPECT_EQ(event->status, 604);
    EXPECT_FALSE(event->devices);
    EXPECT_TRUE(front->getDeviceList().empty());
    // The id is taken over even though the reply reported no match.
    EXPECT_EQ(action->mdev_id(), "me-1");

    // Another error status: nothing at all.
    action->ActionParsePacket(
        relayPacket("<Command type=\"match_pair_resq\" seq=\"1\" "
                    "status=\"500\" message=\"\">" +
                    twoDevices + "</Command>"));
    // pending() does not wait. The check holds because the action reports to its front before
    // ActionParsePacket returns.
    EXPECT_EQ(front->pending(), 0u);

    action->ActionParsePacket(
        relayPacket("<Command type=\"match_pair_resq\" seq=\"1\" status=\"0\" message=\"\">" +
                    twoDevices + "</Command>"));
    event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 0);
    EXPECT_EQ(event->devices, 2u);
    ASSERT_EQ(front->getDeviceList().size(), 2u);
    EXPECT_EQ(front->getDeviceList()[1]->getdev_id(), "b");

    // No devices: the current list with status 1.
    action->ActionParsePacket(
        relayPacket("<Command type=\"match_pair_resq\" seq=\"1\" status=\"0\" message=\"\">"
                    "<Response dev_id=\"me-1\" pair_dev_num=\"0\"/></Command>"));
    event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 1);
    // These are the two devices of the previous reply, so this step depends on the one before it.
    EXPECT_EQ(event->devices, 2u);
    EXPECT_EQ(sent(), nullptr);  // none of these is answered
}

TEST_F(ShakeActionTest, PushedDevicesAreAddedOnceAndAlwaysAnswered) {
    // Both rounds push the same dev_id under a new seq: the device must not be added twice, yet
    // the second push still gets its own answer and event.
    for (int round = 0; round < 2; ++round) {
        action->ActionParsePacket(
            relayPacket("<Command type=\"push_dev_list_req\" seq=\"p" + std::to_string(round) +
                        "\"><Request pair_dev_num=\"1\"><pair_dev dev_id=\"c\" dev_name=\"Cy\" "
                        "ability=\"3\"/></Request></Command>"));
        auto answer = sent();
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["type"], "push_dev_list_resq");
        EXPECT_EQ(answer["seq"], "p" + std::to_string(round));
        EXPECT_EQ(answer["status"], "0");
        EXPECT_EQ(answer["message"], "");
        auto event = front->next();
        ASSERT_TRUE(event);
        // Status 2 marks a pushed list; a match reply gives 0 with devices and 1 without.
        EXPECT_EQ(event->status, 2);
        EXPECT_EQ(event->devices, 1u);
    }
    // An empty push is not even answered.
    action->ActionParsePacket(relayPacket(
        "<Command type=\"push_dev_list_req\" seq=\"p9\"><Request pair_dev_num=\"0\"/></Command>"));
    EXPECT_EQ(sent(), nullptr);
    EXPECT_EQ(front->pending(), 0u);
}

TEST_F(ShakeActionTest, FileIdsAreTakenOnlyWhenTheyMatchTheOffer) {
    // The order matters, since the relay's ids are later assigned by position: the first id goes
    // to one.avi, the second to two.avi.
    for (const char* name : {"one.avi", "two.avi"}) {
        auto file = std::make_shared<TpFileCell>();
        file->file_name = name;
        file->file_size = 7;
        front->mSendFilesArray()->addFile(file);
    }
    front->sendWantPlayDevRequest("r1");
    auto offer = sent();
    ASSERT_TRUE(offer.is_object());
    EXPECT_EQ(offer["type"], "select_recver_file_req");
    EXPECT_EQ(offer["Request"]["recv_dev_id"], "r1");
    EXPECT_EQ(offer["Request"]["file_elem_num"], "2");
    // Fatal on purpose, because the next lines index the second element.
    ASSERT_EQ(offer["Request"]["file_elem"].size(), 2u);
    EXPECT_EQ(offer["Request"]["file_elem"][1]["file_name"], "two.avi");
    EXPECT_EQ(offer["Request"]["file_elem"][1]["file_id"], "");

    // ids holds the elements actually sent and count the number the reply claims; first and second
    // are the ids expected on the two files afterwards. Three ids for two files, or a status other
    // than 0, must change neither file.
    struct Case {
        const char* ids;
        int count;
        int status;
        const char* first;
        const char* second;
    } cases[] = {
        {"<file_id id=\"x1\"/><file_id id=\"x2\"/><file_id id=\"x3\"/>", 3, 0, "", ""},
        {"<file_id id=\"x1\"/><file_id id=\"x2\"/>", 2, 7, "", ""},
        // Counted two but named one: only the named position changes.
        {"<file_id id=\"x1\"/>", 2, 0, "x1", ""},
        {"<file_id id=\"y1\"/><file_id id=\"y2\"/>", 2, 0, "y1", "y2"},
    };
    for (const auto& c : cases) {
        // Blank ids make the cases independent of their order; otherwise "x1" from one case could
        // pass for a result of the next.
        for (const auto& file : front->mSendFilesArray()->getFiles()) {
            file->file_id.clear();
        }
        action->ActionParsePacket(
            relayPacket("<Command type=\"select_recver_file_resq\" seq=\"s\" status=\"" +
                        std::to_string(c.status) + "\" message=\"\"><Response file_id_num=\"" +
                        std::to_string(c.count) + "\">" + c.ids + "</Response></Command>"));
        EXPECT_EQ(front->mSendFilesArray()->FileAtIndex(0)->file_id, c.first) << c.ids;
        EXPECT_EQ(front->mSendFilesArray()->FileAtIndex(1)->file_id, c.second) << c.ids;
    }
}

// Nobody is asked before the answer: parsing the offer alone queues the acceptance, keeps the seq
// and fills the receive list.
TEST_F(ShakeActionTest, AnOfferIsAcceptedAtOnceWithItsSeq) {
    action->ActionParsePacket(relayPacket(
        "<Command type=\"push_file_list_recver_req\" seq=\"o-42\"><Request send_dev_name=\"Bo\" "
        "send_dev_id=\"s9\" file_elem_num=\"1\"><file_elem file_id=\"f1\" file_name=\"a.jpg\" "
        "file_size=\"10\"/></Request></Command>"));
    auto answer = sent();
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["type"], "push_file_list_recver_resq");
    EXPECT_EQ(answer["seq"], "o-42");
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["Response"]["send_dev_id"], "s9");
    EXPECT_EQ(front->mseq(), "o-42");
    ASSERT_EQ(front->mReceiveFilesArray()->count(), 1);
    EXPECT_EQ(front->mReceiveFilesArray()->FileAtIndex(0)->file_name, "a.jpg");
}

TEST_F(ShakeActionTest, FinishedPairingsAnswerAndThenQuit) {
    // The file must be listed beforehand, because a URL is assigned to a listed file with the same
    // file_id. The test keeps its own pointer to the object and sees the URL through it.
    auto file = std::make_shared<TpFileCell>();
    file->file_id = "f1";
    front->mReceiveFilesArray()->addFile(file);

    // Refused pairing: answered, status 1.
    action->ActionParsePacket(
        relayPacket("<Command type=\"return_succ_recver_req\" seq=\"r1\" pair_result=\"3\">"
                    "<Request session_id=\"SESS-1\" download_url_num=\"0\"/></Command>"));
    EXPECT_EQ(sent()["type"], "return_succ_recver_resq");
    // The "quit" comes after the answer in the queue, so the relay's request is answered before
    // the session is told to end.
    EXPECT_EQ(sentText(), "quit");
    auto event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->what, "received");
    EXPECT_EQ(event->status, 1);

    // Success without URLs: nothing.
    action->ActionParsePacket(
        relayPacket("<Command type=\"return_succ_recver_req\" seq=\"r2\" pair_result=\"0\">"
                    "<Request session_id=\"SESS-1\" download_url_num=\"0\"/></Command>"));
    // sentText() is needed here: sent() would also give null for a queued "quit" and so hide it.
    EXPECT_EQ(sentText(), std::nullopt);
    EXPECT_EQ(front->pending(), 0u);

    // The unknown id "zz" comes first, so an assignment by position would give f1 the wrong URL.
    action->ActionParsePacket(relayPacket(
        "<Command type=\"return_succ_recver_req\" seq=\"r3\" pair_result=\"0\"><Request "
        "session_id=\"SESS-2\" download_url_num=\"2\"><file_url file_id=\"zz\" url=\"http://x\"/>"
        "<file_url file_id=\"f1\" url=\"http://d/f1\"/></Request></Command>"));
    auto answer = sent();
    EXPECT_EQ(answer["seq"], "r3");
    EXPECT_EQ(sentText(), "quit");
    EXPECT_EQ(file->url, "http://d/f1");
    event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 0);
    EXPECT_EQ(event->id, "SESS-2");
    EXPECT_EQ(action->msession_id(), "SESS-2");

    action->ActionParsePacket(relayPacket(
        "<Command type=\"return_succ_sender_req\" seq=\"u1\" pair_result=\"0\"><Request "
        "session_id=\"SESS-3\" upload_url=\"http://u/1\"/></Command>"));
    EXPECT_EQ(sent()["type"], "return_succ_sender_resq");
    EXPECT_EQ(sentText(), "quit");
    event = front->next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->what, "sent");
    // On the sending side pair_result 0 is reported as status 1, while the receiving side above
    // reports it as 0. The two callbacks do not share a meaning for the number.
    EXPECT_EQ(event->status, 1);
    EXPECT_EQ(event->extra, "http://u/1");
    EXPECT_EQ(action->mupload_url(), "http://u/1");
}

TEST_F(ShakeActionTest, PacketsItCannotUseAreRefusedOrIgnored) {
    // The first line decides: a valid document behind a 400 is not looked at.
    EXPECT_FALSE(action->ActionParsePacket("HTTP/1.1 400 Bad Request\r\n\r\n" +
                                           relayPacket("<Command type=\"match_pair_resq\"/>")));
    EXPECT_FALSE(action->ActionParsePacket("HTTP/1.1 504 Gateway Timeout\r\n\r\n"));
    EXPECT_FALSE(action->ActionParsePacket("garbage"));
    // True means only that the head was usable. An unknown command and a broken document both
    // return true and have no effect.
    EXPECT_TRUE(action->ActionParsePacket(relayPacket("<Command type=\"unknown\" seq=\"1\"/>")));
    EXPECT_TRUE(action->ActionParsePacket("HTTP/1.1 200 OK\r\n\r\n<?xml version=\"1.0\"?><broken"));
    EXPECT_EQ(sentText(), std::nullopt);
    EXPECT_EQ(front->pending(), 0u);
}

TEST(TpSTFPAction, NoCurrentDeviceMakesNoActionAndNoFront) {
    EXPECT_EQ(TpSTFPAction::create(nullptr), nullptr);
    EXPECT_EQ(TpSTFPInterface::create(nullptr), nullptr);
    // Without a queue nothing can be sent.
    TpSTFPAction alone(*testing_support::shakePeer());
    EXPECT_FALSE(alone.enqueuePacket("x"));
    // The result is true although nothing could be queued, so it does not tell whether the packet
    // went out.
    EXPECT_TRUE(alone.sendMPReqPacket());
    // Handlers run without a delegate or lists of a front.
    EXPECT_TRUE(alone.ActionParsePacket(relayPacket(
        "<Command type=\"push_file_list_recver_req\" seq=\"o\"><Request send_dev_id=\"s\" "
        "file_elem_num=\"1\"><file_elem file_id=\"f\"/></Request></Command>")));
}

TEST(TpShakeLists, DevicesAreKeyedByDevIdAndFilesKeepOrder) {
    TpDeviceCellManager devices;
    auto a = std::make_shared<TpDeviceCell>("a", 3);
    a->setMPeerId("pa");
    devices.addDevice(a);
    // The first "a" stays and this one is dropped, as the lookup below shows. Of the four calls
    // only two add a device, the null being ignored as well.
    devices.addDevice(std::make_shared<TpDeviceCell>("a", 1));
    devices.addDevice(nullptr);
    devices.addDevice(std::make_shared<TpDeviceCell>("b", 1));
    EXPECT_EQ(devices.count(), 2);
    EXPECT_EQ(devices.deviceWithDevID("a"), a);
    EXPECT_EQ(devices.deviceWithPeerID("pa"), a);
    EXPECT_EQ(devices.deviceWithPeerID("zz"), nullptr);
    devices.removeDevice(a);
    EXPECT_EQ(devices.deviceWithDevID("a"), nullptr);
    devices.cleanDevice();
    EXPECT_TRUE(devices.getDevices().empty());

    TpFileCellManager files;
    auto f = std::make_shared<TpFileCell>();
    f->file_id = "1";
    f->file_name = "n";
    files.addFile(f);
    files.addFile(f);  // no duplicate check
    files.addFile(nullptr);
    EXPECT_EQ(files.count(), 2);
    EXPECT_EQ(files.FileWithFileName("n"), f);
    // With two files the valid indexes are 0 and 1; anything outside gives null instead of
    // failing.
    EXPECT_EQ(files.FileAtIndex(2), nullptr);
    EXPECT_EQ(files.FileAtIndex(-1), nullptr);
    // One call removes both entries of the same file, taking the count from 2 to 0.
    files.removeFile(f);
    EXPECT_EQ(files.count(), 0);
}

}  // namespace
