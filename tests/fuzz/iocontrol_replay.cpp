// Runs the control requests' fuzz target without libFuzzer over seeded
// pseudo-random request sequences, the same on every run.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main() {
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
    std::printf("iocontrol replay: %d inputs\n", rounds);
    return 0;
}
