/*
 * Checks the reading of XML into a JSON tree, in which an element is an object, attributes are
 * string members, character data is the member "text", and a repeated child name turns into an
 * array. The static calls read one document each; a parser object reads several in turn and can
 * pass elements at a chosen path to a sink. A document that fails gives nullopt and fills the
 * XmlError if there is one. Expected trees are written as JSON text and compared as values, so the
 * order of members does not matter but that of array entries does.
 */
#include "common/XMLParser.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

using nlohmann::json;
using platform::XmlError;
using testing_support::ScopedSettings;

TEST(XMLParserTest, ShapeTable) {
    struct Case {
        const char* what;
        std::string xml;
        const char* expected;
    };
    // Text gathers across element borders until some element closes and takes it all. In
    // "<p>x<q>y</q>z</p>" the closing q takes "xy", and p is left with the "z" that follows. The
    // line layout case shows the same with whitespace: it is kept, goes to whichever element
    // closes next, and has its "\r\n" turned into "\n" as XML requires.
    const Case cases[] = {
        {"repeated children become an array in document order", "<r><a>1</a><a>2</a><a>3</a></r>",
         R"({"r":{"a":[{"text":"1"},{"text":"2"},{"text":"3"}]}})"},
        {"one child stays a dictionary", "<r><a>1</a></r>", R"({"r":{"a":{"text":"1"}}})"},
        {"text before a child goes to the child, the parent keeps what follows",
         "<p>x<q>y</q>z</p>", R"({"p":{"q":{"text":"xy"},"text":"z"}})"},
        {"an empty root", "<r/>", R"({"r":{}})"},
        {"attributes and text", R"(<a x="1">hi</a>)", R"({"a":{"x":"1","text":"hi"}})"},
        {"an attribute and a child of one name collide", R"(<a x="1"><x>2</x></a>)",
         R"({"a":{"x":["1",{"text":"2"}]}})"},
        {"entity and character references are decoded",
         R"(<a v="&lt;&amp;&#65;&quot;">&gt;&#x42;&apos;</a>)",
         R"({"a":{"v":"<&A\"","text":">B'"}})"},
        {"CDATA gives no text", "<a><![CDATA[hidden]]></a>", R"({"a":{}})"},
        {"CDATA between texts", "<a>x<![CDATA[y]]>z</a>", R"({"a":{"text":"xz"}})"},
        {"line layout: whitespace lands on the first element to close",
         "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a>1</a>\r\n  <b/>\r\n</r>\r\n",
         R"({"r":{"a":{"text":"\n  1"},"b":{"text":"\n  "},"text":"\n"}})"},
        {"names keep their prefixes; xmlns is an attribute",
         R"(<s:r xmlns:s="urn:x" s:k="v"><s:c/></s:r>)",
         R"({"s:r":{"xmlns:s":"urn:x","s:k":"v","s:c":{}}})"},
        {"comments and processing instructions are skipped",
         "<!-- c --><r><?pi x?>t<!-- c -->u</r>", R"({"r":{"text":"tu"}})"},
        {"names are case-sensitive", "<r><A/><a/></r>", R"({"r":{"A":{},"a":{}}})"},
        {"arrays of nested elements", "<r><i><n>1</n></i><i><n>2</n><n>3</n></i></r>",
         R"({"r":{"i":[{"n":{"text":"1"}},{"n":[{"text":"2"},{"text":"3"}]}]}})"},
        {"UTF-8 text", "<r name=\"\xe7\x94\xb5\xe5\xbd\xb1\">\xe6\x89\x8b\xe6\x9c\xba</r>",
         R"({"r":{"name":"电影","text":"手机"}})"},
        {"a declared encoding is converted",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xe9</r>",
         R"({"r":{"text":"café"}})"},
        {"a later text replaces an attribute named text", R"(<r text="a">b</r>)",
         R"({"r":{"text":"b"}})"},
        {"an external DTD is not loaded",
         "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r>x</r>", R"({"r":{"text":"x"}})"},
    };
    for (const Case& c : cases) {
        // Filled with marker values to show that a successful read leaves the caller's error
        // untouched.
        XmlError error{77, 0, 0, "untouched"};
        auto result = XMLParser::dictionaryForXMLData(c.xml, &error);
        // Stops here on failure because the result is dereferenced next.
        ASSERT_TRUE(result) << c.what << ": " << error.message;
        EXPECT_EQ(*result, json::parse(c.expected)) << c.what << ": " << result->dump();
        EXPECT_EQ(error.code, 77) << c.what;
        EXPECT_EQ(error.message, "untouched") << c.what;
    }
}

