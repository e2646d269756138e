/*
 * Turns line-up text into stations and back: one station a line, its fields split at blanks and
 * then checked from left to right. A file goes through ReadTextFile, ParseLineup and, for its
 * lines with fields, SplitFields, ParseStation and CheckChannelFree; ParseStationLine takes a
 * single line by a shorter path. Errors travel as text in a caller's string, and several helpers
 * signal success only by leaving it empty, so it must be empty before they run. FormatLineup
 * writes the same format, which is why its words for bands, sounds and pictures must match those
 * the parsers accept.
 */
#include "emulator/lineup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "emulator/file_kind.h"
#include "emulator/media_source.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

// Both ends of these ranges are allowed. The refusals in ParseStationOption spell the same figures
// out as text, so a change here needs one there too.
constexpr std::int64_t kLargestOffsetKhz = 4000;
constexpr std::int64_t kLowestLevelDbuv = 0;
constexpr std::int64_t kHighestLevelDbuv = 120;

// Splits one line into fields: words separated by spaces or tabs, a quoted
// field taken whole without its quotes, a `#` outside quotes ending the line.
bool SplitFields(std::string_view line, std::vector<std::string>* fields, std::string* error) {
    // For example, `UHF 21 "My TV" 50 # local` gives the four fields UHF, 21, My TV and 50. An
    // empty or comment-only line gives none and still succeeds, so callers must check for an empty
    // list themselves.
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        // The carriage return counts as a blank, so a file with CRLF line ends reads like one with
        // LF: lines are cut at the line feed only.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::size_t end = line.find('"', at + 1);
            if (end == std::string_view::npos) {
                *error = "a quoted name is not closed";
                return false;
            }
            // A closing quote must end its field: the line's end, a blank or a comment may follow,
            // while `"My"TV` is refused instead of becoming two fields. An empty pair of quotes
            // does give a field, an empty one, which is left for the later checks to judge.
            if (end + 1 < line.size() && line[end + 1] != ' ' && line[end + 1] != '\t' && line[end + 1] != '\r' &&
                line[end + 1] != '#') {
                *error = "text follows a closing quote";
                return false;
            }
            fields->emplace_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            std::size_t end = at;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
                   line[end] != '#') {
                // A quote counts only at the start of a field, so a picture path with a space is
                // quoted together with its prefix: `"video:my film.mp4"`, not `video:"my
                // film.mp4"`.
                if (line[end] == '"') {
                    *error = "a quote inside a field";
                    return false;
                }
                ++end;
            }
            fields->emplace_back(line.substr(at, end - at));
            at = end;
        }
    }
    return true;
}

// The match is exact, case included: `uhf` is no band. BandName must return these same words.
std::optional<card::Band> ParseBand(const std::string& text) {
    if (text == "UHF") return card::Band::kUhf;
    if (text == "VHF-HIGH") return card::Band::kVhfHigh;
    if (text == "VHF-LOW") return card::Band::kVhfLow;
    return std::nullopt;
}

std::optional<int> ParseSound(const std::string& text) {
    if (text == "B/G") return card::kSoundBG;
    if (text == "I") return card::kSoundI;
    if (text == "D/K") return card::kSoundDK;
    return std::nullopt;
}

}  // namespace

bool ParseMediaPicture(const std::string& text, const std::filesystem::path& folder, card::Station* station,
                       std::string* error) {
    // The return value says whether the text is a media picture at all, not whether it could be
    // opened. With either prefix the answer is true, and a failure shows only in `error`; false
    // lets the caller try the other kinds of picture.
    const bool video = text.rfind("video:", 0) == 0, image = text.rfind("image:", 0) == 0;
    if (!video && !image) return false;
    // Both prefixes are six characters long, so one cut serves for either.
    const std::string file = text.substr(6);
    if (file.empty()) {
        *error = "\"" + text + "\" names no file";
        return true;
    }
    // A relative name is taken from `folder`, not from the working directory: with folder /tv,
    // `video:clips/a.mp4` opens /tv/clips/a.mp4.
    const std::filesystem::path path = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file)
                                                                                 : folder / file;
    std::shared_ptr<card::MediaSource> media =
        OpenMedia(path, path.string(), video ? MediaKind::kVideo : MediaKind::kImage, error);
    // The station is written to only after the media has opened, so a failure up to here leaves
    // its earlier picture as it was.
    if (media == nullptr) return true;
    station->picture = video ? card::PictureKind::kVideo : card::PictureKind::kImage;
    // Kept whole, so that the line-up printed (--list-stations) names the
    // same file from wherever it is saved and read again.
    std::error_code code;
    const std::filesystem::path whole = std::filesystem::absolute(path, code).lexically_normal();
    station->media_file = code ? path.string() : whole.string();
    station->media = std::move(media);
    return true;
}

