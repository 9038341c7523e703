#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Log.h"

namespace {

// Secrets registered for the length of a test.
class RegisteredSecrets {
public:
    explicit RegisteredSecrets(std::vector<std::string> secrets) : mSecrets(std::move(secrets)) {
        for (const std::string& secret : mSecrets) {
            platform::addLogSecret(secret);
        }
    }
    ~RegisteredSecrets() {
        for (const std::string& secret : mSecrets) {
            platform::removeLogSecret(secret);
        }
    }
    RegisteredSecrets(const RegisteredSecrets&) = delete;
    RegisteredSecrets& operator=(const RegisteredSecrets&) = delete;

private:
    std::vector<std::string> mSecrets;
};

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The masking told plainly, searching the line for every text in turn: each
// place a text stands is covered, and each maximal covered run is written
// as maskSecret writes the longest text that begins it. A value is searched
// for from 4 characters on.
std::string maskedByHand(const std::string& line,
                         const std::vector<std::pair<std::size_t, std::size_t>>& fieldValues,
                         const std::vector<std::string>& secrets) {
    std::vector<std::size_t> longestFrom(line.size(), 0);
    auto cover = [&](std::size_t at, std::size_t size) {
        longestFrom[at] = std::max(longestFrom[at], size);
    };
    std::vector<std::string> values;
    for (const auto& [begin, end] : fieldValues) {
        cover(begin, end - begin);
        if (end - begin >= 4) {
            values.push_back(line.substr(begin, end - begin));
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (const std::string& value : values) {
        for (std::size_t at = line.find(value); at != std::string::npos;
             at = line.find(value, at + 1)) {
            const std::size_t end = at + value.size();
            const bool wordBefore = at > 0 && isWordCharacter(line[at - 1]);
            const bool wordAfter = end < line.size() && isWordCharacter(line[end]);
            if (!(isWordCharacter(value.front()) && wordBefore) &&
                !(isWordCharacter(value.back()) && wordAfter)) {
                cover(at, value.size());
            }
        }
    }
    for (const std::string& secret : secrets) {
        for (std::size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + 1)) {
            cover(at, secret.size());
        }
    }
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        if (longestFrom[at] == 0) {
            out.push_back(line[at++]);
            continue;
        }
        const std::size_t begin = at;
        // On over the texts standing inside the run or starting where it ends.
        for (std::size_t end = at; at < line.size() && (at < end || longestFrom[at] > 0); ++at) {
            end = std::max(end, at + longestFrom[at]);
        }
        out += platform::maskSecret(line.substr(begin, longestFrom[begin]));
    }
    return out;
}

// Where two texts differ first, with what stands around it.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    const auto differ =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
    const auto at = static_cast<std::size_t>(differ - actual.begin());
    const std::size_t from = at < 60 ? 0 : at - 60;
    return "at " + std::to_string(at) + ": got \"" + actual.substr(from, 120) + "\", want \"" +
           expected.substr(from, 120) + "\"";
}

// Letters (from `first` on) and punctuation by turns, the kind of text that
// holds a boundary after each character.
std::string alternating(char first, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += i % 2 == 0 ? static_cast<char>(first + i / 2 % 3) : '.';
    }
    return text;
}

}  // namespace

// Values that hold one another, overlap or meet are masked as one run:
// nothing of any of them stays visible, and a run shows its head only where
// the text beginning it is long enough to show it alone.
TEST(LogRedactionTest, NestedOverlappingAndMeetingValuesAreMaskedAsOneRun) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        // One value holds another.
        {"password=1234 secret=abcd-1234 at abcd-1234 and 1234",
         "password=*** secret=ab*** at ab*** and ***"},
        // Two values overlap.
        {"secret=ab-cd sessionid=cd-ef in ab-cd-ef.", "secret=*** sessionid=*** in ***."},
        {"secret=abcd-efgh sessionid=efgh-ijkl in abcd-efgh-ijkl.",
         "secret=ab*** sessionid=ef*** in ab***."},
        {"secret=abcd-efgh-1 sessionid=efgh-1-ijklmnop in abcd-efgh-1-ijklmnop.",
         "secret=ab*** sessionid=ef*** in ab***."},
        // A registered secret across a value and its neighbour.
        {"secret=0123456789 at 0123456789/x9z8", "secret=01*** at 01***"},
        // A short secret meeting a long one: its head stays hidden.
        {"wxyzABCDEFGHIJ and ABCDEFGHIJwxyz", "*** and AB***"},
    };
    RegisteredSecrets secrets({"89/x9z8", "wxyz", "ABCDEFGHIJ"});
    for (const Case& c : cases) {
        EXPECT_EQ(platform::redactLine(c.line), c.expected) << c.line;
    }
}

