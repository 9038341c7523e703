// Replays the fuzz targets without libFuzzer, for the test suite: one
// program holds every target (each built with its entry point renamed, see
// fuzz/CMakeLists.txt), so the test build links the engine once for all of
// them. A run takes one target: every input of its seed corpus, then a
// fixed number of inputs mutated from them with a fixed seed, so a run is
// short and repeatable. A crash or a sanitizer report fails the test.
//     fuzzreplay TARGET [CORPUS-FOLDER] [MUTATED-INPUTS]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "FuzzTargets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes mutate(Bytes input, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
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
                input.resize(at);
                break;
            case 4:
                if (!input.empty()) {
                    std::size_t len = 1 + random() % 16;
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

int usage() {
    std::fprintf(stderr, "usage: fuzzreplay TARGET [CORPUS-FOLDER] [MUTATED-INPUTS]\ntargets:");
    for (const auto& target : kestrova_fuzz::targets) {
        std::fprintf(stderr, " %s", target.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const auto* target =
        std::find_if(std::begin(kestrova_fuzz::targets), std::end(kestrova_fuzz::targets),
                     [&](const kestrova_fuzz::Target& t) { return std::string_view(t.name) == argv[1]; });
    if (target == std::end(kestrova_fuzz::targets)) {
        return usage();
    }
    std::vector<Bytes> seeds;
    if (argc > 2) {
        if (!std::filesystem::is_directory(argv[2])) {
            std::fprintf(stderr, "no corpus folder %s\n", argv[2]);
            return 2;
        }
        // In name order, so that the mutations are the same on every machine.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    long iterations = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 2000;
    seeds.emplace_back();
    for (const Bytes& seed : seeds) {
        target->run(seed.data(), seed.size());
    }
    std::mt19937 random(12345);
    for (long i = 0; i < iterations; ++i) {
        Bytes input = mutate(seeds[random() % seeds.size()], random);
        target->run(input.data(), input.size());
    }
    std::printf("%s: %zu seeds, %ld mutated inputs\n", target->name, seeds.size(), iterations);
    return 0;
}