namespace {

// Handles the pictures that need no file. False means the text is none of them, and the station is
// then unchanged.
bool ParsePicture(const std::string& text, card::Station* station) {
    if (text == "bars") {
        station->picture = card::PictureKind::kBars;
        return true;
    }
    if (text == "motion") {
        station->picture = card::PictureKind::kMotion;
        return true;
    }
    constexpr std::string_view kSolid = "solid:";
    // The length is checked first, so exactly six digits follow the prefix and the colour cannot
    // exceed 24 bits.
    if (text.size() != kSolid.size() + 6 || text.compare(0, kSolid.size(), kSolid) != 0) return false;
    std::uint32_t colour = 0;
    for (std::size_t i = kSolid.size(); i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        // Each digit moves the earlier ones up four bits: for `solid:FF8000` the value grows from
        // 0xF through 0xFF and 0xFF8 to 0xFF8000.
        colour = colour << 4 | static_cast<std::uint32_t>(digit);
    }
    station->picture = card::PictureKind::kSolid;
    station->colour = colour;
    return true;
}

}  // namespace

bool ParseStationPicture(const std::string& field, const std::filesystem::path& folder, card::Station* station,
                         std::string* error) {
    // `error` must be empty on entry: for a media picture it alone tells success from failure, so
    // old text left in it would make a good file look refused.
    if (ParseMediaPicture(field, folder, station, error)) return error->empty();
    if (ParsePicture(field, station)) {
        // The station may have shown a video or image before; without this its old file would stay
        // attached to a picture that has no use for it.
        station->media_file.clear();
        station->media.reset();
        return true;
    }
    *error = "unknown picture \"" + field + "\" (bars, solid:RRGGBB, motion, video:FILE or image:FILE)";
    return false;
}

namespace {

// A signed whole number after `prefix`, within [lowest, highest].
bool ParseOption(const std::string& text, std::string_view prefix, std::int64_t lowest, std::int64_t highest,
                 std::int64_t* value) {
    // The number must fill the rest of the text: `level=60` passes, while `level=`, `level=60dB`
    // and a number too large for 64 bits are refused. `value` may be written even when the range
    // check then fails, so it counts only on true.
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    if (begin < end && *begin == '+') ++begin;  // from_chars takes no plus sign
    auto [last, error] = std::from_chars(begin, end, *value);
    return begin != end && error == std::errc() && last == end && *value >= lowest && *value <= highest;
}

// A station's name: not empty, and at most kLongestStationName characters
// (UTF-8 sequences), since the picture letters the whole name every field.
bool CheckStationName(const std::string& name, std::string* error) {
    if (name.empty()) {
        *error = "the station's name is empty";
        return false;
    }
    std::size_t characters = 0;
    // Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx), so
    // "é", two bytes long, is one character.
    for (unsigned char c : name) characters += (c & 0xC0) != 0x80;
    if (characters > kLongestStationName) {
        *error = "the station's name is " + std::to_string(characters) + " characters long, more than " +
                 std::to_string(kLongestStationName);
        return false;
    }
    return true;
}

}  // namespace

const card::Channel* ParseChannel(const std::string& band_name, const std::string& channel_name, std::string* error) {
    std::optional<card::Band> band = ParseBand(band_name);
    if (!band) {
        *error = "unknown band \"" + band_name + "\" (UHF, VHF-HIGH or VHF-LOW)";
        return nullptr;
    }
    const card::Channel* channel = card::FindChannel(*band, channel_name);
    if (channel == nullptr) *error = "no channel \"" + channel_name + "\" in band " + band_name;
    return channel;
}