// A long line of fields whose values come round again and again, stand
// inside one another and across one another, and registered secrets
// across them, masked as plain searching for each text in turn masks it.
TEST(LogRedactionTest, ALongLineOfRepeatedNestedAndOverlappingValuesIsMaskedRight) {
    const std::vector<std::string> pieces = {"k3y0", "b1ue", "0000", "zz_9", "q",   "7f",
                                             "Ab",   "x-y",  "9.9",  "ab12", "12ab"};
    const std::vector<std::string> joins = {"-", ".", "/", "", "", ":"};
    const std::vector<std::string> names = {"secret=\"", "sessionid=", "password='",
                                            "\"transaction_id\":\"", "Cookie: xdriveid="};
    const std::vector<std::string> secrets = {"ue-00", "zz_9zz", "b1ue.k3y0/7f", "q12ab"};
    std::mt19937 random(20);
    auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
        return from[random() % from.size()];
    };
    auto token = [&] {
        std::string text = pick(pieces);
        for (int n = static_cast<int>(random() % 4); n > 0; --n) {
            text += pick(joins) + pick(pieces);
        }
        return text;
    };
    std::string line = "cloud: reply";
    std::vector<std::pair<std::size_t, std::size_t>> fieldValues;
    while (line.size() < 100'000) {
        line += ' ';
        if (random() % 3 == 0) {
            const std::string& name = pick(names);
            line += name;
            const std::size_t begin = line.size();
            line += token();
            fieldValues.emplace_back(begin, line.size());
            line += name.back() == '"' ? "\"" : name.back() == '\'' ? "'" : ";";
        } else {
            line += token();
        }
    }

    RegisteredSecrets registered(secrets);
    const std::string expected = maskedByHand(line, fieldValues, secrets);
    const std::string masked = platform::redactLine(line);
    EXPECT_TRUE(masked == expected) << firstDifference(masked, expected);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
    }
}

