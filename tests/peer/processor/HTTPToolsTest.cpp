/*
 * Checks the Base64, MD5, cookie and gzip helpers, then the XML escaper and tree writer, against
 * fixed results. MD5 names and gzip members are also held against the shell's own tools, so
 * md5sum, cut and gzip must be installed where the tests run. Many expectations turn on null
 * against empty text, which these helpers keep apart.
 */
#include "peer/processor/HTTPTools.h"

#include <fstream>

#include <gtest/gtest.h>

#include "peer/processor/XmlFormatMake.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

TEST(HTTPToolsTest, Base64EncodesStrictlyAndDecodesLeniently) {
    // Lengths zero to four cover each ending: nothing left over, one byte left with two pads, two
    // bytes left with one. The four high bytes split into //79 and /A==.
    const std::pair<std::string, std::string> encodings[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
    for (const auto& [bytes, text] : encodings) {
        EXPECT_EQ(HTTPTools::base64StringFromData(bytes), text);
        EXPECT_EQ(HTTPTools::base64DataFromString(text), bytes);
    }
    // Characters outside the alphabet are skipped. Y stands for 24, or 011000, and two zero bits
    // make it 01100000, the backquote.
    const std::pair<Text, std::string> decodings[] = {
        {std::nullopt, ""},   {"YW\r\nI=", "ab"},
        {" Y W J j ", "abc"}, {"YWJ", ""},  // a last group without "=" is dropped
        {"YWJjZA", "abc"},                  // likewise after whole groups
        {"Y===", "`"},                      // one character before "=" gives one byte
        {"YQ=trailing", "a"},               // the first "=" ends the text
        {"YWJj=ZGVm", "abc"}, {"*YW-Jj!", "abc"},
    };
    for (const auto& [text, bytes] : decodings) {
        EXPECT_EQ(HTTPTools::base64DataFromString(text), bytes) << textOrNull(text);
    }
    // Long texts (an avatar) pass whole, line breaks and all.
    std::string picture;
    for (int i = 0; i < 100000; ++i) {
        picture.push_back(static_cast<char>(i * 31 + i / 7));
    }
    std::string text = HTTPTools::base64StringFromData(picture);
    // The step is 78 because each insertion adds two characters to a line of 76.
    for (std::size_t at = 76; at < text.size(); at += 78) {
        text.insert(at, "\r\n");
    }
    EXPECT_TRUE(HTTPTools::base64DataFromString(text) == picture);
}

TEST(HTTPToolsTest, Md5NamesMatchTheMd5Tool) {
    for (std::string text : {"", "abc", "/home/用户/照片.jpg"}) {
        // printf %s adds no line end, so both sides hash the same bytes. The text must hold no
        // single quote, which would end the shell's quoting.
        EXPECT_EQ(HTTPTools::md5(text),
                  testing_support::runCommand("printf %s '" + text + "' | md5sum | cut -c1-32")
                      .substr(0, 32))
            << text;
    }
}

TEST(HTTPToolsTest, CookieTextsSplitAtSemicolonsAndTheFirstEquals) {
    auto cookies = HTTPTools::cookieWithString(" a=1; b = 2 ;c=x=y;flag;\r\n d=");
    ASSERT_TRUE(cookies);
    // Each piece is trimmed before it is split, so the spaces around the inner equals sign stay in
    // "b " and " 2". A piece without an equals sign is dropped, while d= keeps an empty value.
    EXPECT_EQ(*cookies, (HTTPTools::Cookies{{"a", "1"}, {"b ", " 2"}, {"c", "x=y"}, {"d", ""}}));
    EXPECT_EQ(HTTPTools::cookieWithString(std::nullopt), std::nullopt);
    EXPECT_EQ(HTTPTools::cookieWithString(""), std::nullopt);
    EXPECT_EQ(HTTPTools::stringForCookie({{"a", "1"}, {"b", "2"}}), "a=1; b=2; ");
    EXPECT_EQ(HTTPTools::stringForCookie({}), std::nullopt);
}

TEST(HTTPToolsTest, GzipMembersAreReadByTheGzipTool) {
    testing_support::TempDir dir;
    const std::string text = "<Kestrova>" + std::string(5000, 'k') + "</Kestrova>";
    auto member = HTTPTools::gzipData(text);
    ASSERT_TRUE(member);
    { std::ofstream(dir / "m.gz", std::ios::binary) << *member; }
    // The stream above closes with its block, so the whole member is written before gzip opens it.
    EXPECT_EQ(testing_support::runCommand("gzip -dc " + (dir / "m.gz").string()), text);
    EXPECT_EQ(HTTPTools::ungzipData(*member), text);

    testing_support::LogCapture log;
    EXPECT_EQ(HTTPTools::gzipData(""), std::nullopt);
    EXPECT_TRUE(log.contains("gzipData: Error: Can't compress an empty or null NSData object."));
    EXPECT_EQ(HTTPTools::ungzipData(""), "");
    EXPECT_EQ(HTTPTools::ungzipData("not a member"), std::nullopt);
    // Three bytes fewer cut into the eight-byte trailer, so even a member with all its compressed
    // data gives null.
    EXPECT_EQ(HTTPTools::ungzipData(member->substr(0, member->size() - 3)), std::nullopt);
}

TEST(XmlFormatMakeTest, EscapingReplacesEachCharacterOnce) {
    const std::pair<Text, Text> cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"&lt;", "&amp;lt;"},
        {"照片", "照片"},
        // The peers read tabs and line ends as they come today.
        {"a\tb\nc\r", "a\tb\nc\r"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(XmlFormatMake::stringByEscape(text), escaped) << textOrNull(text);
    }
}

TEST(XmlFormatMakeTest, TheTreeWriterIndentsOneTabPerDepth) {
    auto make = XmlFormatMake::xmlMakeInit();
    make->xmlMakeNewDoc();
    xmlNodePtr root = make->xmlMakeNewNode("Kestrova");
    make->xmlMakeSetRoot(root);
    xmlNodePtr command = make->xmlMakeNewNode("Command");
    xmlNewProp(command, BAD_CAST "type", BAD_CAST "server_info_req");
    make->xmlMakeAddRootChildNode(command);
    xmlNodePtr named = make->xmlMakeNewNode("name");
    xmlNodeAddContent(named, BAD_CAST "x");
    make->xmlMakeAddChildNode(command, named);
    make->xmlMakeAddChildNode(command, make->xmlMakeNewNode("empty"));
    // The name element still prints x below, so this call leaves its text alone.
    make->xmlMakeSetNodeText(named, "ignored");
    make->xmlMakeNewNode("never-added");  // released with the writer
    // The root is already one tab deep, so name, two levels below it, gets three. An element
    // without content still gets a start and an end tag.
    EXPECT_EQ(make->xmlMakeGetString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "\t<Kestrova>\n"
              "\t\t<Command type=\"server_info_req\">\n"
              "\t\t\t<name>x</name>\n"
              "\t\t\t<empty></empty>\n"
              "\t\t</Command>\n"
              "\t</Kestrova>\n");
    EXPECT_EQ(make->mXmlString(), make->xmlMakeGetString());
    make->xmlMakeCloseDoc();
    EXPECT_EQ(make->xmlMakeGetString(), "");
}
