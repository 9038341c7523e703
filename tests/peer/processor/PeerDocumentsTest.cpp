/*
 * Checks the XML documents and cookies with which peers describe themselves, offer files and
 * answer offers. The tests compare what TpProcessorParser writes byte for byte, then feed it that
 * text or a hand-written document and look at the peer, file group or transaction id that comes
 * out. The fixture registers a local device for the Wi-Fi type before each test and clears it
 * afterwards, since replies are written about that device and not the one passed in. Reading host
 * information can also store a picture on disk, so the tests look at the files under a temporary
 * home as well.
 */
#include "peer/processor/TpProcessorParser.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/ks_common.h"

#include "peer/TpDeviceContext.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "客厅的手机";
// The same name as above: its fifteen UTF-8 bytes become twenty Base64 characters without padding.
// Change both constants together.
constexpr const char* kNameBase64 = "5a6i5Y6F55qE5omL5py6";
constexpr const char* kLocalId = "a0b1c2d3e4f5";

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The local device as the Wi-Fi transport announces it, without discovery.
class LocalContext : public TpDeviceContext {
public:
    // Null until SetUp fills it. Tests pass this same object to the writers, so the device asked
    // for and the registered one are identical there.
    std::shared_ptr<TpPeer> local;
    std::shared_ptr<TpPeer> getCurrentPeer() override { return local; }
};

// Sets no auth, picture path or user name. A device made here is therefore written with ks_auth 0,
// and a test that needs a picture has to supply one.
std::shared_ptr<TpPeer> makePeer(const std::string& id, const std::string& ip) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(id);
    peer->setMDeviceName(kName);
    peer->setMIp(ip);
    peer->setMPort("2146");
    peer->setMOsVersion("6.1.0");
    peer->setMUiVersion("1.0");
    peer->setMProductType(25);
    peer->setMDeviceType(1);
    return peer;
}

// Puts command and body in as they are, so the caller escapes them and ends each body line with CR
// LF. No line end follows the closing Kestrova tag, which matters where whole documents are
// compared.
std::string envelope(const std::string& command, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
           "<Command type=\"" +
           command + "\">\r\n" + body + "</Command>\r\n</Kestrova>";
}

std::string readAll(const Text& path) {
    return path ? platform::readFile(*path).value_or("<unreadable>") : "<no path>";
}

class PeerDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context->local = makePeer(kLocalId, "192.168.1.20");
        TpDeviceContext::setContextForType(TpDeviceTypeWifi, context);
    }
    // The registration is made through a static call and would outlive the fixture, so it is
    // cleared to keep this device out of later tests.
    void TearDown() override { TpDeviceContext::setContextForType(TpDeviceTypeWifi, nullptr); }

    // The path is dereferenced, so id must be one for which the file manager gives a path. A
    // failed assertion leaves this helper only, and the calling test goes on.
    void writeAvatar(const std::string& id, const std::string& bytes) {
        files.ensureAvatarHome();
        ASSERT_TRUE(platform::writeFileAtomically(*files.getAvatarPath(id), bytes));
    }

    // Members are built from the top down and destroyed in reverse, so the temporary home is there
    // before the file manager and outlives it.
    testing_support::TempHome home;
    std::shared_ptr<LocalContext> context = std::make_shared<LocalContext>();
    TpFileManager files;
};

