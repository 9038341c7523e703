// Runs a fuzz target without libFuzzer, for the test suite: every input of
// its seed corpus, then a fixed number of inputs mutated from them with a
// fixed seed, so a run is short and repeatable. A crash or a sanitizer
// report fails the test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads each corpus file whole, appends an empty input and hands every seed to the target once.
// Then each further input is a copy of a randomly picked seed with one to eight small edits. One
// generator drives both the pick and the edits, so adding or removing a draw changes every input
// after it. The target's return value is ignored, so a failure shows only as the process dying.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes mutate(Bytes input, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        // An empty input gives position 0, which avoids a modulo by zero; inserting there is still
        // valid, while overwriting and erasing need a byte to act on.
        std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
            case 0:
                if (!input.empty())
                    input[at] = static_cast<std::uint8_t>(byte(random));
                break;
            case 1:
                input.insert(input.begin() + static_cast<long>(at),
                             static_cast<std::uint8_t>(byte(random)));
                break;
            case 2:
                if (!input.empty())
                    input.erase(input.begin() + static_cast<long>(at));
                break;
            case 3:
                // Cuts the input to fewer bytes than it had, since the position is below the size;
                // a one-byte input becomes empty.
                input.resize(at);
                break;
            case 4:
                if (!input.empty()) {
                    std::size_t len = 1 + random() % 16;
                    // Copied out first because a vector can't insert a range of its own elements.
                    // The end is capped: with 10 bytes, position 8 and length 5, only bytes 8 and
                    // 9 are repeated.
                    Bytes copy(input.begin() + static_cast<long>(at),
                               input.begin() + static_cast<long>(std::min(input.size(), at + len)));
                    input.insert(input.begin() + static_cast<long>(random() % input.size()),
                                 copy.begin(), copy.end());
                }
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Bytes> seeds;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    // The empty seed also keeps the list from being empty, so the modulo that picks a seed below
    // is valid without a corpus.
    seeds.emplace_back();
    for (const Bytes& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
    std::mt19937 random(12345);
    for (long i = 0; i < iterations; ++i) {
        Bytes input = mutate(seeds[random() % seeds.size()], random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu seeds, %ld mutated inputs\n", seeds.size(), iterations);
    return 0;
}
