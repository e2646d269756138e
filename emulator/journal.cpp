/*
 * Keeps a run as timed entries (inputs, outputs and stretches of time that passed) and turns them,
 * with the state the run began from, into a text checkpoint and back. Journal::Before decides
 * which entries lie ahead of a given time; Forget, FormatCheckpoint and ParseCheckpoint share it,
 * so that they cut at the same place. The writer and the parser mirror each other field by field,
 * and a change to one needs the same change to the other. Digests of the start show where a
 * checkpoint or recording differs from the run here.
 */
#include "emulator/journal.h"

#include <algorithm>
#include <charconv>

#include <nettle/sha2.h>
#include <sstream>

#include "card/flash.h"
#include "emulator/lineup.h"
#include "emulator/output_file.h"

namespace emulator {

void Journal::Input(handheld::Micros time, const std::string& text) {
    if (Quiet()) return;
    entries_.push_back({time, JournalKind::kInput, 0, false, text});
}

void Journal::Output(handheld::Micros time, const std::string& text) {
    if (Quiet()) return;
    entries_.push_back({time, JournalKind::kOutput, 0, false, text});
}

std::size_t Journal::EntryHeapBytes() const {
    std::size_t bytes = entries_.capacity() * sizeof(JournalEntry);
    for (const JournalEntry& entry : entries_) {
        const char* data = entry.text.data();
        // A short string keeps its characters inside the string object, which the vector's
        // capacity has already counted; only text stored elsewhere adds its own block, with one
        // byte for the terminator.
        const char* object = reinterpret_cast<const char*>(&entry.text);
        const bool inside = data >= object && data < object + sizeof(entry.text);
        if (!inside) bytes += entry.text.capacity() + 1;
    }
    return bytes;
}

// Opens an entry of no duration that Passed then lengthens step by step. It is held by index,
// since a later push_back may move the entries; while the journal is quiet the index stays npos
// and Passed does nothing.
Journal::Passing::Passing(Journal& journal, handheld::Micros start, JournalKind kind)
    : journal_(journal), index_(std::string::npos) {
    if (journal_.Quiet()) return;
    index_ = journal_.entries_.size();
    journal_.entries_.push_back({start, kind, 0, false, {}});
}

void Journal::Passing::Passed(handheld::Micros step, bool look_at_end) {
    // Also true when Forget has shortened the list below this entry while the time was still
    // passing.
    if (index_ >= journal_.entries_.size()) return;
    JournalEntry& entry = journal_.entries_[index_];
    entry.duration += step;
    // Each step overwrites the flag, so what remains is what the last step said.
    entry.look_at_end = look_at_end;
}

// The pointer is good only until entries are next added or removed.
JournalEntry* Journal::Passing::entry() {
    return index_ < journal_.entries_.size() ? &journal_.entries_[index_] : nullptr;
}

// An output at exactly `time` counts as before it, while an input or a wait starting then does
// not: at 500, an output of time 500 is kept and an input of time 500 is dropped.
bool Journal::Before(const JournalEntry& entry, handheld::Micros time) {
    return entry.time < time || (entry.time == time && entry.kind == JournalKind::kOutput);
}

void Journal::Forget(handheld::Micros time) {
    // Entries that start too late go first, so that each one left starts no later than `time` and
    // the subtraction below cannot go under zero.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [time](const JournalEntry& entry) { return !Before(entry, time); }),
                   entries_.end());
    for (JournalEntry& entry : entries_) {
        const bool waits = entry.kind == JournalKind::kWait || entry.kind == JournalKind::kUntil;
        // A wait at 1000 lasting 5000, cut at 4000, keeps a duration of 3000. The fields reset
        // with it describe how the stretch ended, which no longer holds; `phase`, `slice` and
        // `slice_left` are kept.
        if (waits && entry.time + entry.duration > time) {
            // Cut at the seek's time: it ends there as a whole wait does.
            entry.duration = time - entry.time;
            entry.look_at_end = false;
            entry.rest = 0;
            entry.open = false;
        }
    }
}