TEST_F(PeerDocumentsTest, HostInformationIsWrittenByteForByte) {
    writeAvatar(kLocalId, std::string(66, 'A'));
    // Sixty-six bytes are 22 groups of three, and AAA encodes to QUFB, so the expected text is 22
    // repeats without padding. The size also lies just above the 64 bytes at which a picture is
    // left out.
    const std::string icon = "<icon type=\"jpg\">" + repeat("QUFB", 22) + "</icon>\r\n";
    // The spelling sw_verion is what goes over the wire in XML, so the comparison needs it
    // exactly.
    const std::string tail = " device_name=\"" + std::string(kNameBase64) +
                             "\" os_version=\"6.1.0\" sw_verion=\"1.0\" product_id=\"25\">\r\n";
    // The shared part stops before peer_id because the request puts five spaces there and the
    // reply one.
    const std::string head =
        "<hostinfo server_type=\"kes_trova\" ip=\"192.168.1.20\" ks_port=\"2146\" ks_auth=\"0\"";

    EXPECT_EQ(
        TpProcessorParser::xmlStringFromDeviceRequest(context->local),
        envelope("server_info_req", "<Request>\r\n" + head + "     peer_id=\"" + kLocalId + "\"" +
                                        tail + icon + "</hostinfo>\r\n</Request>\r\n"));
    // The reply describes the local device whatever device it is asked for.
    auto remote = makePeer("0f0e0d0c0b0a", "192.168.1.30");
    EXPECT_EQ(
        TpProcessorParser::responseStringForRequestDevice(remote),
        envelope("server_info_resp", "<Request>\r\n" + head + " peer_id=\"" + kLocalId + "\"" +
                                         tail + icon + "</hostinfo>\r\n</Request>\r\n"));

    // A picture of 64 bytes or fewer is not sent.
    writeAvatar(kLocalId, std::string(64, 'A'));
    // The icon element itself stays in the document, with no text in it.
    EXPECT_NE(TpProcessorParser::responseStringForRequestDevice(remote).find(
                  "<icon type=\"jpg\"></icon>\r\n"),
              std::string::npos);
}

TEST_F(PeerDocumentsTest, HostInformationReadsBackWithItsAvatar) {
    // A device other than the local one is described with its own picture.
    auto remote = makePeer("0f0e0d0c0b0a", "192.168.1.30");
    std::string picture;
    // Since 7 is odd, the first 256 steps give each byte value once, zero included, so the picture
    // would show any byte lost on the way through Base64.
    for (int i = 0; i < 300; ++i) {
        picture.push_back(static_cast<char>(i * 7));
    }
    testing_support::TempDir dir;
    ASSERT_TRUE(platform::writeFileAtomically(dir / "face.jpg", picture));
    // This path lies outside the avatar directory, so finding the picture under the avatar path
    // later proves it travelled through the document.
    remote->setMIconPath((dir / "face.jpg").string());
    remote->setMAuth("1");
    remote->setMProductType(26);

    std::string request = TpProcessorParser::xmlStringFromDeviceRequest(remote);
    // An independent reader sees the attributes as written.
    EXPECT_EQ(
        testing_support::runCommand(
            "python3 -c 'import sys, xml.dom.minidom as m; "
            "h = m.parseString(sys.stdin.buffer.read()).getElementsByTagName(\"hostinfo\")[0];"
            " print(sorted(h.attributes.keys()))' <<'EOF'\n" +
            request + "\nEOF"),
        "['device_name', 'ip', 'ks_auth', 'ks_port', 'os_version', 'peer_id', "
        "'product_id', 'server_type', 'sw_verion']\n");

    auto parsed = TpProcessorParser::parseRequestXml(request);
    ASSERT_EQ(parsed->mType, TpProcessorParserResult::kServerInfoReq);
    auto peer = parsed->peer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->getPeerId(), "0f0e0d0c0b0a");
    EXPECT_EQ(peer->getDeviceName(), kName);
    EXPECT_EQ(peer->getIp(), "192.168.1.30");
    // No attribute carries a device type. In the documents read in these tests, host information
    // with an ip gives 1 and without one gives 0.
    EXPECT_EQ(peer->getDeviceType(), 1);
    EXPECT_EQ(peer->getPort(), "2146");
    EXPECT_EQ(peer->getAuth(), "1");
    EXPECT_EQ(peer->getOsVersion(), "6.1.0");
    EXPECT_EQ(peer->getUiVersion(), std::nullopt);  // written as sw_verion, read as sw_version
    EXPECT_EQ(peer->getProductType(), 26);
    // The reader points the peer at the stored copy under its id, not at the sender's own path,
    // which is not in the document.
    EXPECT_EQ(peer->getIconPath(), files.getAvatarPath("0f0e0d0c0b0a"));
    EXPECT_EQ(readAll(peer->getIconPath()), picture);

    // The reply was asked for remote but comes back with the local id, as replies describe the
    // registered device.
    auto reply = TpProcessorParser::parseReponseXml(
        TpProcessorParser::responseStringForRequestDevice(remote));
    ASSERT_EQ(reply->mType, TpProcessorParserResult::kServerInfoResp);
    EXPECT_EQ(reply->peer()->getPeerId(), kLocalId);
    // Each reader takes its own direction: a request given to the reply reader is type 0, although
    // the text is well formed.
    EXPECT_EQ(TpProcessorParser::parseReponseXml(request)->mType, 0);
    EXPECT_EQ(TpProcessorParser::deviceFromServerInfo(request)->getPeerId(), "0f0e0d0c0b0a");
}

