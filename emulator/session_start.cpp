// The session's start as its journal keeps it, and putting the state folder
// back to it for a replay.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "emulator/lineup.h"
#include "emulator/script/handheld_files.h"
#include "emulator/output_file.h"
#include "emulator/session.h"
#include "emulator/state_folder.h"

namespace emulator {

namespace {

// Turns the profile into the word the journal keeps for it; OptionsStart puts that word in the
// start's profile field.
std::string ProfileName(handheld::DisplayProfile profile) {
    switch (profile) {
        case handheld::DisplayProfile::kQvga: return "qvga";
        case handheld::DisplayProfile::kVga: return "vga";
        case handheld::DisplayProfile::kQvgaIndirect: return "qvga-indirect";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "qvga";
}

bool ReadBytes(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// "PATH sha256 HEX": the file's identity, so that a replay with another
// build of it is told.
std::string Identity(const std::filesystem::path& path) {
    std::string hex;
    // An unreadable file does not stop the start: the failure becomes part of the identity text,
    // and the session goes on.
    if (!Sha256HexOfFile(path, &hex)) return path.string() + " unreadable";
    return path.string() + " sha256 " + hex;
}

}  // namespace

// Built from the options alone, apart from hashing the viewer and resource files when they are
// named, so TakeStart can add the flash image and the files to the result.
JournalStart OptionsStart(const SessionOptions& options) {
    JournalStart start;
    start.profile = ProfileName(options.profile);
    // Only an absent line-up selects the built-in stations; a list that is present but empty is
    // formatted as it is.
    start.lineup = FormatLineup(options.stations ? *options.stations : BuiltInStations());
    start.viewer = options.viewer_library.empty() ? "built-in" : Identity(options.viewer_library);
    start.resources = options.viewer_resources.empty() ? "none" : Identity(options.viewer_resources);
    start.av_in = options.av_in_name.empty() ? "test pattern" : options.av_in_name;
    start.answer = options.message_box_answer;
    start.reading_ms = options.message_box_reading_ms;
    return start;
}

// Captures the state a replay begins from: the options' part, then the flash words, then the tree
// under `files`. A failure to read the tree or a file in it throws before SetStart, so the journal
// never receives a partial start.
void Session::TakeStart(const std::optional<std::vector<std::uint16_t>>& flash) {
    JournalStart start = OptionsStart(options_);
    if (flash) {
        // Engages the optional even before a byte is added, because PutBackStart takes an absent
        // flash to mean that no image file should exist.
        start.flash.emplace();
        for (std::uint16_t word : *flash) {
            // Low byte first: the word 0x1234 is kept as 0x34, 0x12, the order LittleEndianWords
            // reads back.
            start.flash->push_back(static_cast<char>(word & 0xFF));
            start.flash->push_back(static_cast<char>(word >> 8));
        }
    }
    const std::filesystem::path root = options_.state / "files";
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(root, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        // The link itself is examined, not its target, so a symbolic link counts as neither folder
        // nor file and is left out.
        const std::filesystem::file_status status = it->symlink_status(code);
        if (code) break;
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (std::filesystem::is_directory(status)) {
            // The trailing slash marks a folder, which keeps empty folders in the start;
            // PutBackStart tests for it.
            start.files.push_back({relative + "/", {}});
        } else if (std::filesystem::is_regular_file(status)) {
            JournalFile file{relative, {}};
            if (!ReadBytes(it->path(), &file.bytes)) {
                throw std::runtime_error("state folder file " + it->path().string() + " cannot be read");
            }
            start.files.push_back(std::move(file));
        }
        // Anything else the handheld refuses to open; a replay has none.
    }
    // Covers a failed opening of the root as well as a failed step or status check, as all of them
    // leave their error in `code`.
    if (code) throw std::runtime_error("state folder " + root.string() + " cannot be read: " + code.message());
    // Directory order is unspecified, so sorting makes equal trees give equal starts. It also puts
    // a folder before its contents: "a/" is a prefix of "a/b" and sorts first.
    std::sort(start.files.begin(), start.files.end(),
              [](const JournalFile& a, const JournalFile& b) { return a.path < b.path; });
    journal_.SetStart(std::move(start));
}

void Session::PutBackStart(const JournalStart& start) {
    const std::filesystem::path root = options_.state / "files";
    std::error_code code;
    // Empties the folder but keeps the folder itself, so files made during the run do not survive
    // into the replay.
    for (const auto& entry : std::filesystem::directory_iterator(root, code)) {
        std::filesystem::remove_all(entry.path(), code);
        if (code) break;
    }
    if (code) throw std::runtime_error("state folder " + root.string() + " cannot be put back: " + code.message());
    std::string error;
    for (const JournalFile& file : start.files) {
        const std::filesystem::path path = root / file.path;
        // Entries are handled in their stored order, and TakeStart's sorting means a folder is
        // made before the files inside it are written.
        if (!file.path.empty() && file.path.back() == '/') {
            std::filesystem::create_directories(path, code);
            if (code) throw std::runtime_error("cannot make " + path.string() + ": " + code.message());
        } else if (!WriteWholeFile(path, file.bytes, &error)) {
            throw std::runtime_error(error);
        }
    }
    if (start.flash) {
        if (!SaveFlashImage(FlashPath(), LittleEndianWords(*start.flash), &error)) {
            throw std::runtime_error("cannot write the flash image " + FlashPath().string() + ": " + error);
        }
    } else {
        // No flash in the start stands for a new card, so an image saved since then must go, or
        // the next load would find it.
        std::filesystem::remove(FlashPath(), code);
    }
}

}  // namespace emulator
