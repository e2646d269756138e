// Runs a fuzz target without libFuzzer: every file named (or found in a folder
// named) on the command line, then deterministic damage to each: every
// truncation, three values at every byte, and seeded random multi-byte
// changes. The same inputs on every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

void Run(const Bytes& input, std::size_t& count) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++count;
}

void Damage(const Bytes& seed, std::size_t& count) {
    Run(seed, count);
    for (std::size_t length = 0; length < seed.size(); ++length) {
        Run(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(length)), count);
    }
    Bytes copy = seed;
    for (std::size_t i = 0; i < seed.size(); ++i) {
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(seed[i] + 1)}) {
            copy[i] = value;
            Run(copy, count);
        }
        copy[i] = seed[i];
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 30000 && !seed.empty(); ++round) {
        Bytes mutated = seed;
        int changes = 1 + static_cast<int>(next() % 8);
        for (int c = 0; c < changes; ++c) mutated[next() % mutated.size()] = static_cast<std::uint8_t>(next());
        if (next() % 4 == 0) mutated.resize(next() % (mutated.size() + 1));
        Run(mutated, count);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    std::size_t seeds = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i])) files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& path : files) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            Damage(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), count);
            ++seeds;
        }
    }
    std::printf("%zu inputs from %zu seeds replayed\n", count, seeds);
    return seeds > 0 ? 0 : 1;
}