// Takes one optional field per call. The caller keeps `offset` and `level` across the calls for a
// station: an optional that is already set is how a repeated field is noticed, and one still unset
// at the end means the default applies.
bool ParseStationOption(const std::string& option, std::optional<std::int64_t>* offset, std::optional<int>* level,
                        std::string* error) {
    bool is_offset = option.rfind("offset=", 0) == 0, is_level = option.rfind("level=", 0) == 0;
    if ((is_offset && offset->has_value()) || (is_level && level->has_value())) {
        *error = "\"" + option.substr(0, option.find('=')) + "\" is given twice";
        return false;
    }
    std::int64_t value = 0;
    if (is_offset) {
        if (!ParseOption(option, "offset=", -kLargestOffsetKhz, kLargestOffsetKhz, &value)) {
            *error = "\"" + option + "\" is not offset=KHZ with KHZ from -4000 to 4000";
            return false;
        }
        *offset = value;
        return true;
    }
    if (is_level) {
        if (!ParseOption(option, "level=", kLowestLevelDbuv, kHighestLevelDbuv, &value)) {
            *error = "\"" + option + "\" is not level=DBUV with DBUV from 0 to 120";
            return false;
        }
        *level = static_cast<int>(value);
        return true;
    }
    *error = "unexpected field \"" + option + "\"";
    return false;
}

namespace {

// Parses one line's fields; an empty `error` means a station.
card::Station ParseStation(const std::vector<std::string>& fields, const std::filesystem::path& folder,
                           std::string* error) {
    card::Station station;
    // Six fields are required, and CheckChannelFree relies on this too when it reads the first
    // two. Whatever follows them is taken as options, in either order.
    if (fields.size() < 6) {
        *error = "expected BAND CHANNEL \"NAME\" RATE SOUND PICTURE [offset=KHZ] [level=DBUV]";
        return station;
    }
    const card::Channel* channel = ParseChannel(fields[0], fields[1], error);
    // Each early return hands back a station filled only up to the failing field; callers must
    // look at `error` before using it.
    if (channel == nullptr) return station;
    if (!CheckStationName(fields[2], error)) return station;
    station.name = fields[2];
    if (fields[3] == "50" || fields[3] == "60") {
        station.field_rate = fields[3] == "50" ? 50 : 60;
    } else {
        *error = "rate \"" + fields[3] + "\" is not 50 or 60";
        return station;
    }
    std::optional<int> sound = ParseSound(fields[4]);
    if (!sound) {
        *error = "unknown sound standard \"" + fields[4] + "\" (B/G, I or D/K)";
        return station;
    }
    station.sound = *sound;
    if (!ParseStationPicture(fields[5], folder, &station, error)) return station;
    std::optional<std::int64_t> offset;
    std::optional<int> level;
    for (std::size_t i = 6; i < fields.size(); ++i) {
        if (!ParseStationOption(fields[i], &offset, &level, error)) return station;
    }
    if (level) station.level_dbuv = *level;
    // The station keeps the carrier it really sends on, not the offset: a nominal 500000 kHz with
    // `offset=-250` is stored as 499750. FormatLineup subtracts the nominal carrier again to
    // recover the offset.
    station.carrier_khz = channel->carrier_khz + offset.value_or(0);
    station.channel = channel;
    return station;
}

// Names are shown with their letters, so a line must be UTF-8.
bool CheckUtf8(std::string_view line, std::string* error) {
    std::u32string ignored;
    if (DecodeUtf8(line, &ignored)) return true;
    *error = "the line is not UTF-8";
    return false;
}

// One station a channel: the tuner could not tell two apart.
using ChannelKey = std::pair<card::Band, int>;
bool CheckChannelFree(const std::vector<std::string>& fields, int number, std::map<ChannelKey, int>* taken,
                      std::string* error) {
    std::optional<card::Band> band = ParseBand(fields[0]);
    const card::Channel* channel = band ? card::FindChannel(*band, fields[1]) : nullptr;
    if (channel == nullptr) return true;  // the station's own parse has said why
    // try_emplace leaves an existing entry alone, so on a clash `entry` still holds the earlier
    // station's line number for the message.
    auto [entry, added] = taken->try_emplace(ChannelKey{*band, channel->index}, number);
    if (added) return true;
    *error = "channel " + fields[1] + " of " + fields[0] + " has a station already, on line " +
             std::to_string(entry->second);
    return false;
}

const char* BandName(card::Band band) {
    switch (band) {
        case card::Band::kUhf: return "UHF";
        case card::Band::kVhfHigh: return "VHF-HIGH";
        case card::Band::kVhfLow: return "VHF-LOW";
    }
    return "UHF";
}

const char* SoundName(int sound) {
    switch (sound) {
        case card::kSoundI: return "I";
        case card::kSoundDK: return "D/K";
        default: return "B/G";
    }
}

// The channel whose nominal carrier is nearest the station's.
const card::Channel* NearestChannel(std::int64_t carrier_khz) {
    const card::Channel* best = nullptr;
    for (const card::Channel& channel : card::ChannelPlan()) {
        // The comparison is strict, so of two channels equally near, the earlier in the plan wins.
        // The result is null only for an empty plan.
        if (best == nullptr || std::llabs(channel.carrier_khz - carrier_khz) < std::llabs(best->carrier_khz - carrier_khz)) {
            best = &channel;
        }
    }
    return best;
}

}  // namespace