namespace {

// A stretch's shape (see JournalEntry), written only where a pause made one:
// " stretch PHASE SLICE LEFT REST".
std::string StretchText(const JournalEntry& entry, handheld::Micros passed) {
    // `rest` belongs to the end of the stretch, so a stretch that the checkpoint's time cuts short
    // is written with 0.
    const handheld::Micros rest = passed == entry.duration ? entry.rest : 0;
    if (entry.phase == 0 && entry.slice == 0 && entry.slice_left == 0 && rest == 0) return {};
    return " stretch " + std::to_string(entry.phase) + " " + std::to_string(entry.slice) + " " +
           std::to_string(entry.slice_left) + " " + std::to_string(rest);
}

bool ParseStretch(const std::string& text, JournalEntry* entry) {
    std::istringstream in(text);
    // Read as signed numbers, so that "-5" is seen as negative and refused; an unsigned read would
    // wrap it round to a huge value.
    long long phase = -1, slice = -1, left = -1, rest = -1;
    std::string extra;
    if (!(in >> phase >> slice >> left >> rest) || (in >> extra)) return false;
    // What is left of a slice cannot exceed the slice; `rest` may exceed it by up to 100000 us.
    if (phase < 0 || slice < 0 || left < 0 || rest < 0 || left > slice || rest > slice + 100000) return false;
    entry->phase = phase;
    entry->slice = slice;
    entry->slice_left = left;
    entry->rest = rest;
    return true;
}

}  // namespace

namespace {

std::string Sha256(const std::string& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) {
        // High half first, as hex is read: the byte 0x3A gives "3a".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace

std::string StateDigest(const JournalStart& start) {
    // Each part with its length, so that no two folders read the same.
    std::string all = start.flash ? "flash " + std::to_string(start.flash->size()) + "\n" + *start.flash : "flash none\n";
    for (const JournalFile& file : start.files) {
        all += "file " + std::to_string(file.bytes.size()) + " " + file.path + "\n" + file.bytes;
    }
    return Sha256(all);
}

std::string LineupDigest(const JournalStart& start) { return Sha256(start.lineup); }

// Returns the differing parts joined by "; ", or an empty string when the starts agree. The
// line-up and the state folder are compared and shown by digest, as their contents are too long
// for a message.
std::string StartDifference(const JournalStart& made, const JournalStart& here) {
    std::string difference;
    auto differs = [&](const char* what, const std::string& a, const std::string& b) {
        if (a == b) return;
        if (!difference.empty()) difference += "; ";
        difference += std::string(what) + " (made with " + a + ", here " + b + ")";
    };
    differs("the profile", made.profile, here.profile);
    differs("the line-up", "sha256 " + LineupDigest(made), "sha256 " + LineupDigest(here));
    differs("the viewer", made.viewer, here.viewer);
    differs("the viewer's resources", made.resources, here.resources);
    differs("the external input", made.av_in, here.av_in);
    differs("the message boxes' answer", std::to_string(made.answer), std::to_string(here.answer));
    differs("the reading time", std::to_string(made.reading_ms) + " ms", std::to_string(here.reading_ms) + " ms");
    differs("the state folder", "sha256 " + StateDigest(made), "sha256 " + StateDigest(here));
    return difference;
}

namespace {

// RecordingStart writes this prefix and RecordingStartDifference looks for it; lines without it
// are passed over.
constexpr std::string_view kStartLine = "# start ";

// The recording's start parts, by their word.
std::vector<std::pair<std::string, std::string>> RecordedParts(const JournalStart& start) {
    // A word must hold no space, since the reader splits at the first one. The message boxes'
    // answer and the reading time, which StartDifference compares, are not recorded here.
    return {{"profile", start.profile},          {"line-up", "sha256 " + LineupDigest(start)},
            {"viewer", start.viewer},            {"resources", start.resources},
            {"av-in", start.av_in},              {"state", "sha256 " + StateDigest(start)}};
}

}  // namespace

std::string RecordingStart(const JournalStart& start) {
    std::string lines;
    for (const auto& [word, value] : RecordedParts(start)) lines += std::string(kStartLine) + word + " " + value + "\n";
    return lines;
}

// Goes through the whole script and compares each start line with the same part of this run. A
// script without start lines, or with words not known here, yields no difference for them.
std::string RecordingStartDifference(std::string_view script, const JournalStart& here) {
    std::string difference;
    const auto parts = RecordedParts(here);
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // A last line without a newline leaves the view empty, which ends the loop after that
        // line.
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, kStartLine.size()) != kStartLine) continue;
        line.remove_prefix(kStartLine.size());
        // "# start profile qvga" has become "profile qvga" here: the word is "profile", the value
        // "qvga". On a run with vga this reports "the profile (recorded with qvga, here vga)".
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        for (const auto& [name, mine] : parts) {
            if (name != word || value == mine) continue;
            if (!difference.empty()) difference += "; ";
            difference += "the " + name + " (recorded with " + std::string(value) + ", here " + mine + ")";
        }
    }
    return difference;
}

