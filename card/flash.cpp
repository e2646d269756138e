/*
 * Models a flash chip of 16-bit words as the software driving it sees it. Writes pass through a
 * state machine that recognises command sequences; a completed one changes the array at once and
 * then keeps the chip busy for a set number of reads, during which reads return status instead of
 * data. Injected faults alter what a program stores or make an operation hang. Whole arrays can
 * also be set, loaded or saved directly, without commands or busy time, and each change of the
 * array takes a new version stamp.
 */
#include "card/flash.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace card {

namespace {

// To program: 0xAA to 0x5555, 0x55 to 0x2AAA, 0xA0 to 0x5555, then the word to its own address. To
// erase: the same two unlock cycles, 0x80 to 0x5555, both unlock cycles again, then 0x50 to an
// address in the block.
constexpr std::uint16_t kUnlockAddress1 = 0x5555;
constexpr std::uint16_t kUnlockAddress2 = 0x2AAA;
constexpr std::uint8_t kUnlockData1 = 0xAA;
constexpr std::uint8_t kUnlockData2 = 0x55;
constexpr std::uint8_t kProgramCommand = 0xA0;
constexpr std::uint8_t kEraseCommand = 0x80;
constexpr std::uint8_t kBlockEraseCommand = 0x50;
constexpr std::uint8_t kResetCommand = 0xF0;

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

Flash::Flash() : words_(kWords, kErased), programs_of_(kWords, 0) { Changed(); }

void Flash::Changed() {
    // Shared by every flash, so two arrays changed apart never share a stamp.
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the old value, so the first stamp is 1. Relaxed order is enough because
    // the stamps need only differ.
    version_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The array, the counters and the injected faults outlast a power cycle. An operation cut short
// here has already changed its words in full.
void Flash::PowerOn() {
    state_ = State::kRead;
    busy_reads_ = 0;
    hung_ = false;
}

// While busy the flash answers every read with its status: bit 0x40 toggles on
// each read, the other bits read 0. The read that finds the operation over
// gets the array word.
std::uint16_t Flash::Read(std::uint16_t address) {
    if (hung_ || busy_reads_ > 0) {
        // A hung flash does not count down, so its status toggles on until PowerOn or ClearFaults.
        // Software polling bit 0x40 sees the end when two reads in a row agree.
        if (!hung_) --busy_reads_;
        toggle_ ^= kToggleBit;
        ++counters_.status_reads;
        return toggle_;
    }
    ++counters_.array_reads;
    return words_[address];
}

void Flash::Write(std::uint16_t address, std::uint16_t value) {
    if (busy()) {
        ++counters_.ignored_writes;  // an operation is running: commands are not heard
        return;
    }
    // Taken before Command because this cycle carries data: a word such as 0x00F0 must be stored,
    // not heard as a reset.
    if (state_ == State::kProgramSetup) {
        state_ = State::kRead;
        Program(address, value);  // the whole word is the value
        return;
    }
    // The high byte is dropped, so 0x12AA works as 0xAA in an unlock.
    Command(address, static_cast<std::uint8_t>(value & 0xFF));
}

// One cycle of a command sequence, low byte of the data only.
void Flash::Command(std::uint16_t address, std::uint8_t data) {
    // A cycle that fits the sequence returns from its case; one that does not breaks out to the
    // reset below.
    switch (state_) {
        case State::kRead:
            if (address == kUnlockAddress1 && data == kUnlockData1) state_ = State::kUnlock1;
            return;
        case State::kUnlock1:
            if (address == kUnlockAddress2 && data == kUnlockData2) {
                state_ = State::kUnlocked;
                return;
            }
            break;
        case State::kUnlocked:
            if (address == kUnlockAddress1 && data == kProgramCommand) {
                state_ = State::kProgramSetup;
                return;
            }
            if (address == kUnlockAddress1 && data == kEraseCommand) {
                state_ = State::kEraseSetup;
                return;
            }
            break;
        case State::kProgramSetup:
            break;  // Write takes this cycle as the word to program
        case State::kEraseSetup:
            if (address == kUnlockAddress1 && data == kUnlockData1) {
                state_ = State::kEraseUnlock1;
                return;
            }
            break;
        case State::kEraseUnlock1:
            if (address == kUnlockAddress2 && data == kUnlockData2) {
                state_ = State::kEraseUnlocked;
                return;
            }
            break;
        case State::kEraseUnlocked:
            // Only the data is checked here, because the address says which block to erase.
            if (data == kBlockEraseCommand) {
                state_ = State::kRead;
                EraseBlock(address);
                return;
            }
            break;
    }
    // Out of sequence (or a reset): back to reading; the cycle may begin a new
    // unlock.
    state_ = State::kRead;
    // Recurses once at most, since the kRead case always returns. For example, 0xAA to 0x5555
    // while the second unlock cycle is due drops the old sequence and leaves the state at
    // kUnlock1.
    if (data != kResetCommand) Command(address, data);
}

// Counts the attempt even when a fault spoils it. A word marked to stay erased takes precedence
// over a wrong value set for the same address.
void Flash::Program(std::uint16_t address, std::uint16_t value) {
    ++counters_.word_programs;
    ++programs_of_[address];
    std::uint16_t stored = value;
    if (stay_erased_.count(address) != 0) {
        stored = kErased;  // the cell does not take charge
        Fault("word " + Hex4(address) + " programmed " + Hex4(value) + " stayed as it was");
    } else if (auto wrong = program_wrong_.find(address); wrong != program_wrong_.end()) {
        stored = wrong->second;
        Fault("word " + Hex4(address) + " programmed " + Hex4(value) + " took " + Hex4(stored));
    }
    // Programming can only clear bits; setting them again takes an erase. A word holding 0x0F0F
    // programmed with 0xFF00 becomes 0x0F00. A fault's wrong value goes through the same AND.
    words_[address] = static_cast<std::uint16_t>(words_[address] & stored);
    Changed();
    StartOperation(timing_.program_reads, "program of word", address);
}

void Flash::EraseBlock(std::uint16_t address) {
    ++counters_.block_erases;
    // Any address in the block will do: the mask brings it to the block's first word, and a block
    // is half the array.
    std::size_t first = address & kBlockMask;
    std::fill(words_.begin() + static_cast<std::ptrdiff_t>(first),
              words_.begin() + static_cast<std::ptrdiff_t>(first + kWords / 2), kErased);
    Changed();
    StartOperation(timing_.erase_reads, "erase of block", static_cast<std::uint16_t>(first));
}

// Called after the array has changed, so the busy reads only delay the view of it. A hang
// countdown of 2 lets two operations finish and hangs the third. It then stays at 0, so after a
// PowerOn the next operation hangs too, until ClearFaults removes it.
void Flash::StartOperation(std::uint32_t reads, const char* what, std::uint16_t address) {
    busy_reads_ = reads;
    if (hang_countdown_) {
        if (*hang_countdown_ == 0) {
            hung_ = true;
            Fault(std::string(what) + " " + Hex4(address) + " hangs: busy for good");
        } else {
            --*hang_countdown_;
        }
    }
}

// A list of the wrong length is ignored without a report. Command state and any busy count stay as
// they are.
void Flash::SetWords(const std::vector<std::uint16_t>& words) {
    if (words.size() != kWords) return;
    words_ = words;
    Changed();
}

void Flash::EraseAll() {
    std::fill(words_.begin(), words_.end(), kErased);
    Changed();
}

std::vector<std::uint8_t> Flash::Image() const {
    // The array always holds kWords: the encoding cannot refuse it.
    return *EncodeFlashImage(words_);
}

bool Flash::LoadImage(const std::filesystem::path& path) {
    // Checked before it is opened: a FIFO would block the open, a device or a
    // huge file would be read without end.
    std::error_code code;
    // With the error code passed in, a missing or unreadable path gives false here instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, code) || std::filesystem::file_size(path, code) != kImageBytes) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(kImageBytes);
    // Fails if the file has become shorter since its size was checked.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    std::optional<std::vector<std::uint16_t>> words = DecodeFlashImage(bytes);
    if (!words) return false;
    // Replaced only once everything has been read and decoded, so a failed load leaves the old
    // contents and their stamp.
    words_ = std::move(*words);
    Changed();
    return true;
}

bool Flash::SaveImage(const std::filesystem::path& path) const {
    std::vector<std::uint8_t> bytes = Image();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test so that an error in writing out the last buffered bytes also makes
    // the result false.
    out.close();
    return static_cast<bool>(out);
}

// Words already stored wrongly stay so. A hung operation is not cut off: its busy reads were not
// counted while it hung, so it now ends after its usual number.
void Flash::ClearFaults() {
    stay_erased_.clear();
    program_wrong_.clear();
    hang_countdown_.reset();
    hung_ = false;
}

std::vector<std::string> Flash::DescribeFaults() const {
    std::vector<std::string> lines;
    for (std::uint16_t address : stay_erased_) lines.push_back("stay-erased " + Hex4(address));
    for (const auto& [address, value] : program_wrong_) {
        lines.push_back("program-wrong " + Hex4(address) + " " + Hex4(value));
    }
    // The countdown is still present, at 0, while the flash hangs, so the hang must be tested
    // first.
    if (hung_) {
        lines.push_back("hang-after: hung");
    } else if (hang_countdown_) {
        lines.push_back("hang-after " + std::to_string(*hang_countdown_));
    }
    return lines;
}

// The version stamp stays, because the array does not change.
void Flash::ClearCounters() {
    counters_ = Counters{};
    std::fill(programs_of_.begin(), programs_of_.end(), 0);
}

// ---- The image format ---------------------------------------------------------

std::optional<std::vector<std::uint8_t>> EncodeFlashImage(std::span<const std::uint16_t> words) {
    if (words.size() != Flash::kWords) return std::nullopt;
    std::vector<std::uint8_t> bytes(Flash::kImageBytes);
    for (std::size_t i = 0; i < Flash::kWords; ++i) {
        // Low byte first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12.
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return bytes;
}

std::optional<std::vector<std::uint16_t>> DecodeFlashImage(std::span<const std::uint8_t> bytes) {
    // Only the exact size is accepted; there is no header or checksum to tell an image by.
    if (bytes.size() != Flash::kImageBytes) return std::nullopt;
    std::vector<std::uint16_t> words(Flash::kWords);
    for (std::size_t i = 0; i < Flash::kWords; ++i) {
        // The shift binds before the OR, so 0x34, 0x12 gives 0x1234 again.
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return words;
}

}  // namespace card
