// Runs the bookmark file's fuzz target without libFuzzer: every file of the
// corpus folders named on the command line, then seeded pseudo-random files
// (whole random files, and the corpus files with bytes changed and cut
// short), the same on every run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t state = 0x2545F4914F6CDD1Dull;

std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// A 32-bit value near the edges of what the file's fields hold.
std::uint32_t EdgeValue() {
    static const std::uint32_t values[] = {0, 1, 2, 3, 13, 14, 19, 20, 21, 37, 38, 53, 54, 255, 256,
                                           0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    return values[Next() % (sizeof values / sizeof values[0])];
}

void Run(const Bytes& input, std::size_t& count) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++count;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the same order on every host
    std::vector<Bytes> seeds;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "bookmarks_replay: no corpus files\n");
        return 1;
    }
    std::size_t count = 0;
    for (const Bytes& seed : seeds) Run(seed, count);
    for (int round = 0; round < 3000; ++round) {
        Bytes input;
        if (round % 3 == 0) {
            input.resize(Next() % 800);
            for (auto& byte : input) byte = static_cast<std::uint8_t>(Next());
        } else {
            input = seeds[Next() % seeds.size()];
            input.resize(728, 0);
            int changes = 1 + static_cast<int>(Next() % 6);
            for (int c = 0; c < changes; ++c) {
                std::size_t at = (Next() % (728 / 4)) * 4;  // one whole field
                std::uint32_t value = Next() % 2 ? EdgeValue() : static_cast<std::uint32_t>(Next());
                for (int b = 0; b < 4; ++b) input[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
            }
            if (Next() % 5 == 0) input.resize(Next() % (input.size() + 1));
        }
        Run(input, count);
    }
    std::printf("bookmarks_replay: %zu inputs from %zu corpus files\n", count, seeds.size());
    return 0;
}
