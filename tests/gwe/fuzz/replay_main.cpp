// Runs a fuzz target without libFuzzer: every file named (or found in a folder
// named) on the command line, then deterministic damage to each: every
// truncation, three values at every byte, and seeded random multi-byte
// changes. The same inputs on every run.
//
// A seed longer than kLargeSeedBytes (a script of some hundred lines) costs
// every variant all of its lines, so it is damaged within a bound instead:
// cut and changed at every byte near its two ends and around every line end,
// and given fewer random variants, as many bytes of them in all as a seed of
// kRandomVariantBytes gets. The seed itself is replayed whole, and each of
// its lines is as long as a small seed's.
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

constexpr std::size_t kLargeSeedBytes = 2048;
constexpr std::size_t kLargeSeedEnds = 128;  // bytes at each end damaged one by one
constexpr int kRandomRounds = 30000;
constexpr std::size_t kRandomVariantBytes = 512;

// Where a large seed is cut and changed: the bytes near its ends and the
// newlines with the bytes on either side. Every position of a small seed.
std::vector<std::size_t> DamagedPositions(const Bytes& seed) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < seed.size(); ++i) {
        bool near_end = i < kLargeSeedEnds || seed.size() - i <= kLargeSeedEnds;
        bool at_line_end = seed[i] == '\n' || (i > 0 && seed[i - 1] == '\n') ||
                           (i + 1 < seed.size() && seed[i + 1] == '\n');
        if (seed.size() <= kLargeSeedBytes || near_end || at_line_end) positions.push_back(i);
    }
    return positions;
}

void Damage(const Bytes& seed, std::size_t& count) {
    Run(seed, count);
    const std::vector<std::size_t> positions = DamagedPositions(seed);
    for (std::size_t length : positions) {
        Run(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(length)), count);
    }
    Bytes copy = seed;
    for (std::size_t i : positions) {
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
    const int rounds = seed.size() <= kLargeSeedBytes
                           ? kRandomRounds
                           : static_cast<int>(kRandomRounds * kRandomVariantBytes / seed.size());
    for (int round = 0; round < rounds && !seed.empty(); ++round) {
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
