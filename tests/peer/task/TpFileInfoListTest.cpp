#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/task/TpFileInfoList.h"

namespace {

// `count` texts of `prefix` (whole 8-byte blocks) and 16 more bytes that
// all have one standard library hash (libstdc++'s, which takes a text 8 bytes
// at a time through steps that can each be undone): for each first block
// the second is the one that brings the hash back to the same state. So can
// anyone who sends names build them against a hash with no secret key.
std::vector<std::string> textsOfOneHash(const std::string& prefix, std::size_t count) {
    constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
    std::uint64_t inverse = kMul;
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - kMul * inverse;
    }
    auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };
    auto mixed = [&](std::uint64_t block) { return shiftMix(block * kMul) * kMul; };
    auto unmixed = [&](std::uint64_t word) { return shiftMix(word * inverse) * inverse; };
    const std::size_t size = prefix.size() + 16;
    std::uint64_t state = 0xc70f6907ull ^ (size * kMul);
    for (std::size_t at = 0; at < prefix.size(); at += 8) {
        std::uint64_t block;
        std::memcpy(&block, prefix.data() + at, 8);
        state = (state ^ mixed(block)) * kMul;
    }
    const std::uint64_t target = 0x5eed5eed5eed5eedull;
    std::vector<std::string> texts;
    for (std::uint64_t n = 0; texts.size() < count; ++n) {
        const std::uint64_t first = 0x3030303030303030ull + n;
        const std::uint64_t second = unmixed((target * inverse) ^ ((state ^ mixed(first)) * kMul));
        std::string text = prefix;
        text.append(reinterpret_cast<const char*>(&first), 8);
        text.append(reinterpret_cast<const char*>(&second), 8);
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

// A task's list finds its records by request path and local path in a few
// steps whatever the texts are: an offer of names built to share one hash
// does not put them all in one slot of the index, which each lookup would
// walk.
TEST(TpFileInfoListTest, TextsBuiltToShareAFixedHashSpreadOverTheIndex) {
    const std::size_t count = 2000;
    const std::vector<std::string> urls = textsOfOneHash("/upload/", count);
    const std::vector<std::string> paths = textsOfOneHash("/home/u/Kestrova", count);
    const std::size_t hash = std::hash<std::string>{}(urls[0]);
    for (const std::string& url : urls) {
        ASSERT_EQ(std::hash<std::string>{}(url), hash);
    }

    TpFileInfoList list;
    std::scoped_lock lock(list.mutex());
    std::vector<std::shared_ptr<TpFileInfo>> files;
    for (std::size_t i = 0; i < count; ++i) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMUrl(urls[i]);
        file->setMLocalPath(paths[i]);
        files.push_back(file);
        list.add(file);
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(list.fileWithUrl(urls[i]), files[i]);
        ASSERT_EQ(list.fileWithLocalPath(paths[i]), files[i]);
    }
    EXPECT_LE(list.mostInOneSlot(), 16u);
}