TEST_F(PeerDocumentsTest, HostInformationWrittenByAnotherPeerIsRead) {
    // Ninety bytes become 120 Base64 characters, so the break inserted at 60 falls in the middle
    // of the text and has to be skipped in decoding.
    std::string picture(90, '\xff');
    std::string wrapped = HTTPTools::base64StringFromData(picture);
    wrapped.insert(60, "\r\n  ");
    // Differs from the documents written here in quotes, attribute order, indentation and an
    // unknown attribute, so the reader may not depend on any of these. It spells sw_version in
    // full, and that value is read.
    const std::string document =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<Kestrova version='1.0'><Command type='server_info_resp'>\n"
        "  <Request>\n"
        "    <hostinfo product_id='24' peer_id='PC-7F3A' ip='10.0.0.5' ks_port='2146'\n"
        "              device_name='" +
        std::string(kNameBase64) +
        "' sw_version='3.2' os_version='Windows 10' extra='x'>\n"
        "      <icon type='jpg'>\n" +
        wrapped +
        "\n      </icon>\n"
        "    </hostinfo>\n"
        "  </Request>\n"
        "</Command></Kestrova>\n";
    auto reply = TpProcessorParser::parseReponseXml(document);
    ASSERT_EQ(reply->mType, TpProcessorParserResult::kServerInfoResp);
    auto peer = reply->peer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->getPeerId(), "PC-7F3A");
    EXPECT_EQ(peer->getDeviceName(), kName);
    EXPECT_EQ(peer->getAuth(), "0");  // none sent
    EXPECT_EQ(peer->getUiVersion(), "3.2");
    EXPECT_EQ(peer->getOsVersion(), "Windows 10");
    EXPECT_EQ(peer->getProductType(), 24);
    EXPECT_EQ(readAll(files.getAvatarPath("PC-7F3A")), picture);
}