TEST(XMLParserTest, MalformedAndHostileInputGivesNothingAndTheError) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep += "<d>";
    }
    // Each entity is ten times the one before, from 10 characters for a up to 10^9 for i, in a
    // document of under 500 characters. It is used in an attribute and in text, so expansion has
    // to be stopped in both places.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i "
        "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
        "]><r a=\"&i;\">&i;</r>";
    const std::pair<const char*, std::string> cases[] = {
        {"empty data", ""},
        {"unclosed root", "<r>"},
        {"mismatched end", "<r></s>"},
        {"crossed elements", "<a><b></a></b>"},
        {"not XML", "not xml"},
        {"duplicate attribute", "<r a='1' a='2'/>"},
        {"two roots", "<r/><r/>"},
        {"undeclared entity", "<r>&nope;</r>"},
        {"invalid UTF-8", "<r>\xff\xfe</r>"},
        {"entity expansion bomb", laughs},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>"},
        {"parameter entities", "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r>&x;</r>"},
        {"nesting beyond the parser's depth limit", deep},
    };
    for (const auto& [what, xml] : cases) {
        // A new error for each case keeps the code of an earlier one from passing for this one's.
        XmlError error;
        EXPECT_EQ(XMLParser::dictionaryForXMLData(xml, &error), std::nullopt) << what;
        EXPECT_NE(error.code, 0) << what;
        EXPECT_FALSE(error.message.empty()) << what;
        // The error pointer is optional; without it the empty result alone tells of the failure.
        EXPECT_EQ(XMLParser::dictionaryForXMLData(xml, nullptr), std::nullopt) << what;
    }
}

TEST(XMLParserTest, InputSizeIsBoundedBySetting) {
    // The limit counts the bytes of the whole document and is inclusive: the three inputs have 9,
    // 10 and 11 bytes, and only the last is refused, with a code of its own.
    ScopedSettings small([](platform::Settings& s) { s.codec.xmlMaxInput = 10; });
    EXPECT_TRUE(XMLParser::dictionaryForXMLString("<r>12</r>", nullptr));
    EXPECT_TRUE(XMLParser::dictionaryForXMLString("<r>123</r>", nullptr));
    XmlError error;
    EXPECT_EQ(XMLParser::dictionaryForXMLString("<r>1234</r>", &error), std::nullopt);
    EXPECT_EQ(error.code, XmlError::kTooLarge);
}

TEST(XMLParserTest, OneParserReadsDocumentsOneAfterAnother) {
    XmlError error;
    // The parser keeps the pointer and writes through it in later calls, so the error must outlive
    // the parser.
    XMLParser parser(&error);
    EXPECT_EQ(parser.objectWithData("<a>1</a>"), json::parse(R"({"a":{"text":"1"}})"));
    EXPECT_EQ(parser.objectWithData("<a><b>"), std::nullopt);
    EXPECT_NE(error.code, 0);
    // Nothing of the failed document or its open elements carries over.
    EXPECT_EQ(parser.objectWithData("<c>2</c>"), json::parse(R"({"c":{"text":"2"}})"));
}

