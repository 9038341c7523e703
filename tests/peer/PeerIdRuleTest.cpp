/*
 * Checks three predicates on peer ids and ports against tables of literal inputs: ids fit to be
 * keys and file names, ids that are dotted IPv4 texts, and port texts. The tests share no state,
 * and a failing row is reported with its input while the rows after it still run.
 */
#include "peer/PeerIdRule.h"

#include <string>

#include <gtest/gtest.h>

TEST(PeerIdRuleTest, IdsSafeAsKeysAndFileNames) {
    struct Case {
        // A std::string, so that the row with a zero byte keeps its three bytes; a const char*
        // would end at "a".
        std::string id;
        bool safe;
    };
    const Case cases[] = {
        {"001a2b3c4d5e", true},   // the hardware address form
        {"192.168.1.20", true},   // a device without one
        {"PC-Desktop_01", true},  // what desktop clients send
        {"fe80::1", true},
        {std::string(19, 'a'), true},
        {std::string(20, 'a'), false},  // does not fit the record
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"../etc", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"a;b", false},
        {std::string("a\0b", 3), false},
        {"李雷", false},
    };
    for (const Case& c : cases) {
        // The quotes make an empty id visible in a failure message.
        EXPECT_EQ(isSafePeerId(c.id), c.safe) << '"' << c.id << '"';
    }
}

// The id of a device without a hardware address is its dotted address;
// nothing else reads as one.
TEST(PeerIdRuleTest, AddressIdsAreDottedIpv4Texts) {
    struct Case {
        const char* id;
        bool address;
    };
    // The form counts as well as the value: "10.232.5.0002" is refused although its last part is
    // 2, within 0 to 255.
    const Case cases[] = {
        {"10.232.5.2", true},    {"0.0.0.0", true},        {"255.255.255.255", true},
        {"001a2b3c4d5e", false}, {"10.232.5", false},      {"10.232.5.2.1", false},
        {"10.232.5.256", false}, {"10.232..2", false},     {"10.232.5.2.", false},
        {".10.232.5", false},    {"10.232.5.0002", false}, {"10.23a.5.2", false},
        {"fe80::1", false},      {"", false},              {"PC-Desktop_01", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAddressPeerId(c.id), c.address) << '"' << c.id << '"';
    }
}

TEST(PeerIdRuleTest, PortsFromOneTo65535) {
    struct Case {
        const char* port;
        bool valid;
    };
    // Both ends of the range are tried from either side (0 and 1, 65535 and 65536). "000080" is
    // refused although 80 is in range, so converting the text and comparing numbers would not be
    // enough.
    const Case cases[] = {{"2146", true},   {"1", true},      {"65535", true},  {"0", false},
                          {"65536", false}, {"99999", false}, {"", false},      {"21a", false},
                          {"-1", false},    {"+80", false},   {"000080", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isValidPeerPort(c.port), c.valid) << c.port;
    }
}