TEST_F(PeerDocumentsTest, OddDocumentsGiveNoCommandOrAPartialPeer) {
    // The external entity case points at this file. If the entity were resolved, its contents
    // could turn up as the peer id; the expected outcome is type 0 and no peer.
    const std::string secret = (home.root() / "secret").string();
    ASSERT_TRUE(platform::writeFileAtomically(secret, "top secret"));
    auto hostinfo = [](const std::string& attributes) {
        return envelope("server_info_req",
                        "<Request>\r\n<hostinfo " + attributes + "></hostinfo>\r\n</Request>\r\n");
    };
    // The type is the expected mType, 0 for no command and 1 for server_info_req. The flag peer
    // tells whether a peer comes with it, and the last two fields count only then.
    struct Case {
        std::string name, body;
        int type;
        bool peer;
        Text peerId;
        int deviceType;
    };
    // Two levels of failure are kept apart. A document that is not one known request command gives
    // type 0, while a recognised command with poor contents keeps type 1: without hostinfo there
    // is no peer, and with a missing or unsafe id there is a peer whose id is null.
    const Case cases[] = {
        {"empty", "", 0, false, {}, 0},
        {"not xml", "server_info_req", 0, false, {}, 0},
        {"no type", "<Kestrova><Command></Command></Kestrova>", 0, false, {}, 0},
        {"unknown type", envelope("hello", ""), 0, false, {}, 0},
        {"reply type", envelope("server_info_resp", ""), 0, false, {}, 0},
        {"two commands",
         "<Kestrova><Command type='server_info_req'/><Command type='server_info_req'/></Kestrova>",
         0,
         false,
         {},
         0},
        {"external entity",
         "<!DOCTYPE Kestrova [<!ENTITY e SYSTEM 'file://" + secret +
             "'>]><Kestrova><Command type='server_info_req'><Request><hostinfo peer_id='&e;'/>"
             "</Request></Command></Kestrova>",
         0,
         false,
         {},
         0},
        {"no hostinfo", envelope("server_info_req", "<Request/>"), 1, false, {}, 0},
        {"no peer id", hostinfo("ip=\"1.2.3.4\""), 1, true, std::nullopt, 1},
        {"no ip", hostinfo("peer_id=\"abc\""), 1, true, "abc", 0},
        {"unsafe peer id", hostinfo("peer_id=\"../../x\" ip=\"1.2.3.4\""), 1, true, std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = TpProcessorParser::parseRequestXml(c.body);
        // The result object is there even for empty or malformed text, so callers look at mType
        // and not for a null result.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->mType, c.type);
        auto peer = result->peer();
        EXPECT_EQ(peer != nullptr, c.peer);
        if (peer) {
            EXPECT_EQ(peer->getPeerId(), c.peerId);
            EXPECT_EQ(peer->getDeviceType(), c.deviceType);
            EXPECT_EQ(peer->getAuth(), "0");
        }
    }
    // A document beyond the reader's size cap is not read.
    testing_support::ScopedSettings small([](platform::Settings& s) { s.codec.xmlMaxInput = 64; });
    // The same attributes gave type 1 in the "no ip" case, so the lowered cap alone makes the
    // difference here.
    EXPECT_EQ(TpProcessorParser::parseRequestXml(hostinfo("peer_id=\"abc\""))->mType, 0);
}

TEST_F(PeerDocumentsTest, AnAvatarIsStoredOnlyForASafePeerIdAndWithinItsSize) {
    testing_support::ScopedSettings cap([](platform::Settings& s) { s.peer.avatarMaxBytes = 200; });
    // The byte count is that of the picture before encoding, which is what both limits apply to.
    // 200 bytes pass under a cap of 200 although their Base64 text has 268 characters.
    auto withIcon = [](const std::string& id, std::size_t bytes) {
        return envelope("server_info_resp",
                        "<Request>\r\n<hostinfo peer_id=\"" + id + "\">\r\n<icon type=\"jpg\">" +
                            HTTPTools::base64StringFromData(std::string(bytes, 'p')) +
                            "</icon>\r\n</hostinfo>\r\n</Request>\r\n");
    };
    struct Case {
        std::string id;
        std::size_t bytes;
        bool stored;
    };
    // The sizes stand on both sides of each bound: 64 is refused and 65 stored, 200 is stored and
    // 201 refused. The other ids have an acceptable size and fail on the id, the last one with
    // twenty plain letters and digits.
    const Case cases[] = {
        {"peer64", 64, false},   {"peer65", 65, true},
        {"peer200", 200, true},  {"peer201", 201, false},
        {"..", 100, false},      {"a/b", 100, false},
        {"../peer", 100, false}, {"a2345678901234567890", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto peer = TpProcessorParser::parseReponseXml(withIcon(c.id, c.bytes))->peer();
        ASSERT_TRUE(peer);
        Text path = files.getAvatarPath(c.id);
        // The icon path is set the same way whether or not a picture was stored, as for peer64, so
        // a path does not prove that there is a file.
        EXPECT_EQ(peer->getIconPath(), path);
        EXPECT_EQ(TpFileManager::isFileExist(path), c.stored);
    }
    // Nothing but the safe ids' own files were written.
    std::vector<std::string> written;
    // The search starts at the home and not at the avatar directory, so a file written through
    // "../peer" to a place above that directory would be found.
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
        if (entry.is_regular_file()) {
            written.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified. By characters, peer200 sorts before peer65.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"peer200", "peer65"}));
    // A later picture replaces the earlier one.
    TpProcessorParser::parseReponseXml(withIcon("peer65", 70));
    // Seventy bytes replace the earlier 65, so a leftover or appended text would show.
    EXPECT_EQ(readAll(files.getAvatarPath("peer65")), std::string(70, 'p'));
}

