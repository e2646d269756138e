// Runs the control requests' fuzz target without libFuzzer: every file of
// the corpus folders named on the command line, then seeded pseudo-random
// request sequences, the same on every run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    // The replay lets the card's initialisation through as well.
    setenv("TVT_FUZZ_WITH_INIT", "1", 0);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> input(next() % 64);
        for (auto& byte : input) byte = static_cast<std::uint8_t>(next());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("iocontrol replay: %zu corpus files and %d generated inputs\n", files.size(), rounds);
    return 0;
}
