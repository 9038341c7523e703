#include "cloud/feedback/BpUserFeedbackImpl.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <fstream>

#include "cloud/box/BpFeedBox.h"
#include "cloud/relay/RelayFixture.h"
#include "platform/SystemInfo.h"
#include "support/TempDir.h"

using namespace cloud_testing;

namespace {

// Keeps result and task id together, so a test can check both the number of calls and which
// command each belongs to.
struct FeedbackHeard : UserFeedbackListener {
    std::vector<std::pair<int, std::uint32_t>> calls;
    void commitFeedbackRet(int result, const std::any&, std::uint32_t taskId) override {
        calls.emplace_back(result, taskId);
    }
};

// inet_addr returns the address in network byte order, as the system's own interface list holds
// it.
platform::AddressInfo address(const char* name, const char* ip, unsigned int flags) {
    platform::AddressInfo info;
    info.name = name;
    info.flags = flags;
    info.address = ::inet_addr(ip);
    return info;
}

// The interface list the walk reads.
void useAddresses(std::vector<platform::AddressInfo> table) {
    // The link table is the same for all tests: its hardware address gives the peerid
    // 02aabbccdd01, even when the IP address belongs to another interface such as eth0.
    auto source = std::make_shared<platform::FixedInterfaceSource>();
    platform::LinkInfo link;
    link.name = "wlan7";
    link.flags = IFF_UP;
    link.hasHardware = true;
    link.hardware = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
    source->linkTable = {link};
    source->addressTable = std::move(table);
    platform::InterfaceSource::install(source);
}

}  // namespace

class BpUserFeedbackTest : public RelayFixture {};

TEST_F(BpUserFeedbackTest, AddressComesFromTheInterfaceList) {
    const unsigned up = IFF_UP;
    struct Case {
        const char* name;
        std::vector<platform::AddressInfo> table;
        const char* address;
    };
    const std::vector<Case> cases = {
        {"loopback last",
         {address("eth0", "10.1.2.3", up), address("lo", "127.0.0.1", up | IFF_LOOPBACK)},
         "10.1.2.3"},
        {"loopback first",
         {address("lo", "127.0.0.1", up | IFF_LOOPBACK), address("wlan7", "192.168.5.9", up),
          address("eth1", "10.0.0.1", up)},
         "192.168.5.9"},
        {"only loopback", {address("lo", "127.0.0.1", up | IFF_LOOPBACK)}, "0.0.0.0"},
        {"down interface",
         {address("eth0", "10.9.9.9", 0), address("lo", "127.0.0.1", up | IFF_LOOPBACK)},
         "0.0.0.0"},
        {"none", {}, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useAddresses(c.table);
        EXPECT_EQ(BpUserFeedbackImpl::GetIPAddresses(), c.address);
        EXPECT_EQ(BpUserFeedbackImpl::GetIPAddresses(), c.address);  // and again, the same
    }
}

TEST_F(BpUserFeedbackTest, QueryTextAndItsEncoding) {
    useAddresses({address("eth0", "10.1.2.3", IFF_UP)});
    std::string os = platform::systemVersion() + "_" + platform::systemName();
    // The user's "a&b=c" goes in unescaped, so the query text can't be split back into fields
    // reliably; the base64 step is what carries it whole through the form.
    EXPECT_EQ(BpUserFeedbackImpl::queryText("a&b=c", "12345", "me@example.org"),
              "request=userreport&qq=12345&mail=me@example.org&desc=a&b=c&Mirvolversion=2.0"
              "&osversion=" +
                  os + "&peerid=02aabbccdd01&productid=25&ip=10.1.2.3&type=1");

    struct Case {
        std::string bytes;
        std::string base64;
    };
    // The last case yields both characters outside letters and digits: the bits of fb ff split
    // into 62, 63 and 60, which are "+", "/" and "8", and one "=" fills up the group of four.
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"a", "YQ=="},   // 3k + 1
                                           {"ab", "YWI="},  // 3k + 2
                                           {"abc", "YWJj"},
                                           {"\xfb\xff", "+/8="}}) {
        EXPECT_EQ(BpUserFeedbackImpl::base64StringFromData(c.bytes), c.base64);
    }
    // Only "+" and "&" are replaced. In a form a bare plus would be read as a blank and an
    // ampersand would end the field, while "/" and "=" do no harm inside a value.
    EXPECT_EQ(BpUserFeedbackImpl::stringByEscape("+/8=&+"), "%2B/8=%26%2B");

    // The body, checked by an independent decoder.
    std::string body = BpUserFeedbackImpl::body("ünïcode ~~~ >>>", "", "");
    ASSERT_EQ(body.rfind("c=", 0), 0u);
    std::string coded = body.substr(2);
    // Base64 contains no ampersand, so %2B is the one escape that can occur here, and undoing it
    // gives back the plain base64.
    for (std::string::size_type at; (at = coded.find("%2B")) != std::string::npos;) {
        coded.replace(at, 3, "+");
    }
    testing_support::TempDir dir;
    { std::ofstream(dir.path() / "coded") << coded; }
    std::string decoded =
        testing_support::runCommand("base64 -d " + (dir.path() / "coded").string());
    EXPECT_EQ(decoded, BpUserFeedbackImpl::queryText("ünïcode ~~~ >>>", "", ""));
}

TEST_F(BpUserFeedbackTest, TheServiceKeepsTheReport) {
    useAddresses(
        {address("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK), address("eth0", "10.1.2.3", IFF_UP)});
    auto heard = std::make_shared<FeedbackHeard>();
    // The text mixes characters that have a meaning in forms and in XML, and all of them must
    // reach the service unchanged.
    auto id = BpFeedBox::instance().commitFeedback("slow & <sad>? =+", "77", "a@b.c", 5, heard);
    ASSERT_TRUE(runUntil([&] { return !heard->calls.empty(); }));
    ASSERT_EQ(heard->calls.size(), 1u);
    // Success is reported as 0, not as the HTTP status, together with the id that commitFeedback
    // returned.
    EXPECT_EQ(heard->calls[0], std::make_pair(0, id));
    auto request = newRequests().back();
    EXPECT_EQ(request["path"], "/feedback/accordServer");
    EXPECT_EQ(request["args"]["onlyjson"], "1");
    auto reports = relayState()["feedback"];
    ASSERT_EQ(reports.size(), 1u);
    // The expected text is built again under the same installed interface list, so address and
    // peerid agree.
    EXPECT_EQ(reports[0]["query"],
              BpUserFeedbackImpl::queryText("slow & <sad>? =+", "77", "a@b.c"));
    // A second key here would mean that a character in the coded text had split the form.
    EXPECT_EQ(reports[0]["form_keys"], nlohmann::json::array({"c"}));

    // A failed exchange reports the loader's code.
    standIn().fault({{"match", "/feedback"}, {"status", 503}});
    // Without clearing, the wait below would end at once on the first report's call.
    heard->calls.clear();
    id = BpFeedBox::instance().commitFeedback("again", "", "", {}, heard);
    ASSERT_TRUE(runUntil([&] { return !heard->calls.empty(); }));
    EXPECT_EQ(heard->calls[0], std::make_pair(503, id));
}