TEST_F(PeerDocumentsTest, AvatarsOfOtherPeersStayWithinTheBoundOldestGoingFirst) {
    testing_support::ScopedSettings cap(
        [](platform::Settings& s) { s.discovery.maxHostInfoRecords = 3; });
    auto store = [](const std::string& id) {
        TpProcessorParser::parseReponseXml(envelope(
            "server_info_resp", "<Request>\r\n<hostinfo peer_id=\"" + id +
                                    "\">\r\n<icon type=\"jpg\">" +
                                    HTTPTools::base64StringFromData(std::string(100, 'p')) +
                                    "</icon>\r\n</hostinfo>\r\n</Request>\r\n"));
    };
    // Takes the avatar directory from the path of an arbitrary id, which need not have a file.
    auto kept = [&] {
        std::vector<std::string> names;
        for (const auto& entry :
             fs::directory_iterator(fs::path(*files.getAvatarPath("x")).parent_path())) {
            if (entry.is_regular_file()) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // The device's own picture is never given up, whatever its age.
    writeAvatar(ks_common::getPeerId().value_or("own"), std::string(100, 'o'));
    // Without a peer id the picture is stored under a plain name and has no protection, which is
    // why the last check depends on the id being there.
    const std::string own = ks_common::getPeerId().value_or("own");
    // The order of storing sets the ages: the own picture is oldest, then peer1, and peer5 is
    // newest.
    for (const char* id : {"peer1", "peer2", "peer3", "peer4", "peer5"}) {
        store(id);
    }
    auto after = kept();
    // The own picture counts towards the three, so with a peer id two of the five others remain.
    // The checks name peer5 as kept and peer1 as gone and leave the remaining place open.
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(std::count(after.begin(), after.end(), "peer5") == 1);
    EXPECT_TRUE(std::count(after.begin(), after.end(), "peer1") == 0);
    if (ks_common::getPeerId()) {
        EXPECT_TRUE(std::count(after.begin(), after.end(), own) == 1);
    }
}

TEST_F(PeerDocumentsTest, SendRequestsAreWrittenByteForByteAndReadBack) {
    const std::vector<std::string> paths = {"/photos/a<b&c.txt", "/photos/相片.JPG"};
    // The sizes pair with the paths by position, and their sum, 3 + 5, becomes total_size.
    std::string document = TpProcessorParser::xmlSendFileFromFilePathsRequest(paths, {3, 5});
    // Names lose their directories and are escaped. The category follows from the extension
    // without regard to case, so .JPG is an image.
    EXPECT_EQ(document,
              envelope("send_file_req",
                       "<Request file_num=\"2\" total_size=\"8\" type=\"0\"> \r\n"
                       "<file catolog=\"document\" name=\"a&lt;b&amp;c.txt\" size=\"3\" />\r\n"
                       "<file catolog=\"image\" name=\"相片.JPG\" size=\"5\" />\r\n"
                       "</Request>\r\n"));

    auto parsed = TpProcessorParser::parseRequestXml(document);
    ASSERT_EQ(parsed->mType, TpProcessorParserResult::kSendFileReq);
    auto group = parsed->fileGroup();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->mType(), 0);
    auto entries = group->mFileList();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->mFilePath(), "a<b&c.txt");
    // A send request has no url attribute, so the reader makes one from a slash and the unescaped
    // name.
    EXPECT_EQ(entries[0]->mUrl(), "/a<b&c.txt");
    // A document reads back as category 3 with the name txt, whereas the sender's own group below
    // calls it document. Code that compares category names has to know which side made the group.
    EXPECT_EQ(entries[0]->mCategory(), 3);
    EXPECT_EQ(entries[0]->mCategoryName(), "txt");
    EXPECT_EQ(entries[0]->mFileSize(), 3u);
    EXPECT_EQ(entries[1]->mFilePath(), "相片.JPG");
    EXPECT_EQ(entries[1]->mCategory(), 2);
    EXPECT_EQ(entries[1]->mType(), 0);

    // The sender's own group keeps the plain paths.
    auto sent = TpShakeFileGroup::createSendFileGroupFromPaths(paths, {3, 5});
    EXPECT_EQ(sent->mType(), 0);
    EXPECT_EQ(sent->mFileList()[0]->mFilePath(), "/photos/a<b&c.txt");
    EXPECT_EQ(sent->mFileList()[0]->mCategoryName(), "document");
    EXPECT_EQ(sent->mFileList()[1]->mFileSize(), 5u);
    // Empty lists give a group without files, not a null group.
    EXPECT_TRUE(TpShakeFileGroup::createSendFileGroupFromPaths({}, {})->mFileList().empty());
}