std::vector<std::uint16_t> LittleEndianWords(const std::string& bytes) {
    // The division drops an odd last byte: 5 bytes give 2 words.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The bytes 0x34 0x12 give 0x1234. Each goes through an unsigned type first, or a byte of
        // 0x80 and above could be sign-extended and spoil the other half of the word.
        words[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                              static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return words;
}

namespace {

constexpr char kMagic[] = "zelvo-checkpoint";
// ParseCheckpoint accepts exactly this number, so raising it makes it refuse the files written
// before.
constexpr int kVersion = 1;
// Has to stay a multiple of 4: a group of 4 characters then never straddles two lines, which both
// AppendBase64 and Reader::Bytes count on. A full line holds 19 groups, or 57 bytes.
constexpr std::size_t kBase64Line = 76;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 58 bytes give one line of 76 characters and one of 4, the last ending in "==". No bytes give no
// line at all, and Reader::Bytes likewise reads none for a count of 0.
void AppendBase64(std::string& out, const std::string& bytes) {
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        line += kAlphabet[(group >> 18) & 63];
        line += kAlphabet[(group >> 12) & 63];
        line += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        if (line.size() >= kBase64Line) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
}

// Gives -1 for '=' too: whether padding is allowed depends on its place, which Reader::Bytes
// checks.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads the checkpoint's lines, each error naming its line.
class Reader {
public:
    Reader(const std::string& name, const std::string& text) : name_(name), text_(text) {}

    // Returns false both at the end of the text and on a line without its newline; `cut_` tells
    // Need which of the two it was.
    bool Next(std::string* line) {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string::npos) {
            // A last line without its newline is a file cut short.
            line_ += 1;
            cut_ = true;
            return false;
        }
        *line = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++line_;
        return true;
    }
    // Returns false so that a caller can pass the failure straight on with `return Fail(...)`.
    bool Fail(const std::string& reason, std::string* error) const {
        *error = name_ + ":" + std::to_string(std::max<std::size_t>(line_, 1)) + ": " + reason;
        return false;
    }
    // The next line, or false with "ends early, expected WHAT".
    bool Need(const char* what, std::string* line, std::string* error) {
        if (Next(line)) return true;
        if (!cut_) ++line_;  // the line that is not there
        return Fail(std::string(cut_ ? "cut short" : "ends early") + ": expected " + what, error);
    }
    // `count` bytes from the base64 lines that follow.
    bool Bytes(std::size_t count, std::string* bytes, std::string* error) {
        bytes->clear();
        // The callers check the count against a limit first, so a damaged number cannot ask for an
        // unbounded amount of memory here.
        bytes->reserve(count);
        // Both divisions round up: 58 bytes take 20 groups, so 80 characters, so 2 lines. The line
        // count comes from the byte count alone; nothing in the data marks its end.
        std::size_t chars = (count + 2) / 3 * 4;
        std::size_t lines = (chars + kBase64Line - 1) / kBase64Line;
        std::string encoded;
        for (std::size_t i = 0; i < lines; ++i) {
            std::string line;
            if (!Need("base64 data", &line, error)) return false;
            // Full lines are asked for until the last, which takes what remains: for 80 characters
            // 76 and then 4. As both are multiples of 4, the loop below can read whole groups
            // without running past the line.
            const std::size_t want = std::min(kBase64Line, chars - encoded.size());
            if (line.size() != want) {
                return Fail("a base64 line of " + std::to_string(line.size()) + " characters where " +
                                std::to_string(want) + " were expected",
                            error);
            }
            for (std::size_t j = 0; j < line.size(); j += 4) {
                int v[4];
                for (int k = 0; k < 4; ++k) {
                    v[k] = Base64Value(line[j + k]);
                    // '=' is accepted only as the third or fourth character of the very last
                    // group; anywhere else it counts as damage.
                    const bool padding = line[j + k] == '=' && i + 1 == lines && j + 4 == line.size() && k >= 2;
                    if (v[k] < 0 && !padding) return Fail("damaged base64 data", error);
                }
                // Padding counts as zero bits. "QQ==" gives the values 16 and 16, a group of
                // 0x410000 and the single byte 0x41; the two tests below leave out the bytes that
                // padding stands for.
                std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (std::max(v[2], 0) << 6) | std::max(v[3], 0);
                bytes->push_back(static_cast<char>(group >> 16));
                if (v[2] >= 0) bytes->push_back(static_cast<char>(group >> 8));
                if (v[3] >= 0) bytes->push_back(static_cast<char>(group));
            }
            encoded += line;
        }
        // The number of characters does not settle the number of bytes: 4, 5 and 6 bytes all take
        // 8 characters, and only the padding tells them apart.
        if (bytes->size() != count) return Fail("the base64 data does not hold " + std::to_string(count) + " bytes", error);
        return true;
    }

private:
    const std::string& name_;
    const std::string& text_;
    std::size_t at_ = 0;
    std::size_t line_ = 0;
    bool cut_ = false;
};

// Takes plain decimal digits up to and including `limit`. from_chars accepts no sign or leading
// space for an unsigned type and reports overflow, and the test on `end` refuses text after the
// digits, such as "12x". On failure `*value` may already have been changed.
bool ParseCount(std::string_view text, std::uint64_t limit, std::uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return code == std::errc() && end == text.data() + text.size() && *value <= limit;
}

// "WORD REST": the rest after the line's first word, when that is `word`.
bool Field(const std::string& line, std::string_view word, std::string* rest) {
    // The space is required, but the rest may be empty: "viewer " yields "", which is how
    // FormatCheckpoint writes an empty value.
    if (line.size() <= word.size() || line.compare(0, word.size(), word) != 0 || line[word.size()] != ' ') return false;
    *rest = line.substr(word.size() + 1);
    return true;
}

// With a time and a duration each at most 2^53 us (about 285 years), their sum stays within 64
// bits where the entries' order is checked.
constexpr std::uint64_t kLargestTime = std::uint64_t{1} << 53;
// The flash image and the handheld's files, in base64.
constexpr std::uint64_t kFlashBytes = card::Flash::kImageBytes;
constexpr std::size_t kLargestCheckpoint = 256u << 20;

}  // namespace

