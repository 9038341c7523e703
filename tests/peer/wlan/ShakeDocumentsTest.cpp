/*
 * Checks the XML side of the shake protocol: the text form of coordinates, the documents the
 * device builds and the commands it reads from the relay. Built documents are searched for exact
 * text, so the order of attributes is part of what is checked, and some also go through xmllint,
 * which must be installed where the tests run. The parser returns a number from 1 to 6 for the
 * command it recognised, or 0, and leaves the matching struct in a variant record.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "peer/wlan/TpShakeDocuments.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;

// Adds the declaration and the root element, so that a test spells out only the command. The
// parser refuses a document with another root.
std::string wrap(std::string_view command) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrova version=\"1.0\">" +
           std::string(command) + "</Kestrova>";
}

// xmllint, an independent reader, must take every document we build.
void expectWellFormed(const std::string& xml) {
    TempDir dir;
    auto file = dir.path() / "doc.xml";
    // The stream is a temporary, destroyed at the end of this statement. That writes out and
    // closes the file before xmllint opens it.
    std::ofstream(file) << xml;
    // Starting from -1 makes a command that never reported a status count as a failure.
    int status = -1;
    // With --nonet xmllint fetches nothing from the network, so the result depends on the document
    // alone.
    testing_support::runCommand("xmllint --noout --nonet " + file.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << xml;
}

TEST(ShakeFloatText, WritesDigitsOfTheHeldValue) {
    // digits is the most decimals written; at least one always appears, as in "3.0". Digits are
    // cut, not rounded: -122.4194f holds -122.41940307617..., and its ten decimals end in 61, not
    // 62.
    struct Case {
        float value;
        int digits;
        const char* text;
    } cases[] = {
        {12.5f, 10, "12.5"},
        {3.0f, 10, "3.0"},
        {0.0f, 4, "0.0"},
        // 0.1f holds 0.100000001490116...; the rest after one digit is
        // within 0.000001 of zero.
        {0.1f, 10, "0.1"},
        // 12.345f holds 12.345000267028808...
        {12.345f, 10, "12.3450002670"},
        {12.345f, 4, "12.3450"},
        {-0.5f, 10, "-0.5"},
        {-122.4194f, 10, "-122.4194030761"},
        {116.397125f, 10, "116.3971252441"},
    };
    // The rest is judged after shifting the written digits out. For 12.345f three digits leave
    // 12345.000267, a rest of 0.000267 and above the limit, so the output goes on to 12.3450002670
    // instead of stopping at 12.345.
    for (const auto& c : cases) {
        EXPECT_EQ(shakeFloatText(c.value, c.digits), c.text) << c.value;
    }
}

TEST(TpXMLBuilder, BuildsEachCommandAsAWellFormedDocument) {
    TpXMLBuilder builder;
    // The name holds the characters that need escaping inside a double-quoted attribute, and an
    // apostrophe, which does not and must come through as it is.
    builder.initWithInfo("peer-1", "Ann's \"phone\" <&>", 25, "14.2", 3);
    builder.initWithInfo("other", "other", 1, "other", 9);  // filled once
    EXPECT_EQ(builder.basic_info().peer_id, "peer-1");
    EXPECT_EQ(builder.basic_info().filled, 1);

    std::string xml;
    // Without a string to fill, the length returned is 0.
    EXPECT_EQ(builder.BuildMAReqXml(nullptr, "1", 0, 0, 0, ""), 0);
    int length = builder.BuildMAReqXml(&xml, "10:20:30", 12.5f, -3.25f, 0, "d7");
    // The return value is the length in bytes, not a status.
    EXPECT_EQ(length, static_cast<int>(xml.size()));
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << xml;
    EXPECT_NE(xml.find("<Kestrova version=\"1.0\"><Command type=\"match_pair_req\" "
                       "seq=\"10:20:30\"><Request dev_name=\"Ann's &quot;phone&quot; "
                       "&lt;&amp;&gt;\" longitude=\"12.5\" latitude=\"-3.25\" "
                       "accuracy=\"0.0\" peer_id=\"peer-1\" client_ver=\"25\" "
                       "dev_model=\"14.2\" ability=\"3\" dev_id=\"d7\"/>"),
              std::string::npos)
        << xml;
    expectWellFormed(xml);

    auto file = std::make_shared<TpFileCell>();
    // A two-byte UTF-8 character, which must appear in the document as the same two bytes and not
    // as a character reference.
    file->file_name = "clip \xC3\xA9.avi";
    file->file_size = 20;
    builder.BuildSRFReqXml(&xml, "s", "r9", 1, {file});
    // The file_id is empty because the relay hands out the ids only in its reply to this request.
    EXPECT_NE(xml.find("<Request recv_dev_id=\"r9\" file_elem_num=\"1\"><file_elem file_id=\"\" "
                       "file_name=\"clip \xC3\xA9.avi\" file_size=\"20\"/></Request>"),
              std::string::npos)
        << xml;
    expectWellFormed(xml);

    builder.BuildPFLRResqXml(&xml, "q1", 0, "", "s5");
    EXPECT_NE(xml.find("<Command type=\"push_file_list_recver_resq\" seq=\"q1\" status=\"0\" "
                       "message=\"\"><Response send_dev_id=\"s5\"/></Command>"),
              std::string::npos)
        << xml;

    // These three replies differ only in their type and share one signature, so a table of member
    // pointers covers them. A new reply of the same form needs just another row.
    struct Reply {
        int (TpXMLBuilder::*build)(std::string*, std::string_view, int, std::string_view) const;
        const char* type;
    } replies[] = {{&TpXMLBuilder::BuildPDLResqXml, "push_dev_list_resq"},
                   {&TpXMLBuilder::BuildRSSResqXml, "return_succ_sender_resq"},
                   {&TpXMLBuilder::BuildRSRResqXml, "return_succ_recver_resq"}};
    for (const auto& reply : replies) {
        (builder.*reply.build)(&xml, "7", -2, "no");
        EXPECT_NE(xml.find(std::string("<Command type=\"") + reply.type +
                           "\" seq=\"7\" status=\"-2\" message=\"no\"/>"),
                  std::string::npos)
            << xml;
    }
    // Here 1 reports the missing target, whereas the Build methods return a length and give 0 for
    // it.
    EXPECT_EQ(TpXMLBuilder::CreateXml(nullptr), 1);
}

TEST(TpXMLBuilder, ControlBytesAndBrokenUtf8StillGiveAWellFormedDocument) {
    TpXMLBuilder builder;
    // The length is given explicitly: five bytes, of which 0x01 is not allowed in XML 1.0, 0xFF
    // never occurs in UTF-8, and 0xC3 starts a character that the text then ends without.
    builder.initWithInfo("p", std::string("a\x01z\xFF\xC3", 5), 1, "m", 3);
    std::string xml;
    builder.BuildMAReqXml(&xml, "s", 0, 0, 0, "");
    // One question mark replaces one bad byte, so five bytes in give five characters out.
    EXPECT_NE(xml.find("dev_name=\"a?z??\""), std::string::npos) << xml;
    expectWellFormed(xml);
}

TEST(TpXMLParser, ReadsEachCommandOfTheRelay) {
    // One record serves all the calls, and a new parse replaces its content. A reference taken
    // with std::get is valid only until the next ParseXml, so each block finishes with its own
    // first.
    TpShakeRecord record;
    ASSERT_EQ(
        TpXMLParser::ParseXml(
            wrap("<Command type=\"match_pair_resq\" seq=\"1\" status=\"0\" message=\"ok\">\n"
                 "  <Response dev_id=\"me\" pair_dev_num=\"2\">\n"
                 "    <pair_dev dev_id=\"a\" dev_name=\"Ann\" peer_id=\"pa\" ability=\"3\"/>\n"
                 "    <other/>\n"
                 "    <pair_dev dev_id=\"b\" dev_name=\"Bob\" ability=\"1\"/>\n"
                 "  </Response>\n</Command>"),
            &record),
        1);
    const auto& match = std::get<MAResqInfo>(record);
    EXPECT_EQ(match.seq, "1");
    EXPECT_EQ(match.message, "ok");
    EXPECT_EQ(match.dev_id, "me");
    EXPECT_EQ(match.pair_dev_num, 2);
    // The unknown element between the two devices and the white space round them are passed over.
    ASSERT_EQ(match.devices.size(), 2u);
    EXPECT_EQ(match.devices[0]->getdev_id(), "a");
    EXPECT_EQ(match.devices[0]->getDeviceName(), "Ann");
    EXPECT_EQ(match.devices[0]->getPeerId(), "pa");
    EXPECT_EQ(match.devices[0]->getability(), 3);
    EXPECT_EQ(match.devices[1]->getdev_id(), "b");
    // A missing peer_id stays none here and is not filled from the name, unlike in the pushed list
    // below.
    EXPECT_EQ(match.devices[1]->getPeerId(), std::nullopt);

    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"push_dev_list_req\" seq=\"2\"><Request "
                                         "pair_dev_num=\"1\"><pair_dev dev_id=\"c\" "
                                         "dev_name=\"Cy\" ability=\"2\"/></Request></Command>"),
                                    &record),
              2);
    const auto& pushed = std::get<PDLReqInfo>(record);
    ASSERT_EQ(pushed.devices.size(), 1u);
    EXPECT_EQ(pushed.devices[0]->getPeerId(), "Cy");  // taken from the name

    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"select_recver_file_resq\" seq=\"3\" "
                                         "status=\"0\" message=\"\"><Response file_id_num=\"2\">"
                                         "<file_id id=\"f1\"/><file_id id=\"f2\"/></Response>"
                                         "</Command>"),
                                    &record),
              3);
    const auto& ids = std::get<SRFResqInfo>(record);
    ASSERT_EQ(ids.files.size(), 2u);
    // The ids keep the order of the document, which matters because they are later matched to the
    // offered files by position.
    EXPECT_EQ(ids.files[1]->file_id, "f2");

    ASSERT_EQ(TpXMLParser::ParseXml(
                  wrap("<Command type=\"push_file_list_recver_req\" seq=\"4\"><Request "
                       "send_dev_name=\"Ann\" send_dev_id=\"a\" file_elem_num=\"1\"><file_elem "
                       "file_id=\"f1\" file_name=\"x &amp; y.avi\" file_size=\"5000000000\"/>"
                       "</Request></Command>"),
                  &record),
              4);
    const auto& offer = std::get<PFLRReqInfo>(record);
    EXPECT_EQ(offer.send_dev_id, "a");
    ASSERT_EQ(offer.files.size(), 1u);
    EXPECT_EQ(offer.files[0]->file_name, "x & y.avi");
    // Five billion does not fit in 32 bits, so this fails if the size passes through a 32-bit
    // integer.
    EXPECT_EQ(offer.files[0]->file_size, 5000000000LL);

    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"return_succ_sender_req\" seq=\"5\" "
                                         "pair_result=\"0\"><Request session_id=\"S1\" "
                                         "upload_url=\"http://u/1\"/></Command>"),
                                    &record),
              5);
    EXPECT_EQ(std::get<RSSReqInfo>(record).upload_url, "http://u/1");

    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"return_succ_recver_req\" seq=\"6\" "
                                         "pair_result=\"0\"><Request session_id=\"S1\" "
                                         "download_url_num=\"1\"><file_url file_id=\"f1\" "
                                         "url=\"http://d/1\"/></Request></Command>"),
                                    &record),
              6);
    const auto& urls = std::get<RSRReqInfo>(record);
    EXPECT_EQ(urls.session_id, "S1");
    ASSERT_EQ(urls.files.size(), 1u);
    EXPECT_EQ(urls.files[0]->url, "http://d/1");
}

TEST(TpXMLParser, RefusesWhatIsNotARelayCommand) {
    // The command must be the first element under the Kestrova root and of a type the relay sends.
    // In the first DOCTYPE case the entity would spell a known type if it were expanded, so a
    // result of 1 instead of 0 would give the expansion away.
    const std::string cases[] = {
        "",
        "not xml",
        "<Other><Command type=\"match_pair_resq\"/></Other>",
        wrap("<Request/><Command type=\"match_pair_resq\"/>"),
        wrap("<Command type=\"match_pair_req\" seq=\"1\"/>"),  // ours, not the relay's
        wrap("<Command seq=\"1\"/>"),
        // No entity of a document's own is ever expanded.
        "<?xml version=\"1.0\"?><!DOCTYPE Kestrova [<!ENTITY e \"match_pair_resq\">]>"
        "<Kestrova><Command type=\"&e;\"/></Kestrova>",
        "<?xml version=\"1.0\"?><!DOCTYPE Kestrova SYSTEM \"http://127.0.0.1:1/x.dtd\">"
        "<Kestrova><Command type=\"&ext;\"/></Kestrova>",
    };
    for (const auto& text : cases) {
        // The record starts out holding a struct, so the check below proves that a refused
        // document empties it and no older command is left to be mistaken for a new one.
        TpShakeRecord record = MAResqInfo{};
        EXPECT_EQ(TpXMLParser::ParseXml(text, &record), 0) << text;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(record)) << text;
    }
}

TEST(TpXMLParser, KeepsTheCommandPartWhenTheBodyIsMissingOrMisnamed) {
    TpShakeRecord record;
    // A match reply needs a Response, so the Request here is not read, although its content would
    // fit. The command is still recognised and its status counts; the fields of the body keep
    // their defaults.
    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"match_pair_resq\" seq=\"9\" "
                                         "status=\"604\"><Request dev_id=\"x\" pair_dev_num=\"2\">"
                                         "<pair_dev dev_id=\"a\"/></Request></Command>"),
                                    &record),
              1);
    const auto& match = std::get<MAResqInfo>(record);
    EXPECT_EQ(match.status, 604);
    EXPECT_EQ(match.dev_id, "");
    EXPECT_EQ(match.pair_dev_num, 0);
    EXPECT_TRUE(match.devices.empty());
}

TEST(TpXMLParser, CutsTextsToTheirFieldsWithoutSplittingACharacter) {
    std::string longSeq(30, '7');
    // The length is 2 + 57 + 2 bytes. The limit counts bytes, not characters, so 39 bytes hold the
    // first two-byte character and 37 of the following letters.
    std::string name = "\xC3\xA9" + std::string(57, 'n') + "\xC3\xA9";  // 61 bytes
    TpShakeRecord record;
    // The offer claims one file and names none, and is recognised all the same.
    ASSERT_EQ(TpXMLParser::ParseXml(wrap("<Command type=\"push_file_list_recver_req\" seq=\"" +
                                         longSeq + "\"><Request send_dev_name=\"" + name +
                                         "\" send_dev_id=\"a\" file_elem_num=\"1\"/></Command>"),
                                    &record),
              4);
    const auto& offer = std::get<PFLRReqInfo>(record);
    // Text that is too long is shortened, not refused: 19 of the 30 digits remain.
    EXPECT_EQ(offer.seq, std::string(19, '7'));
    // 39 bytes at most: the last whole character before the cut.
    EXPECT_EQ(offer.send_dev_name, "\xC3\xA9" + std::string(37, 'n'));
}

}  // namespace