TEST_F(PeerDocumentsTest, ShareRequestsCarryTheirUrlsWithAmpersandsEscaped) {
    // The first size does not fit in 32 bits, so a narrower type anywhere between writer and
    // reader would change it or the total of 5000000007.
    std::vector<std::shared_ptr<TpShakeFile>> entries = {
        std::make_shared<TpShakeFile>("旅行.mp4", 5000000000ull, "http://h/d?a=1&b=2"),
        std::make_shared<TpShakeFile>("x&y.doc", 7, "http://h/e"),
    };
    std::string document = TpProcessorParser::xmlShareFileFromListRequest(entries);
    EXPECT_EQ(document,
              envelope("send_file_req",
                       "<Request file_num=\"2\" total_size=\"5000000007\" type=\"2\"> \r\n"
                       "<file catolog=\"video\" name=\"旅行.mp4\" url=\"http://h/d?a=1&amp;b=2\" "
                       "size=\"5000000000\" />\r\n"
                       "<file catolog=\"document\" name=\"x&amp;y.doc\" url=\"http://h/e\" "
                       "size=\"7\" />\r\n"
                       "</Request>\r\n"));
    auto group = TpProcessorParser::parseRequestXml(document)->fileGroup();
    ASSERT_TRUE(group);
    // Type 2 marks a share request, whose entries bring their own urls; the send request above has
    // type 0.
    EXPECT_EQ(group->mType(), 2);
    auto read = group->mFileList();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->mUrl(), "http://h/d?a=1&b=2");
    EXPECT_EQ(read[0]->mFilePath(), "旅行.mp4");
    EXPECT_EQ(read[0]->mFileSize(), 5000000000ull);
    EXPECT_EQ(read[1]->mFilePath(), "x&y.doc");
    EXPECT_EQ(read[1]->mType(), 2);
    // Comparing the vectors compares pointers, so the group must hold these same objects in the
    // same order, not copies.
    EXPECT_EQ(TpShakeFileGroup::createShareFileGroupFromPaths(entries)->mFileList(), entries);
}

