#include "peer/PeerIdRule.h"

#include <string>

#include <gtest/gtest.h>

TEST(PeerIdRuleTest, IdsSafeAsKeysAndFileNames) {
    struct Case {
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
        EXPECT_EQ(isSafePeerId(c.id), c.safe) << '"' << c.id << '"';
    }
}

TEST(PeerIdRuleTest, PortsFromOneTo65535) {
    struct Case {
        const char* port;
        bool valid;
    };
    const Case cases[] = {{"2146", true},   {"1", true},      {"65535", true},  {"0", false},
                          {"65536", false}, {"99999", false}, {"", false},      {"21a", false},
                          {"-1", false},    {"+80", false},   {"000080", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isValidPeerPort(c.port), c.valid) << c.port;
    }
}
