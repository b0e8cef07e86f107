// Replays each fuzz target's seed corpus and past findings through the target once, without
// fuzzing: a finding that comes back fails the test run the way it failed the fuzzer (a failed
// check aborts; the sanitizers report). A target without seeds fails too.
//   fuzz_replay <tests/fuzz folder> [target...]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzReplay.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_replay <tests/fuzz folder> [target...]\n");
        return 64;
    }
    const fs::path root = argv[1];
    const std::vector<std::string> chosen(argv + 2, argv + argc);
    std::size_t replayed = 0;
    std::size_t targetsWithoutSeeds = 0;
    for (const auto& target : zolvat::fuzz::targets()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), target.name) == chosen.end()) continue;
        const std::vector<fs::path> seeds = inputsOf(root / "corpus" / target.name);
        if (seeds.empty()) {
            std::fprintf(stderr, "%s: no seed corpus in %s\n", target.name.c_str(), (root / "corpus" / target.name).c_str());
            ++targetsWithoutSeeds;
        }
        std::vector<fs::path> inputs = seeds;
        for (const auto& finding : inputsOf(root / "findings" / target.name)) inputs.push_back(finding);
        for (const auto& input : inputs) {
            std::ifstream file(input, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            target.testOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
        std::printf("%-32s %zu inputs\n", target.name.c_str(), inputs.size());
    }
    std::printf("replayed %zu inputs\n", replayed);
    return targetsWithoutSeeds == 0 ? 0 : 1;
}