// Elements at the sink's path go to it as each ends, whole (attributes,
// children, text) and in document order, and are not in the result;
// elements of the name elsewhere stay. A later document is read afresh.
TEST(XMLParserTest, ElementsAtTheSinkPathGoToTheSinkAndNotTheResult) {
    struct Case {
        const char* what;
        std::string xml;
        // Element names from the root down, with the root included. The whole path has to match,
        // not just the last name.
        std::vector<std::string> path;
        const char* result;
        const char* sunk;  // the elements handed over, as an array
    };
    const Case cases[] = {
        {"each element at the path, in order",
         R"(<r><l><n a="1"/><n a="2">t</n><m/></l></r>)",
         {"r", "l", "n"},
         R"({"r":{"l":{"m":{}}}})",
         R"([{"a":"1"},{"a":"2","text":"t"}])"},
        {"children travel with their element",
         "<r><n><c>1</c><c>2</c></n></r>",
         {"r", "n"},
         R"({"r":{}})",
         R"([{"c":[{"text":"1"},{"text":"2"}]}])"},
        {"the name elsewhere stays",
         "<r><n/><x><n/></x></r>",
         {"r", "x", "n"},
         R"({"r":{"n":{},"x":{}}})",
         R"([{}])"},
        {"no element at the path", "<r><n/></r>", {"q", "n"}, R"({"r":{"n":{}}})", "[]"},
        {"the root itself", R"(<r k="v"/>)", {"r"}, "{}", R"([{"k":"v"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json sunk = json::array();
        XMLParser parser(nullptr);
        // The sink refers to the list, so the list is declared first and outlives the parser.
        // Elements arrive as rvalues and can be moved out.
        parser.setElementSink(c.path, [&](json&& element) { sunk.push_back(std::move(element)); });
        // A parser that read a document cut short reads the next afresh.
        EXPECT_EQ(parser.objectWithData("<r><l><n a=\"0\"><c>"), std::nullopt);
        // Starts the list again so that the comparison below covers only the second document.
        sunk = json::array();
        auto result = parser.objectWithData(c.xml);
        ASSERT_TRUE(result);
        // Taking elements out leaves their parents in place, as an empty object if nothing else
        // was inside; sinking the root leaves an empty result.
        EXPECT_EQ(*result, json::parse(c.result)) << result->dump();
        EXPECT_EQ(sunk, json::parse(c.sunk)) << sunk.dump();
    }
    // A document cut short gives nothing, though what came before it was
    // handed over.
    json sunk = json::array();
    XMLParser parser(nullptr);
    parser.setElementSink({"r", "n"}, [&](json&& element) { sunk.push_back(std::move(element)); });
    EXPECT_EQ(parser.objectWithData("<r><n/><n"), std::nullopt);
    // The first n had ended and was handed over before the document broke off; the second had not.
    // Elements in the sink therefore do not prove that the document was whole, and a caller has to
    // look at the result as well.
    EXPECT_EQ(sunk.size(), 1u);
}

// Controls XML allows nowhere, taken: each character of an attribute value or
// of character data comes back as the document held it, the private-use
// characters the reader stands them in with included, wherever libxml2
// cuts the text into pieces; read strictly, the same document is refused.
TEST(XMLParserTest, ControlsTakenComeBackAsTheyWere) {
    // pua1b is U+F71B and puaff is U+F7FF, both in UTF-8. A document may hold such characters
    // itself, so the reader must tell them from those it put in place of a control, or a real
    // U+F71B would come back as something else.
    const std::string esc = "\x1b", one = "\x01", pua1b = "\xef\x9c\x9b", puaff = "\xef\x9f\xbf";
    struct Case {
        std::string xml;
        std::string value;  // of attribute v
        std::string text;
    };
    // Controls appear both as raw bytes and as character references, in decimal and hexadecimal.
    // In the last case the written tab becomes a blank by XML's attribute rules, while the one
    // given as "&#9;" stays a tab.
    const Case cases[] = {
        {"<a v=\"" + esc + "[2J\">" + esc + "[2J</a>", esc + "[2J", esc + "[2J"},
        {"<a v=\"&#27;&#x1;&#x1F;\">&#27;&#x1;&#x1F;</a>", esc + one + "\x1f", esc + one + "\x1f"},
        {"<a v=\"" + pua1b + puaff + "&#xF71B;&#63487;" + esc + "\">" + pua1b + puaff +
             "&#xF71B;&#63487;" + esc + "</a>",
         pua1b + puaff + pua1b + puaff + esc, pua1b + puaff + pua1b + puaff + esc},
        {"<a v=\"" + puaff + esc + "\">" + puaff + esc + "</a>", puaff + esc, puaff + esc},
        // A tab as written reads as a blank in a value, as ever.
        {"<a v=\"\xef\x9c\xa0\t&#9;" + esc + "\">\xef\x9c\xa0&#9;</a>",
         "\xef\x9c\xa0 \t" + esc, "\xef\x9c\xa0\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto parsed = XMLParser::dictionaryForXMLData(c.xml, nullptr, platform::XmlControls::Taken);
        ASSERT_TRUE(parsed);
        // A missing member reads as an empty string here, so it fails the comparison instead of
        // throwing.
        EXPECT_EQ((*parsed)["a"].value("v", ""), c.value);
        EXPECT_EQ((*parsed)["a"].value("text", ""), c.text);
        XmlError error;
        // Without XmlControls::Taken the same bytes have to fail, which shows that the lenient
        // reading must be asked for.
        EXPECT_FALSE(XMLParser::dictionaryForXMLData(c.xml, &error));
    }
    // A long text whose escapes fall at every offset of libxml2's pieces.
    std::string text;
    // Three rounds add 14 bytes in steps of 6, 4 and 4, about 14000 in all. The uneven steps shift
    // the multi-byte characters against the borders of the pieces, so some are cut in the middle.
    for (int i = 0; i < 3000; ++i) {
        text += i % 3 == 0 ? puaff : i % 3 == 1 ? esc : "x";
        text += pua1b;
    }
    auto parsed = XMLParser::dictionaryForXMLData("<a>" + text + "</a>", nullptr,
                                                  platform::XmlControls::Taken);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"].value("text", ""), text);
}
