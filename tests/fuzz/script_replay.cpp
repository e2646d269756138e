// Runs the scenario script's fuzz target without libFuzzer: every file of the
// corpus folder named on the command line, then seeded pseudo-random texts
// built from the format's own words and from the corpus lines changed, cut
// and joined, the same on every run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// One sequence feeds every draw, so adding, dropping or reordering a draw changes all the inputs
// after it. The start must not be zero, because shifts and exclusive-ors would then yield zero
// forever.
std::uint64_t state = 0x9E3779B97F4A7C15ull;

// A xorshift step: the new state is also the result, and callers reduce it by remainder or keep
// its low byte.
std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Words are drawn by index modulo the array's length, so adding one changes the generated texts
// too.
const char* const kWords[] = {"insert", "remove", "wait", "wait-until", "expect", "query", "press", "tap", "logical",
                              "pen", "down", "up", "key", "type", "keyboard", "control", "select", "click", "not",
                              "station", "tuned", "afc", "sound", "audible", "audio", "mute", "card", "window",
                              "dialog", "list", "message", "pictures-per-second", "file", "sha256", "same", "screen",
                              "tolerance", "none", "on", "off", "yes", "no", "in", "out", "B/G", "I", "D/K", "CH +",
                              "PAL Sound", "0", "1", "255", "256", "1000", "0x10", "16.384", "1.2345", "-1",
                              "99999999999999999999", "\"A B\"", "\"", "\"\"", "#", "\t", "\r", "\n", " ", "\\Windows\\f",
                              "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "quit"};

// The count rises only after the target returns; an input that aborts never reaches the final
// tally.
void Run(const std::string& input, std::size_t& count) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++count;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        // Each argument must be a folder: the iterator throws on anything else. Subfolders are not
        // entered.
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    // Folder order is unspecified, and seeds are later picked by index, so sorting keeps those
    // picks repeatable.
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Also protects the remainder by seeds.size() below from a zero divisor.
    if (seeds.empty()) {
        std::fprintf(stderr, "script_replay: no corpus files\n");
        return 1;
    }
    std::size_t count = 0;
    for (const std::string& seed : seeds) Run(seed, count);
    const std::size_t words = sizeof kWords / sizeof kWords[0];
    // The rounds take turns: 1667 word mixes, 1667 changed seeds and 1666 random texts. Ten corpus
    // files would make 5010 inputs in all.
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        switch (round % 3) {
            case 0: {  // words of the format in any order
                int length = static_cast<int>(Next() % 40);
                for (int w = 0; w < length; ++w) {
                    input += kWords[Next() % words];
                    // One time in three no space follows, so neighbours fuse, such as "pen" and
                    // "down" into "pendown".
                    if (Next() % 3 != 0) input += ' ';
                }
                break;
            }
            case 1: {  // a corpus file with bytes changed and cut
                input = seeds[Next() % seeds.size()];
                int changes = 1 + static_cast<int>(Next() % 4);
                // An empty seed skips the changes, as there is no position to take a remainder
                // for.
                for (int c = 0; c < changes && !input.empty(); ++c) {
                    // Since C++17 the right side is evaluated first, so the new byte is drawn
                    // before its position.
                    input[Next() % input.size()] = static_cast<char>(Next());
                }
                // The added one lets the full length be drawn and keeps the divisor at 1 for an
                // empty text.
                if (Next() % 4 == 0) input.resize(Next() % (input.size() + 1));
                break;
            }
            default:  // random bytes
                input.resize(Next() % 300);
                for (char& c : input) c = static_cast<char>(Next());
                break;
        }
        Run(input, count);
    }
    std::printf("script_replay: %zu inputs from %zu corpus files\n", count, seeds.size());
    return 0;
}