// Writes the journal as it stood at `time`: later entries are left out and a stretch still under
// way is cut. The header lines stand in the order ParseCheckpoint asks for them, and the files
// come before the entries, as it requires.
std::string FormatCheckpoint(const Journal& journal, handheld::Micros time) {
    const JournalStart& start = journal.start();
    std::string out;
    out += std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    out += "time " + std::to_string(time) + "\n";
    out += "profile " + start.profile + "\n";
    out += "viewer " + start.viewer + "\n";
    out += "resources " + start.resources + "\n";
    out += "av-in " + start.av_in + "\n";
    out += "answer " + std::to_string(start.answer) + "\n";
    out += "reading " + std::to_string(start.reading_ms) + "\n";
    out += "lineup " + std::to_string(start.lineup.size()) + "\n";
    AppendBase64(out, start.lineup);
    if (start.flash) {
        out += "flash " + std::to_string(start.flash->size()) + "\n";
        AppendBase64(out, *start.flash);
    } else {
        out += "flash none\n";
    }
    for (const JournalFile& file : start.files) {
        out += "file " + std::to_string(file.bytes.size()) + " " + file.path + "\n";
        AppendBase64(out, file.bytes);
    }
    for (const JournalEntry& entry : journal.entries()) {
        if (!Journal::Before(entry, time)) continue;
        // For a checkpoint at 4000, a wait at 1000 lasting 5000 is written as "wait 1000 3000".
        // Before has ruled out entries later than `time`, so the subtraction cannot go below zero.
        const handheld::Micros passed = std::min(entry.duration, time - entry.time);
        switch (entry.kind) {
            case JournalKind::kInput: out += "input " + std::to_string(entry.time) + " " + entry.text + "\n"; break;
            case JournalKind::kOutput: out += "output " + std::to_string(entry.time) + " " + entry.text + "\n"; break;
            case JournalKind::kWait:
                // A stretch in which no time passed is left out; the parser refuses a duration of
                // 0.
                if (passed > 0) {
                    // "open", like "look" below, tells how the stretch ended, so it is written
                    // only when the stretch is whole. It comes after the stretch's shape, and the
                    // parser takes the words off from the end in that order.
                    const bool open = entry.open && passed == entry.duration;
                    out += "wait " + std::to_string(entry.time) + " " + std::to_string(passed) +
                           StretchText(entry, passed) + (open ? " open" : "") + "\n";
                }
                break;
            case JournalKind::kUntil:
                if (passed > 0) {
                    const bool look = entry.look_at_end && passed == entry.duration;
                    out += "until " + std::to_string(entry.time) + " " + std::to_string(passed) +
                           StretchText(entry, passed) + (look ? " look" : "") + "\n";
                }
                break;
        }
    }
    out += "end\n";
    return out;
}