// A value is searched for elsewhere on its line whatever its length, on a
// short line and on a long one; a registered secret is masked wherever it
// stands whatever its length, also where it is such a value.
TEST(LogRedactionTest, ValuesAndRegisteredSecretsAreSearchedForAtAnyLength) {
    struct Case {
        std::size_t size;
        std::size_t padding;  // characters of other words after the value
    };
    const Case cases[] = {
        {1024, 0},    {1025, 0},       {1026, 0},   {4096, 0},   {4096, 100'000},
        {65'536, 0},  {65'536, 20'000}, {1 << 20, 0},
    };
    for (const Case& c : cases) {
        const std::string value = alternating('a', c.size);
        std::string padding;
        while (padding.size() < c.padding) {
            padding += " word" + std::to_string(padding.size());
        }
        const std::string line = "secret=" + value + " at /x/" + value + "?" + padding;
        const std::string expected = "secret=a.*** at /x/a.***?" + padding;
        const std::string masked = platform::redactLine(line);
        EXPECT_TRUE(masked == expected)
            << c.size << " characters: " << firstDifference(masked, expected);
    }

    const std::string secret = alternating('g', 1025);
    const std::string longSecret = alternating('k', 1 << 16);
    RegisteredSecrets registered({secret, longSecret});
    struct SecretCase {
        std::string line;
        std::string expected;
    };
    const SecretCase secretCases[] = {
        {"key " + secret + " at /x/" + secret + "?", "key g.*** at /x/g.***?"},
        {"secret=" + secret + " at /x/" + secret + "?", "secret=g.*** at /x/g.***?"},
        {"key " + longSecret + "/" + longSecret + "m.k.l.m.", "key k.***/k.***m."},
    };
    for (const SecretCase& c : secretCases) {
        const std::string masked = platform::redactLine(c.line);
        EXPECT_TRUE(masked == c.expected) << firstDifference(masked, c.expected);
    }
}

// A long value stands again elsewhere on its line: in an address, twice
// running, at the line's ends, and joined to a longer word (where it is not
// the whole token, so not that value).
TEST(LogRedactionTest, ALongValueIsMaskedWhereverElseItStandsAsAWholeToken) {
    // Hex digits, as a transaction id is made: word characters at both ends.
    std::string id;
    std::mt19937 random(7);
    for (int i = 0; i < 1025; ++i) {
        id += "0123456789abcdef"[random() % 16];
    }
    const std::string head = id.substr(0, 2) + "***";
    const std::string wide = alternating('p', 300'000);
    struct Case {
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"cloud: reply <commit_resp><action status=\"0\" transaction_id=\"" + id +
             "\" url=\"http://127.0.0.1:8080/upload/" + id + "\" need_upload=\"true\"/>",
         "cloud: reply <commit_resp><action status=\"0\" transaction_id=\"" + head +
             "\" url=\"http://127.0.0.1:8080/upload/" + head + "\" need_upload=\"true\"/>"},
        {id + " transaction_id=" + id + " " + id + "/" + id + ".",
         head + " transaction_id=" + head + " " + head + "/" + head + "."},
        {"transaction_id=" + id + " " + id + "x x" + id + " _" + id,
         "transaction_id=" + head + " " + id + "x x" + id + " _" + id},
        {"secret=" + wide + " " + wide + wide + " p" + wide,
         "secret=p.*** p.*** p" + wide},
    };
    for (const Case& c : cases) {
        const std::string masked = platform::redactLine(c.line);
        EXPECT_TRUE(masked == c.expected) << firstDifference(masked, c.expected);
    }
}

// Long values that share a long first part, each standing elsewhere too,
// beside texts that share that part but are no value: each value masked
// where it stands, the other texts left.
TEST(LogRedactionTest, LongValuesSharingALongFirstPartAreEachMaskedWhereTheyStand) {
    const std::string shared = alternating('a', 3000);
    std::string line = "cloud: reply";
    std::string expected = line;
    for (int i = 0; i < 200; ++i) {
        const std::string value = shared + "-" + std::to_string(i * 7);
        line += " secret=\"" + value + "\" at /" + value + "/ and " + shared + "-x" +
                std::to_string(i);
        expected += " secret=\"a.***\" at /a.***/ and " + shared + "-x" + std::to_string(i);
    }
    line += " " + shared;
    expected += " " + shared;
    const std::string masked = platform::redactLine(line);
    EXPECT_TRUE(masked == expected) << firstDifference(masked, expected);
}

// Long values that overlap, hold one another or meet, each of them long
// enough to be searched for alone on a short line or with others on a long
// one: masked as one run, as short ones are.
TEST(LogRedactionTest, LongValuesThatNestOverlapOrMeetAreMaskedAsOneRun) {
    const std::string x = alternating('a', 1400);
    const std::string y = alternating('d', 1400);
    const std::string z = alternating('g', 1400);
    struct Case {
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Two values overlap.
        {"secret=" + x + y + " sessionid=" + y + z + " in " + x + y + z + ".",
         "secret=a.*** sessionid=d.*** in a.***."},
        // One value holds another.
        {"secret=" + x + y + z + " sessionid=" + y + " in " + x + y + z + " and " + y + ".",
         "secret=a.*** sessionid=d.*** in a.*** and d.***."},
        // Two values meet.
        {"secret=" + x + " sessionid=" + y + " in " + x + y + ".",
         "secret=a.*** sessionid=d.*** in a.***."},
    };
    for (std::size_t padding : {std::size_t{0}, std::size_t{200'000}}) {
        const std::string words(padding, ' ');
        for (const Case& c : cases) {
            const std::string masked = platform::redactLine(c.line + words);
            const std::string expected = c.expected + words;
            EXPECT_TRUE(masked == expected) << firstDifference(masked, expected);
        }
    }
}

// A line of more distinct values than one search over it looks for, some
// about 1,024 characters and some far longer, two of them sharing a long
// first part, that stand elsewhere too, alone, joined to one another and
// inside registered secrets: masked as plain searching for each text in turn
// masks it.
TEST(LogRedactionTest, ALineOfMoreValuesThanOneSearchHoldsIsMaskedRight) {
    std::mt19937 random(31);
    auto value = [&](std::size_t size) {
        static constexpr std::string_view kWord = "abcdefghijklmnopqrstuvwxyz0123456789";
        static constexpr std::string_view kOther = ".-/:+";
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            const std::string_view from = i % 2 == 0 ? kWord : kOther;
            text += from[random() % from.size()];
        }
        return text;
    };
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i) {
        values.push_back(value(8 + random() % 60));
    }
    const std::size_t longest = 1024;
    for (std::size_t size = longest - 1; size <= longest + 2; ++size) {
        values.push_back(value(size));
    }
    for (std::size_t size : {std::size_t{5000}, std::size_t{20'000}, std::size_t{70'000}}) {
        values.push_back(value(size));
    }
    values.push_back(values.back().substr(0, 4000) + value(1500));
    std::shuffle(values.begin(), values.end(), random);
    const auto overLongest =
        std::find_if(values.begin(), values.end(),
                     [&](const std::string& text) { return text.size() > longest; });
    const std::vector<std::string> secrets = {values[10] + "/" + values[2500],
                                              values[2000].substr(3, 20), *overLongest};

    std::string line = "cloud: reply <list>";
    std::vector<std::pair<std::size_t, std::size_t>> fieldValues;
    auto any = [&]() -> const std::string& { return values[random() % values.size()]; };
    for (const std::string& text : values) {
        line += " <item secret=\"";
        fieldValues.emplace_back(line.size(), line.size() + text.size());
        line += text + "\"/>";
        if (text.size() >= longest - 1) {
            line += " /" + text + "/";
        }
        switch (random() % 4) {
            case 0:
                line += " " + any();
                break;
            case 1:
                line += " " + any() + any();
                break;
            case 2:
                line += " " + any() + "/" + any();
                break;
            default:
                break;
        }
    }
    line += " " + secrets[0] + " " + secrets[2] + "</list>";

    RegisteredSecrets registered(secrets);
    const std::string expected = maskedByHand(line, fieldValues, secrets);
    const std::string masked = platform::redactLine(line);
    EXPECT_TRUE(masked == expected) << firstDifference(masked, expected);
}
