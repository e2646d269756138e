// The card's colour-table flash: 65536 words of 16 bits, word-addressed, two
// erase blocks of 32768 words (0x0000-0x7FFF and 0x8000-0xFFFF).
//
// Commands, as (word address, data) cycles on the data port:
//   unlock         (0x5555, 0xAA) (0x2AAA, 0x55)
//   block erase    unlock (0x5555, 0x80) unlock (block address, 0x50)
//   word program   unlock (0x5555, 0xA0) (address, value)
//   reset          (any, 0xF0) outside an operation
// Only the low byte of a command cycle's data counts. A cycle that does not fit
// the sequence returns the flash to reading (and may itself begin a new one).
//
// An erase or a program makes the flash busy for a number of reads: each read
// then returns a status word whose bit 0x40 toggles from read to read, and
// commands are ignored. Busy is counted in reads, never in time. Programming
// can only clear bits, as in a real cell; only an erase sets them again.
#ifndef CARD_FLASH_H
#define CARD_FLASH_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace card {

class Flash {
public:
    static constexpr std::size_t kWords = 65536;
    static constexpr std::size_t kImageBytes = kWords * 2;
    static constexpr std::uint16_t kErased = 0xFFFF;
    static constexpr std::uint16_t kToggleBit = 0x40;
    static constexpr std::uint16_t kBlockMask = 0x8000;  // the address bit that picks the block

    // How long operations keep the flash busy, in reads of the data port.
    struct Timing {
        std::uint32_t erase_reads = 4096;
        std::uint32_t program_reads = 4;
    };

    struct Counters {
        std::uint64_t block_erases = 0;   // erase commands accepted
        std::uint64_t word_programs = 0;  // program commands accepted
        std::uint64_t array_reads = 0;    // reads answered with a word of the array
        std::uint64_t status_reads = 0;   // reads answered with the busy status
        std::uint64_t ignored_writes = 0; // writes while busy
        bool operator==(const Counters&) const = default;
    };

    Flash();  // a new part: every word erased

    // ---- The bus side: the card's data port with the flash selected ----------
    std::uint16_t Read(std::uint16_t address);
    void Write(std::uint16_t address, std::uint16_t value);
    // Power comes on (card inserted): back to reading, nothing busy. The array
    // keeps its content; an operation cut short has already changed its words.
    void PowerOn();
    bool busy() const { return busy_reads_ > 0 || hung_; }

    // ---- The array, as a programmer on the bench sees it ------------------------
    std::uint16_t Word(std::uint16_t address) const { return words_[address]; }
    void SetWord(std::uint16_t address, std::uint16_t value) {
        words_[address] = value;
        Changed();
    }
    const std::vector<std::uint16_t>& words() const { return words_; }
    // A stamp of the array's content: a new one after every change of a word,
    // never the same for two different contents (a copy keeps its original's
    // stamp, with its words), so a picture packed through the table can be
    // kept while the stamp stays.
    std::uint64_t version() const { return version_; }
    void SetWords(const std::vector<std::uint16_t>& words);  // exactly kWords, else ignored
    void EraseAll();
    // The array in the image format (EncodeFlashImage below).
    std::vector<std::uint8_t> Image() const;
    // The image file: kWords little-endian words, kImageBytes bytes. A load of a
    // missing file or one of another size fails and leaves the array as it was.
    bool LoadImage(const std::filesystem::path& path);
    bool SaveImage(const std::filesystem::path& path) const;

    // ---- Faults a test injects --------------------------------------------------
    // Programming this word has no effect: it stays as it is (erased, after an
    // erase).
    void StayErased(std::uint16_t address) { stay_erased_.insert(address); }
    // Programming this word stores `value` (bits can still only be cleared).
    void ProgramWrong(std::uint16_t address, std::uint16_t value) { program_wrong_[address] = value; }
    // The operation after `operations` more accepted erase or program commands,
    // and every one after it, never ends: the flash stays busy. 0: the next one.
    void HangAfter(std::uint64_t operations) { hang_countdown_ = operations; }
    void ClearFaults();
    // What is set, one line each ("stay-erased 0x0012", "hang-after 3").
    std::vector<std::string> DescribeFaults() const;
    // Told where a fault acted: "word 0x0012 programmed 0xF800 stayed erased",
    // "program of word 0x0012 hangs: busy for good".
    std::function<void(const std::string&)> on_fault;

    void SetTiming(Timing timing) { timing_ = timing; }
    const Counters& counters() const { return counters_; }
    // Accepted program commands of one word since the last ClearCounters.
    std::uint32_t ProgramsOf(std::uint16_t address) const { return programs_of_[address]; }
    void ClearCounters();

private:
    enum class State : std::uint8_t {
        kRead,
        kUnlock1,         // (0x5555, 0xAA) seen
        kUnlocked,        // (0x2AAA, 0x55) seen
        kProgramSetup,    // (0x5555, 0xA0): the next cycle is the word
        kEraseSetup,      // (0x5555, 0x80)
        kEraseUnlock1,    // (0x5555, 0xAA) after the erase setup
        kEraseUnlocked,   // (0x2AAA, 0x55): the next cycle names the block
    };

    void Command(std::uint16_t address, std::uint8_t data);
    void Program(std::uint16_t address, std::uint16_t value);
    void EraseBlock(std::uint16_t address);
    // `what` names the operation for a fault that hangs it.
    void StartOperation(std::uint32_t reads, const char* what, std::uint16_t address);
    void Fault(const std::string& what) {
        if (on_fault) on_fault(what);
    }

    void Changed();

    std::vector<std::uint16_t> words_;
    std::uint64_t version_ = 0;
    std::vector<std::uint32_t> programs_of_;
    State state_ = State::kRead;
    std::uint32_t busy_reads_ = 0;
    bool hung_ = false;
    std::uint16_t toggle_ = 0;
    Timing timing_;
    Counters counters_;
    std::set<std::uint16_t> stay_erased_;
    std::map<std::uint16_t, std::uint16_t> program_wrong_;
    std::optional<std::uint64_t> hang_countdown_;
};

// ---- The image format ---------------------------------------------------------
// The flash as an image file holds it and a dump of the card shows it:
// Flash::kWords words in address order, each little-endian (low byte first),
// Flash::kImageBytes bytes in all. Each conversion refuses any other size with
// std::nullopt, so that a short or padded image is never taken for a card.
std::optional<std::vector<std::uint8_t>> EncodeFlashImage(std::span<const std::uint16_t> words);
std::optional<std::vector<std::uint16_t>> DecodeFlashImage(std::span<const std::uint8_t> bytes);

}  // namespace card

#endif
