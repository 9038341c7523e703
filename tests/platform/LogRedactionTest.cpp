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
// for from 4 characters up to the longest searched.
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
        if (end - begin >= 4 && end - begin <= platform::kLongestSearchedValue) {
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

// A value is searched for elsewhere on its line up to the longest searched
// length; a longer one is masked where it stands only. A registered secret
// is masked wherever it stands whatever its length, also where it is such
// a value.
TEST(LogRedactionTest, ValuesAreSearchedForUpToTheLongestSearchedAndRegisteredSecretsAtAnyLength) {
    const std::size_t longest = platform::kLongestSearchedValue;
    const std::string atLongest = alternating('a', longest);
    const std::string overLongest = alternating('d', longest + 1);
    const std::string secret = alternating('g', longest + 1);
    const std::string longSecret = alternating('k', 1 << 16);
    RegisteredSecrets registered({secret, longSecret});
    struct Case {
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"secret=" + atLongest + " at /x/" + atLongest + "?", "secret=a.*** at /x/a.***?"},
        {"secret=" + overLongest + " at /x/" + overLongest + "?",
         "secret=d.*** at /x/" + overLongest + "?"},
        {"key " + secret + " at /x/" + secret + "?", "key g.*** at /x/g.***?"},
        {"secret=" + secret + " at /x/" + secret + "?", "secret=g.*** at /x/g.***?"},
        {"key " + longSecret + "/" + longSecret + "m.k.l.m.", "key k.***/k.***m."},
    };
    for (const Case& c : cases) {
        const std::string masked = platform::redactLine(c.line);
        EXPECT_TRUE(masked == c.expected) << firstDifference(masked, c.expected);
    }
}

// A line of more distinct values than one search over it looks for, some
// about the longest searched, that stand elsewhere too, alone, joined to one
// another and inside registered secrets: masked as plain searching for each
// text in turn masks it.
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
    const std::size_t longest = platform::kLongestSearchedValue;
    for (std::size_t size = longest - 1; size <= longest + 2; ++size) {
        values.push_back(value(size));
    }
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
