// The broadcast line-up file: one station a line,
//
//   BAND CHANNEL "NAME" RATE SOUND PICTURE [offset=KHZ] [level=DBUV]
//
// BAND is UHF, VHF-HIGH or VHF-LOW; CHANNEL a channel name of that band's
// table; NAME one word, or quoted to hold spaces, of 1 to kLongestStationName
// characters; RATE 50 or 60; SOUND B/G, I
// or D/K; PICTURE bars, solid:RRGGBB, motion, video:FILE (a video file's
// picture and sound, looped) or image:FILE (a still picture, PNG or JPEG),
// FILE relative to the line-up file's folder; offset=KHZ places the carrier
// KHZ (signed, at most 4000 either way) off the channel's nominal frequency;
// level=DBUV (0 to 120, default 70) is the signal level at the antenna: 60
// and above receive cleanly, 30 and below are snow. The options come in
// either order, each at most once.
// `#` outside quotes starts a comment; blank lines are ignored. A line must be
// UTF-8 (names are shown with their letters), and a channel holds at most one
// station. The first line that does not parse stops the parse: nothing is
// guessed. A text without stations parses: the caller says it is empty.
#ifndef EMULATOR_LINEUP_H
#define EMULATOR_LINEUP_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/broadcast.h"

namespace emulator {

constexpr std::size_t kLongestStationName = 32;  // characters (UTF-8 sequences)

struct LineupResult {
    std::vector<card::Station> stations;
    int error_line = 0;  // 0: the whole text parsed
    std::string error;   // what is wrong on that line
    bool ok() const { return error_line == 0; }
};

// A relative video: or image: FILE is found in `folder` (empty: the working
// folder); each is opened as it is parsed, and one that cannot be decoded
// stops the parse with its reason.
LineupResult ParseLineup(std::string_view text, const std::filesystem::path& folder = {});
// The card's built-in line-up as the emulator shows it: its video station
// plays the build's sample programme (SampleVideo), opened when first shown.
std::vector<card::Station> BuiltInStations();
// One line of a line-up as a station; false with the reason in `error`
// (an empty or comment line is an error here: there is no station on it).
bool ParseStationLine(std::string_view line, card::Station* station, std::string* error,
                      const std::filesystem::path& folder = {});
// A picture field video:FILE or image:FILE, opened into `station`: false
// when the field is neither; true otherwise, with the reason in `error` when
// the file cannot be decoded.
bool ParseMediaPicture(const std::string& field, const std::filesystem::path& folder, card::Station* station,
                       std::string* error);
// Any picture field of a line-up line into `station`; false with the reason.
bool ParseStationPicture(const std::string& field, const std::filesystem::path& folder, card::Station* station,
                         std::string* error);

// A channel named by band and channel name, as in a line-up line; null with
// the reason in `error`.
const card::Channel* ParseChannel(const std::string& band, const std::string& channel, std::string* error);
// One option of a station, offset=KHZ or level=DBUV, into whichever it names;
// false with the reason when it is malformed, unknown or already given.
bool ParseStationOption(const std::string& option, std::optional<std::int64_t>* offset, std::optional<int>* level,
                        std::string* error);

// The stations in the file format above, one a line after a heading comment,
// each on the channel nearest its carrier; ParseLineup reads it back.
std::string FormatLineup(const std::vector<card::Station>& stations);

// Reads and parses a file. An unreadable file is error line 0 with `error`
// set; `*message` gets "FILE:LINE: reason" (or "FILE: reason").
// Reads a whole text file of at most `limit` bytes; false with the reason
// ("cannot be read: " and the system's reason, or the limit passed). Only a
// regular file is read (through a symbolic link too): a FIFO, a device or a
// socket is refused ("cannot be read: it is a FIFO, not a regular file"),
// never waited on.
bool ReadTextFile(const std::filesystem::path& path, std::size_t limit, std::string* text, std::string* reason);

constexpr std::size_t kLargestInputFile = 16u << 20;  // script and line-up files

bool LoadLineupFile(const std::filesystem::path& path, std::vector<card::Station>* stations,
                    std::string* message);

}  // namespace emulator

#endif