std::string FormatLineup(const std::vector<card::Station>& stations) {
    std::string text = "# BAND CHANNEL \"NAME\" RATE SOUND PICTURE [offset=KHZ] [level=DBUV]\n";
    for (const card::Station& station : stations) {
        // A station that carries no channel is written under the nearest one, and the distance
        // left over becomes its offset, so its carrier is kept.
        const card::Channel* channel = station.channel != nullptr ? station.channel : NearestChannel(station.carrier_khz);
        if (channel == nullptr) continue;
        text += std::string(BandName(channel->band)) + " " + channel->name + " \"" + station.name + "\" " +
                std::to_string(station.field_rate) + " " + SoundName(station.sound) + " ";
        switch (station.picture) {
            case card::PictureKind::kBars: text += "bars"; break;
            case card::PictureKind::kMotion: text += "motion"; break;
            case card::PictureKind::kSolid: {
                char colour[16];
                // The mask keeps the number to six digits, the length ParsePicture demands; the
                // text with its terminator then takes 13 of the 16 bytes.
                std::snprintf(colour, sizeof colour, "solid:%06X", station.colour & 0xFFFFFFu);
                text += colour;
                break;
            }
            case card::PictureKind::kVideo:
            case card::PictureKind::kImage: {
                const std::string field =
                    (station.picture == card::PictureKind::kVideo ? "video:" : "image:") + station.media_file;
                // A path with a blank or a # goes in quotes, as SplitFields would otherwise cut
                // the field there. The quotes enclose the prefix as well, because a quote may only
                // start a field.
                text += field.find_first_of(" \t#\"") == std::string::npos ? field : "\"" + field + "\"";
                break;
            }
        }
        std::int64_t offset = station.carrier_khz - channel->carrier_khz;
        if (offset != 0) text += " offset=" + std::to_string(offset);
        // The default level is left out, since a line without the option leaves the station's
        // level untouched when read.
        if (station.level_dbuv != card::kDefaultLevelDbuv) text += " level=" + std::to_string(station.level_dbuv);
        text += "\n";
    }
    return text;
}

std::vector<card::Station> BuiltInStations() {
    std::vector<card::Station> stations = card::Broadcast::BuiltIn().stations();
    for (card::Station& station : stations) {
        // Only video stations still without media are given the sample video; the others pass
        // through as they are.
        if (station.picture != card::PictureKind::kVideo || station.media != nullptr) continue;
        station.media_file = SampleVideo().string();
        station.media = OpenMediaLater(station.media_file, station.media_file, MediaKind::kVideo);
    }
    return stations;
}