TEST_F(PeerDocumentsTest, FileEntriesAsOtherPeersWriteThem) {
    // The announced file_num stays at 1 whether the body has no, one or two files, so the entries
    // themselves decide how many are read.
    auto request = [](const std::string& inner) {
        return envelope("send_file_req",
                        "<Request file_num='1' total_size='0' type='0'>" + inner + "</Request>");
    };
    struct Case {
        std::string inner;
        std::vector<std::string> files;  // "path|category|categoryName|size|url"
    };
    // A catolog of other reads as category 3, txt, while a missing one gives 4, other. A size that
    // is missing or not a number becomes 0, directories are cut from the name, and an entry
    // without a name is left out, as the bare image entry after x.mp3 shows.
    const Case cases[] = {
        {"", {}},
        {"<file catolog='other' name='a.bin' size='1'/>", {"a.bin|3|txt|1|/a.bin"}},
        {"<file name='a.bin' size='1'/>", {"a.bin|4|other|1|/a.bin"}},
        {"<file catolog='video' name='dir/x.mp4' size='abc'/>", {"x.mp4|1|video|0|/x.mp4"}},
        {"<file catolog='music' name='x.mp3' size='5000000000'/><file catolog='image'/>",
         {"x.mp3|0|music|5000000000|/x.mp3"}},
        {"<file catolog='image' name='1.jpg'/><file catolog='image' name='2.jpg'/>",
         {"1.jpg|2|image|0|/1.jpg", "2.jpg|2|image|0|/2.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        auto parsed = TpProcessorParser::parseRequestXml(request(c.inner));
        ASSERT_EQ(parsed->mType, 2);
        ASSERT_TRUE(parsed->fileGroup());
        std::vector<std::string> seen;
        for (const auto& file : parsed->fileGroup()->mFileList()) {
            // Each entry is flattened to one text, so a single comparison covers all five fields
            // and the order of the files.
            seen.push_back(textOrNull(file->mFilePath()) + "|" + std::to_string(file->mCategory()) +
                           "|" + textOrNull(file->mCategoryName()) + "|" +
                           std::to_string(file->mFileSize()) + "|" + textOrNull(file->mUrl()));
        }
        EXPECT_EQ(seen, c.files);
    }
}

TEST_F(PeerDocumentsTest, TransactionIdsAreWrittenAsAResponseAndReadFromTheRequest) {
    // The group may be null here; the id is all that the document carries.
    EXPECT_EQ(TpProcessorParser::xmlStringFromSendFileResponse(nullptr, "p_1_2"),
              envelope("send_file_resp", "<Response transaction_id=\"p_1_2\" />\r\n"));
    // Read from a hand-written document with a Request element, where the one written above has
    // Response.
    auto read = TpProcessorParser::parseReponseXml(
        envelope("send_file_resp", "<Request transaction_id=\"p_1_2\" />\r\n"));
    EXPECT_EQ(read->mType, TpProcessorParserResult::kSendFileResp);
    EXPECT_EQ(read->transactionId(), "p_1_2");
    EXPECT_EQ(TpProcessorParser::getTransactionIdFromDictionary({{"transaction_id", "p_1_2"}}),
              std::nullopt);
}

TEST_F(PeerDocumentsTest, HostInformationTravelsInCookies) {
    // The odd pieces sit among good ones on purpose: the space after ks_auth=1, the second equals
    // sign in os_version, a piece with no equals sign and one with no key. None of them may spoil
    // the fields around it.
    const std::string header =
        "ip=10.0.0.5; ks_port=2146;ks_auth=1 ;\r\n peer_id=PC-7F3A; "
        "device_name=" +
        std::string(kNameBase64) +
        "; product_id=24; os_version=Windows=10; sw_version=3.2; "
        "user_name=u; broken; =x";
    auto peer = TpPeerInfo::createPeerFromCookies(header);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->getIp(), "10.0.0.5");
    EXPECT_EQ(peer->getPort(), "2146");
    EXPECT_EQ(peer->getAuth(), "1");
    EXPECT_EQ(peer->getPeerId(), "PC-7F3A");
    EXPECT_EQ(peer->getDeviceName(), kName);
    EXPECT_EQ(peer->getProductType(), 24);
    EXPECT_EQ(peer->getOsVersion(), "Windows=10");
    EXPECT_EQ(peer->getUiVersion(), "3.2");
    // The user_name cookie is in the header but does not reach the peer.
    EXPECT_EQ(peer->getUserName(), std::nullopt);
    // Stays 0 although an ip was sent, unlike host information read from XML.
    EXPECT_EQ(peer->getDeviceType(), 0);
    // Cookies without a usable peer id give no peer at all, whereas the XML reader returns one
    // with a null id.
    for (const Text& refused : {Text(), Text(""), Text("ip=1.2.3.4"), Text("peer_id=../x"),
                                Text("peer_id="), Text("peer_id=a b")}) {
        EXPECT_EQ(TpPeerInfo::createPeerFromCookies(refused), nullptr) << textOrNull(refused);
    }

    TpServerResponse response;
    TpProcessorParser::addCookiesToResponse(response, context->local);
    // The device name is in Base64 as in the XML, but the version key is spelled sw_version here.
    EXPECT_EQ(response.mCookies, (std::map<std::string, std::string>{
                                     {"server_type", "kes_trova"},
                                     {"peer_id", kLocalId},
                                     {"ks_auth", "0"},
                                     {"device_name", kNameBase64},
                                     {"ip", "192.168.1.20"},
                                     {"os_version", "6.1.0"},
                                     {"ks_port", "2146"},
                                     {"sw_version", "1.0"},
                                     {"product_id", "25"},
                                 }));
    TpServerResponse none;
    // A null device is accepted and leaves just the server type and a product id of 0.
    TpProcessorParser::addCookiesToResponse(none, nullptr);
    EXPECT_EQ(none.mCookies, (std::map<std::string, std::string>{{"server_type", "kes_trova"},
                                                                 {"product_id", "0"}}));
    // What a reply carries reads back as the same device.
    std::string line;
    for (const auto& [key, value] : response.mCookies) {
        line += key + "=" + value + "; ";
    }
    auto back = TpPeerInfo::createPeerFromCookies(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getDeviceName(), kName);
    // The version survives this round trip because the cookie writer and reader use the same key;
    // through the XML request it comes back null.
    EXPECT_EQ(back->getUiVersion(), "1.0");
}

}  // namespace