// Fills `*journal` and `*time` only once the text has been read through its "end" line, so a
// refused checkpoint leaves both as they were. `check`, when given, returns the problem with a
// command, or an empty string.
bool ParseCheckpoint(const std::string& name, const std::string& text, Journal* journal, handheld::Micros* time,
                     std::string* error, const CommandCheck& check) {
    Reader reader(name, text);
    std::string line, rest;
    if (!reader.Need("the first line", &line, error)) return false;
    if (line.rfind(std::string(kMagic) + " ", 0) != 0) return reader.Fail("not a checkpoint file", error);
    if (line != std::string(kMagic) + " " + std::to_string(kVersion)) {
        // sizeof counts the terminator, which makes up for the space after the word: 16 letters
        // and 1, so "zelvo-checkpoint 2" yields "2".
        return reader.Fail("a checkpoint of version \"" + line.substr(sizeof kMagic) + "\"; this emulator reads version " +
                               std::to_string(kVersion),
                           error);
    }
    JournalStart start;
    std::uint64_t number = 0;
    // The helpers read into the shared `line` and `rest`, so a value in them lasts only until the
    // next field is read.
    auto need_field = [&](const char* word, std::string* value) {
        if (!reader.Need(word, &line, error)) return false;
        if (!Field(line, word, value)) return reader.Fail(std::string("expected \"") + word + " ...\"", error);
        return true;
    };
    auto need_number = [&](const char* word, std::uint64_t limit, std::uint64_t* value) {
        if (!need_field(word, &rest)) return false;
        if (!ParseCount(rest, limit, value)) return reader.Fail(std::string("\"") + rest + "\" is not a " + word + " number", error);
        return true;
    };
    if (!need_number("time", kLargestTime, &number)) return false;
    const handheld::Micros at = number;
    if (!need_field("profile", &start.profile) || !need_field("viewer", &start.viewer) ||
        !need_field("resources", &start.resources) || !need_field("av-in", &start.av_in)) {
        return false;
    }
    // The limits here and for the reading time are the largest values that their narrower types
    // hold, so the casts lose nothing.
    if (!need_number("answer", 0x7FFFFFFF, &number)) return false;
    start.answer = static_cast<int>(number);
    if (!need_number("reading", 0xFFFFFFFF, &number)) return false;
    start.reading_ms = static_cast<std::uint32_t>(number);
    if (!need_number("lineup", kLargestInputFile, &number) || !reader.Bytes(number, &start.lineup, error)) return false;
    if (!need_field("flash", &rest)) return false;
    if (rest != "none") {
        if (!ParseCount(rest, kLargestInputFile, &number)) return reader.Fail("\"" + rest + "\" is not a flash byte count", error);
        if (number != kFlashBytes) {
            return reader.Fail("a flash image of " + rest + " bytes; the card's holds " + std::to_string(kFlashBytes), error);
        }
        // An engaged but empty string for Bytes to fill; with "flash none" the optional stays
        // unset, which StateDigest and FormatCheckpoint tell apart.
        start.flash.emplace();
        if (!reader.Bytes(number, &*start.flash, error)) return false;
    }
    std::vector<JournalEntry> entries;
    handheld::Micros last = 0;
    for (;;) {
        if (!reader.Need("\"end\"", &line, error)) return false;
        if (line == "end") break;
        if (Field(line, "file", &rest)) {
            if (!entries.empty()) return reader.Fail("a file after the journal's entries", error);
            // Split at the first space only, so a path may hold spaces: "12 My Documents/a.txt" is
            // 12 bytes for "My Documents/a.txt". An empty path is refused here, which front()
            // below depends on.
            const std::size_t space = rest.find(' ');
            if (space == std::string::npos || space + 1 == rest.size() || !ParseCount(rest.substr(0, space), kLargestInputFile, &number)) {
                return reader.Fail("expected \"file BYTES PATH\"", error);
            }
            JournalFile file{rest.substr(space + 1), {}};
            if (file.path.find("..") != std::string::npos || file.path.front() == '/') {
                return reader.Fail("the file path \"" + file.path + "\" leaves the handheld's folder", error);
            }
            if (!reader.Bytes(number, &file.bytes, error)) return false;
            start.files.push_back(std::move(file));
            continue;
        }
        JournalEntry entry;
        if (Field(line, "input", &rest)) entry.kind = JournalKind::kInput;
        else if (Field(line, "output", &rest)) entry.kind = JournalKind::kOutput;
        else if (Field(line, "wait", &rest)) entry.kind = JournalKind::kWait;
        else if (Field(line, "until", &rest)) entry.kind = JournalKind::kUntil;
        else return reader.Fail("\"" + line.substr(0, 40) + "\" is no journal line", error);
        const std::size_t space = rest.find(' ');
        if (space == std::string::npos || !ParseCount(rest.substr(0, space), kLargestTime, &number)) {
            return reader.Fail("expected a time in microseconds and what happened", error);
        }
        entry.time = number;
        std::string tail = rest.substr(space + 1);
        // The size test asks for something in front of the word, so that a duration can still
        // follow once it is taken off.
        if (entry.kind == JournalKind::kUntil && tail.size() > 5 && tail.compare(tail.size() - 5, 5, " look") == 0) {
            entry.look_at_end = true;
            tail.resize(tail.size() - 5);
        }
        if (entry.kind == JournalKind::kWait && tail.size() > 5 && tail.compare(tail.size() - 5, 5, " open") == 0) {
            entry.open = true;
            tail.resize(tail.size() - 5);
        }
        // Looked for in waits and untils only, so an input whose own text holds " stretch " stays
        // whole. "3000 stretch 0 20000 5000 0" leaves "3000" as the duration; the 9 is the length
        // of " stretch ".
        if (const std::size_t stretch = tail.find(" stretch ");
            stretch != std::string::npos && (entry.kind == JournalKind::kWait || entry.kind == JournalKind::kUntil)) {
            if (!ParseStretch(tail.substr(stretch + 9), &entry)) {
                return reader.Fail("expected \"stretch PHASE SLICE LEFT REST\" in microseconds", error);
            }
            tail.resize(stretch);
        }
        if (entry.kind == JournalKind::kWait || entry.kind == JournalKind::kUntil) {
            if (!ParseCount(tail, kLargestTime, &number) || number == 0) {
                return reader.Fail("\"" + tail + "\" is not a duration", error);
            }
            entry.duration = number;
        } else {
            if (tail.empty()) return reader.Fail("an entry without its command", error);
            // Read now, so that a damaged checkpoint is refused before its
            // start is written anywhere, not halfway through its replay.
            if (check) {
                if (const std::string problem = check(entry.kind, tail); !problem.empty()) {
                    return reader.Fail(problem, error);
                }
            }
            entry.text = tail;
        }
        // `last` is where the entry before ended, so entries cannot overlap: after a wait at 1000
        // for 3000, an entry at 3999 is refused and one at 4000 is accepted.
        if (entry.time < last) return reader.Fail("an entry earlier than the one before it", error);
        last = entry.time + entry.duration;
        // A stretch may end exactly at the checkpoint's time and an output may stand at it, but an
        // input at that time is refused, matching what FormatCheckpoint writes.
        if (last > at || !Journal::Before(entry, at)) return reader.Fail("an entry after the checkpoint's time", error);
        entries.push_back(std::move(entry));
    }
    if (std::string extra; reader.Next(&extra)) return reader.Fail("lines after \"end\"", error);
    journal->SetStart(std::move(start));
    journal->SetEntries(std::move(entries));
    *time = at;
    return true;
}

bool WriteCheckpoint(const std::filesystem::path& path, const Journal& journal, handheld::Micros time,
                     std::string* error) {
    const std::string text = FormatCheckpoint(journal, time);
    return WriteWholeFile(path, text, error);
}

bool ReadCheckpoint(const std::filesystem::path& path, Journal* journal, handheld::Micros* time, std::string* error,
                    const CommandCheck& check) {
    std::string text, reason;
    // A file that cannot be read is reported with its path alone; errors in its text come from
    // ParseCheckpoint, with the path and the line.
    if (!ReadTextFile(path, kLargestCheckpoint, &text, &reason)) {
        *error = path.string() + ": " + reason;
        return false;
    }
    return ParseCheckpoint(path.string(), text, journal, time, error, check);
}

}  // namespace emulator