LineupResult ParseLineup(std::string_view text, const std::filesystem::path& folder) {
    LineupResult result;
    std::map<ChannelKey, int> taken;  // channel: the line of its station
    int number = 0;
    std::size_t at = 0;
    // A text that ends in a line feed has one more, empty line after it, where `at` equals the
    // size; that line yields no fields and no error. An empty text is likewise one empty line and
    // gives an empty line-up without an error.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        ++number;
        std::vector<std::string> fields;
        std::string error;
        if (line.find('\0') != std::string_view::npos) error = "a NUL character";
        // Each step runs only if the one before succeeded, so `error` holds the first problem
        // found. A line without fields stops here with no error, but it has been counted, so the
        // line numbers in messages match the file.
        if (error.empty() && CheckUtf8(line, &error) && SplitFields(line, &fields, &error) && !fields.empty()) {
            card::Station station = ParseStation(fields, folder, &error);
            // The channel is claimed only once the whole line has parsed, which also guarantees
            // that the fields CheckChannelFree reads are there.
            if (error.empty() && CheckChannelFree(fields, number, &taken, &error)) {
                result.stations.push_back(std::move(station));
            }
        }
        if (!error.empty()) {
            // One bad line refuses the whole text: the stations read before it are dropped, and
            // reading stops at the first error.
            result.stations.clear();
            result.error_line = number;
            result.error = std::move(error);
            return result;
        }
        if (end == text.size()) break;
        at = end + 1;
    }
    return result;
}

bool ParseStationLine(std::string_view line, card::Station* station, std::string* error,
                      const std::filesystem::path& folder) {
    std::vector<std::string> fields;
    if (line.find('\0') != std::string_view::npos) {
        *error = "a NUL character";
        return false;
    }
    // Unlike in ParseLineup, a blank or comment-only line is an error here, because the caller
    // expects exactly one station.
    if (!SplitFields(line, &fields, error)) return false;
    if (fields.empty()) {
        *error = "expected a line-up line: BAND CHANNEL \"NAME\" RATE SOUND PICTURE [offset=KHZ] [level=DBUV]";
        return false;
    }
    // ParseStation reports success by leaving `error` empty, so text from an earlier call must go
    // first. `station` is overwritten even when the parse fails, so it is to be used only on true.
    error->clear();
    *station = ParseStation(fields, folder, error);
    return error->empty();
}

bool ReadTextFile(const std::filesystem::path& path, std::size_t limit, std::string* text, std::string* reason) {
    // The error code comes in as an argument, so errno is read right after the failing call,
    // before the string work here or the closing of the file can change it.
    auto failed = [reason](int code) {
        *reason = std::string("cannot be read: ") + std::strerror(code);
        return false;
    };
    // Not blocking in open: a FIFO without a writer would hang there.
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return failed(errno);
    // Closes the descriptor on each return below, so no path has to do it by hand.
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer{file};
    struct stat status {};
    // The check is made on the open descriptor, not on the path, so what is checked is the very
    // file that is read, even if the path is replaced meanwhile.
    if (::fstat(file, &status) != 0) return failed(errno);
    if (S_ISDIR(status.st_mode)) return failed(EISDIR);
    // A FIFO, a device or a socket would give whatever some other program
    // writes, or nothing (a FIFO without a writer reads as an empty file).
    if (!S_ISREG(status.st_mode)) {
        *reason = std::string("cannot be read: it is ") + FileKind(status.st_mode) + ", not a regular file";
        return false;
    }
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    // Read in pieces up to the limit, so a file still growing ends the read.
    text->clear();
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file, buffer, sizeof buffer);
        // A signal can interrupt a read before any data arrives; that is no failure, and the read
        // is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return failed(errno);
        if (count == 0) return true;
        text->append(buffer, static_cast<std::size_t>(count));
        // A file of exactly `limit` bytes passes. The check follows each piece, so the text
        // outgrows the limit by at most one buffer before it is refused, and on failure `text` may
        // hold what was read so far. The message rounds the limit down to whole MiB.
        if (text->size() > limit) {
            *reason = "is larger than " + std::to_string(limit >> 20) + " MiB";
            return false;
        }
    }
}

bool LoadLineupFile(const std::filesystem::path& path, std::vector<card::Station>* stations, std::string* message) {
    std::string text, reason;
    if (!ReadTextFile(path, kLargestInputFile, &text, &reason)) {
        *message = path.string() + ": " + reason;
        return false;
    }
    // The line-up's own folder is the base for its relative media paths, so a line-up and its
    // videos can be moved together.
    LineupResult result = ParseLineup(text, path.parent_path());
    // A problem in a line is reported as path:line: reason, one in reading the file as path:
    // reason. In both cases `stations` keeps its earlier contents.
    if (!result.ok()) {
        *message = path.string() + ":" + std::to_string(result.error_line) + ": " + result.error;
        return false;
    }
    *stations = std::move(result.stations);
    return true;
}

}  // namespace emulator
