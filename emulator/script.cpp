#include "emulator/script.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "emulator/buttons.h"
#include "emulator/keys.h"
#include "emulator/lineup.h"
#include "emulator/png.h"
#include "emulator/reception_reading.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

// The script's words: blank-separated, a quoted word taken whole; `quoted`
// tells which were quoted (a station named "none" is not `none`).
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::vector<bool>* quoted,
                std::string* error) {
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
        } else if (c == '"') {
            std::size_t end = line.find('"', at + 1);
            if (end == std::string_view::npos) {
                *error = "a quoted word is not closed";
                return false;
            }
            words->emplace_back(line.substr(at + 1, end - at - 1));
            quoted->push_back(true);
            at = end + 1;
        } else {
            std::size_t end = at;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
            words->emplace_back(line.substr(at, end - at));
            quoted->push_back(false);
            at = end;
        }
    }
    return true;
}

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [last, error] = std::from_chars(begin, end, *value, base);
    return begin != end && error == std::errc() && last == end && *value <= limit;
}

std::string Milliseconds(handheld::Micros time) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(time / 1000),
                  static_cast<unsigned long long>(time % 1000));
    return text;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

constexpr std::uint64_t kLongestWaitMs = 24ull * 3600 * 1000;

// ---- The broadcast changing -----------------------------------------------------

std::string ChannelText(const card::Channel& channel) {
    const char* band = channel.band == card::Band::kUhf       ? "UHF"
                       : channel.band == card::Band::kVhfHigh ? "VHF-HIGH"
                                                              : "VHF-LOW";
    return std::string(band) + " " + channel.name;
}

// `station add LINE`, `station remove BAND CHANNEL`, `station set BAND CHANNEL OPTION...`.
bool ParseStationCommand(std::string_view line, const std::vector<std::string>& w, Command* command,
                         std::string* error) {
    command->kind = CommandKind::kStation;
    StationChange& change = command->station;
    const std::string usage =
        "expected \"station add LINE\", \"station remove BAND CHANNEL\" or "
        "\"station set BAND CHANNEL level=DBUV|offset=KHZ ...\"";
    if (w.size() >= 2 && w[1] == "add") {
        change.action = StationChange::Action::kAdd;
        // The rest of the line after "add" is a line-up line, quotes and all.
        std::size_t at = line.find("add", line.find("station") + 7) + 3;
        if (!ParseStationLine(line.substr(at), &change.station, error)) return false;
        change.channel = change.station.channel;
        return true;
    }
    if (w.size() >= 2 && (w[1] == "remove" || w[1] == "set")) {
        bool set = w[1] == "set";
        change.action = set ? StationChange::Action::kSet : StationChange::Action::kRemove;
        if (w.size() < 4 || (!set && w.size() != 4)) {
            *error = set ? "expected \"station set BAND CHANNEL level=DBUV|offset=KHZ ...\""
                         : "expected \"station remove BAND CHANNEL\"";
            return false;
        }
        change.channel = ParseChannel(w[2], w[3], error);
        if (change.channel == nullptr) return false;
        if (set && w.size() == 4) {
            *error = "\"station set\" needs level=DBUV or offset=KHZ";
            return false;
        }
        for (std::size_t i = 4; i < w.size(); ++i) {
            if (!ParseStationOption(w[i], &change.offset_khz, &change.level_dbuv, error)) return false;
        }
        return true;
    }
    *error = usage;
    return false;
}
constexpr std::uint64_t kLargestCoordinate = 100000;

// Milliseconds with up to three decimals, as microseconds.
bool ParseMilliseconds(const std::string& text, std::uint64_t limit_ms, std::uint64_t* micros) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::uint64_t ms = 0, fraction = 0;
    if (!ParseNumber(whole, limit_ms, &ms) || whole.rfind("0x", 0) == 0) return false;
    if (dot != std::string::npos) {
        std::string digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        while (digits.size() < 3) digits += '0';
        fraction = std::strtoull(digits.c_str(), nullptr, 10);
    }
    *micros = ms * 1000 + fraction;
    return *micros <= limit_ms * 1000;
}

struct ConditionName {
    const char* word;
    CheckKind kind;
    const char* usage;
};

constexpr ConditionName kConditions[] = {
    {"station", CheckKind::kStation, "station \"NAME\"|none"},
    {"tuned", CheckKind::kTuned, "tuned KHZ"},
    {"afc", CheckKind::kAfc, "afc N"},
    {"sound", CheckKind::kSound, "sound B/G|I|D/K"},
    {"audible", CheckKind::kAudible, "audible yes|no"},
    {"audio", CheckKind::kAudio, "audio on|off"},
    {"mute", CheckKind::kMute, "mute on|off"},
    {"card", CheckKind::kCard, "card in|out"},
    {"window", CheckKind::kWindow, "window \"TITLE\"|none"},
    {"dialog", CheckKind::kDialog, "dialog ID|none"},
    {"control", CheckKind::kControl, "control ID \"TEXT\""},
    {"list", CheckKind::kList, "list ID N \"TEXT\""},
    {"message", CheckKind::kMessage, "message \"CAPTION\" \"TEXT\"|none"},
    {"pictures-per-second", CheckKind::kPicturesPerSecond, "pictures-per-second N"},
    {"file", CheckKind::kFileSha256, "file HANDHELD-PATH sha256 HEX|same HOST-FILE"},
    {"screen", CheckKind::kScreen, "screen HOST-PNG [[logical] X Y W H] [tolerance N]"},
    {"level", CheckKind::kLevel, "level DBUV|none"},
    {"quality", CheckKind::kQuality, "quality PERCENT"},
    {"picture", CheckKind::kPicture, "picture locked|tearing|rolling|snow"},
};

// Words [first, end) of the line: a condition with its value (`expect`,
// `wait-until`) or without it (`query`).
bool ParseCondition(const std::vector<std::string>& w, const std::vector<bool>& quoted, std::size_t first,
                    std::size_t end, bool with_value, Condition* condition, std::string* error) {
    if (first >= end) {
        *error = "expected a condition (station, tuned, afc, sound, audible, audio, mute, card, window, dialog, "
                 "control, list, message, pictures-per-second, file, screen)";
        return false;
    }
    if (with_value && w[first] == "not" && !quoted[first]) {
        condition->negated = true;
        if (++first >= end) {
            *error = "expected a condition after \"not\"";
            return false;
        }
    }
    const ConditionName* name = nullptr;
    for (const ConditionName& candidate : kConditions) {
        if (w[first] == candidate.word && !quoted[first]) name = &candidate;
    }
    if (name == nullptr) {
        *error = "unknown condition \"" + w[first] + "\"";
        return false;
    }
    condition->kind = name->kind;
    const std::size_t count = end - first - 1;  // words after the name
    const std::size_t at = first + 1;
    auto usage = [&] {
        *error = std::string("expected \"") + (with_value ? "" : "query ") + name->usage + "\"";
        return false;
    };
    auto number = [&](std::size_t index, std::uint64_t limit, std::int64_t* out) {
        std::uint64_t value = 0;
        if (quoted[index] || !ParseNumber(w[index], limit, &value)) return false;
        *out = static_cast<std::int64_t>(value);
        return true;
    };
    auto choice = [&](std::size_t index, const char* yes, const char* no) {
        if (!quoted[index] && w[index] == yes) condition->flag = true;
        else if (!quoted[index] && w[index] == no) condition->flag = false;
        else return false;
        return true;
    };
    switch (name->kind) {
        case CheckKind::kStation:
            if (!with_value) return count == 0 || usage();
            if (count != 1) return usage();
            condition->none = !quoted[at] && w[at] == "none";
            if (!condition->none && !quoted[at]) return usage();
            condition->text = w[at];
            return true;
        case CheckKind::kTuned:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && number(at, 10000000, &condition->number)) || usage();
        case CheckKind::kAfc:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && number(at, 255, &condition->number)) || usage();
        case CheckKind::kSound:
            if (!with_value) return count == 0 || usage();
            if (count != 1 || (w[at] != "B/G" && w[at] != "I" && w[at] != "D/K")) return usage();
            condition->text = w[at];
            return true;
        case CheckKind::kAudible:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && choice(at, "yes", "no")) || usage();
        case CheckKind::kAudio:
        case CheckKind::kMute:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && choice(at, "on", "off")) || usage();
        case CheckKind::kCard:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && choice(at, "in", "out")) || usage();
        case CheckKind::kWindow:
            if (!with_value) return count == 0 || usage();
            if (count != 1) return usage();
            condition->none = !quoted[at] && w[at] == "none";
            condition->text = w[at];
            return true;
        case CheckKind::kDialog:
            if (!with_value) return count == 0 || usage();
            if (count != 1) return usage();
            condition->none = !quoted[at] && w[at] == "none";
            return condition->none || number(at, 0xFFFF, &condition->number) || usage();
        case CheckKind::kControl:
            if (count != (with_value ? 2u : 1u) || !number(at, 0xFFFF, &condition->number)) return usage();
            if (with_value) condition->text = w[at + 1];
            return true;
        case CheckKind::kList: {
            std::int64_t line = 0;
            if (count != (with_value ? 3u : 2u) || !number(at, 0xFFFF, &condition->number) ||
                !number(at + 1, 0x7FFFFFFF, &line)) {
                return usage();
            }
            condition->line = static_cast<int>(line);
            if (with_value) condition->text = w[at + 2];
            return true;
        }
        case CheckKind::kMessage:
            if (!with_value) return count == 0 || usage();
            if (count == 1 && !quoted[at] && w[at] == "none") {
                condition->none = true;
                return true;
            }
            if (count != 2) return usage();
            condition->text = w[at];
            condition->text2 = w[at + 1];
            return true;
        case CheckKind::kPicturesPerSecond:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && number(at, 1000, &condition->number)) || usage();
        case CheckKind::kLevel:
            if (!with_value) return count == 0 || usage();
            if (count == 1 && !quoted[at] && w[at] == "none") {
                condition->none = true;
                return true;
            }
            return (count == 1 && number(at, 120, &condition->number)) || usage();
        case CheckKind::kQuality:
            if (!with_value) return count == 0 || usage();
            return (count == 1 && number(at, 100, &condition->number)) || usage();
        case CheckKind::kPicture:
            if (!with_value) return count == 0 || usage();
            if (count != 1 || (w[at] != "locked" && w[at] != "tearing" && w[at] != "rolling" && w[at] != "snow")) {
                return usage();
            }
            condition->text = w[at];
            return true;
        case CheckKind::kFileSha256:
        case CheckKind::kFileSame:
            if (count < 2 || w[at].empty()) return usage();
            condition->text = w[at];
            if (w[at + 1] == "sha256" && !quoted[at + 1]) {
                condition->kind = CheckKind::kFileSha256;
                if (!with_value) return count == 2 || usage();
                if (count != 3 || w[at + 2].size() != 64 ||
                    w[at + 2].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    *error = "expected \"file HANDHELD-PATH sha256 HEX\" with 64 hex digits";
                    return false;
                }
                condition->text2 = w[at + 2];
                std::transform(condition->text2.begin(), condition->text2.end(), condition->text2.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                return true;
            }
            if (w[at + 1] == "same" && !quoted[at + 1] && with_value && count == 3 && !w[at + 2].empty()) {
                condition->kind = CheckKind::kFileSame;
                condition->text2 = w[at + 2];
                return true;
            }
            if (!with_value) {
                *error = "expected \"query file HANDHELD-PATH sha256\"";
                return false;
            }
            return usage();
        case CheckKind::kScreen: {
            if (!with_value) {
                *error = "the screen is checked against a picture, not queried (use screenshot)";
                return false;
            }
            if (count < 1 || w[at].empty()) return usage();
            condition->text = w[at];
            std::size_t next = at + 1;
            if (end - next >= 5 && w[next] == "logical" && !quoted[next]) {
                condition->logical = true;
                ++next;
            }
            if (end - next >= 4 && w[next] != "tolerance") {
                std::int64_t region[4];
                for (int i = 0; i < 4; ++i) {
                    if (!number(next + static_cast<std::size_t>(i), 100000, &region[i])) return usage();
                }
                if (region[2] == 0 || region[3] == 0) {
                    *error = "an empty screen region";
                    return false;
                }
                if (condition->logical && (region[0] + region[2] > kLogicalWidth || region[1] + region[3] > kLogicalHeight)) {
                    *error = "the region leaves the logical 240 x 320 screen";
                    return false;
                }
                condition->region = true;
                condition->x = static_cast<int>(region[0]);
                condition->y = static_cast<int>(region[1]);
                condition->width = static_cast<int>(region[2]);
                condition->height = static_cast<int>(region[3]);
                next += 4;
            }
            if (end - next == 2 && w[next] == "tolerance") {
                std::int64_t tolerance = 0;
                if (!number(next + 1, 255, &tolerance)) return usage();
                condition->tolerance = static_cast<int>(tolerance);
                next += 2;
            }
            return next == end || usage();
        }
    }
    return usage();
}

bool ParseCommand(std::string_view line, const std::vector<std::string>& w, const std::vector<bool>& quoted,
                  Command* command, std::string* error) {
    auto count = [&](std::size_t n, const char* usage) {
        if (w.size() == n) return true;
        *error = std::string("expected \"") + usage + "\"";
        return false;
    };
    auto point = [&](std::size_t first, const char* usage) {
        std::uint64_t x = 0, y = 0;
        if (w.size() > first && w[first] == "logical") {
            command->logical = true;
            ++first;
        }
        if (!count(first + 2, usage)) return false;
        if (!ParseNumber(w[first], kLargestCoordinate, &x) || !ParseNumber(w[first + 1], kLargestCoordinate, &y)) {
            *error = std::string("expected \"") + usage + "\" with pixel numbers";
            return false;
        }
        if (command->logical && (x >= kLogicalWidth || y >= kLogicalHeight)) {
            *error = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the logical " +
                     std::to_string(kLogicalWidth) + " x " + std::to_string(kLogicalHeight) + " screen";
            return false;
        }
        command->x = static_cast<int>(x);
        command->y = static_cast<int>(y);
        return true;
    };
    // The rest of the line after the verb and one separator.
    auto rest = [&](const char* verb) {
        std::size_t at = line.find(verb) + std::string_view(verb).size();
        if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::string_view text = line.substr(std::min(at, line.size()));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        return text;
    };
    const std::string& verb = w[0];
    if (verb == "insert" || verb == "remove") {
        command->kind = verb == "insert" ? CommandKind::kInsert : CommandKind::kRemove;
        return count(1, verb.c_str());
    }
    if (verb == "wait") {
        command->kind = CommandKind::kWait;
        if (!count(2, "wait MS")) return false;
        if (!ParseMilliseconds(w[1], kLongestWaitMs, &command->micros)) {
            *error = "\"" + w[1] + "\" is not a number of milliseconds up to a day";
            return false;
        }
        command->number = command->micros / 1000;
        return true;
    }
    if (verb == "tap") {
        command->kind = CommandKind::kTap;
        return point(1, "tap [logical] X Y");
    }
    if (verb == "press") {
        command->kind = CommandKind::kPress;
        std::string_view label = rest("press");
        while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
        while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
        if (FindPanelButton(label) == nullptr) {
            std::string known;
            for (const PanelButton& button : PanelButtons()) known += std::string(known.empty() ? "" : ", ") + button.label;
            *error = "no button \"" + std::string(label) + "\" (" + known + ")";
            return false;
        }
        command->text = std::string(label);
        return true;
    }
    if (verb == "expect") {
        command->kind = CommandKind::kExpect;
        return ParseCondition(w, quoted, 1, w.size(), true, &command->condition, error);
    }
    if (verb == "wait-until") {
        command->kind = CommandKind::kWaitUntil;
        if (w.size() < 3 || quoted.back() || !ParseNumber(w.back(), kLongestWaitMs, &command->number)) {
            *error = "expected \"wait-until CONDITION MS\" with MS up to a day";
            return false;
        }
        return ParseCondition(w, quoted, 1, w.size() - 1, true, &command->condition, error);
    }
    if (verb == "query") {
        command->kind = CommandKind::kQuery;
        return ParseCondition(w, quoted, 1, w.size(), false, &command->condition, error);
    }
    if (verb == "quit") {
        command->kind = CommandKind::kQuit;
        return count(1, "quit");
    }
    if (verb == "pen") {
        if (w.size() >= 2 && (w[1] == "down" || w[1] == "up")) {
            command->kind = w[1] == "down" ? CommandKind::kPenDown : CommandKind::kPenUp;
            return point(2, w[1] == "down" ? "pen down [logical] X Y" : "pen up [logical] X Y");
        }
        *error = "expected \"pen down X Y\" or \"pen up X Y\"";
        return false;
    }
    if (verb == "key") {
        if (w.size() == 2 && (w[1] == "down" || w[1] == "up")) {
            command->kind = w[1] == "down" ? CommandKind::kKeyDown : CommandKind::kKeyUp;
            return true;
        }
        *error = "expected \"key down\" or \"key up\"";
        return false;
    }
    if (verb == "type") {
        command->kind = CommandKind::kType;
        std::string_view text = rest("type");
        if (text.empty()) {
            *error = "expected \"type TEXT\"";
            return false;
        }
        command->text = std::string(text);
        std::u16string check;
        if (!DecodeUtf8(text, &check)) {
            *error = "the text is not UTF-8";
            return false;
        }
        return true;
    }
    if (verb == "control") {
        if (w.size() >= 3 && !ParseNumber(w[1], 0xFFFF, &command->number)) {
            *error = "\"" + w[1] + "\" is not a control id";
            return false;
        }
        if (w.size() == 3 && w[2] == "click") {
            command->kind = CommandKind::kControlClick;
            return true;
        }
        std::uint64_t index = 0;
        if (w.size() == 4 && w[2] == "select" && ParseNumber(w[3], 0x7FFFFFFF, &index)) {
            command->kind = CommandKind::kControlSelect;
            command->y = static_cast<int>(index);
            return true;
        }
        *error = "expected \"control ID click\" or \"control ID select N\"";
        return false;
    }
    if (verb == "record") {
        if (!count(2, "record FILE\" or \"record stop")) return false;
        if (w[1].empty()) {
            *error = "an empty path";
            return false;
        }
        command->kind = w[1] == "stop" ? CommandKind::kRecordStop : CommandKind::kRecord;
        command->text = w[1];
        return true;
    }
    if (verb == "keyboard") {
        command->kind = CommandKind::kKeyboard;
        if (!count(2, "keyboard KEY")) return false;
        bool control = false;
        std::string key = w[1];
        if (key.size() > 5 && (key.compare(0, 5, "Ctrl+") == 0 || key.compare(0, 5, "ctrl+") == 0)) {
            control = true;
            key = key.substr(5);
        }
        if (FindKey(key, control) == nullptr) {
            *error = "no key \"" + w[1] + "\" (see zelvo-emulator --help)";
            return false;
        }
        command->text = key;
        command->number = control ? 1 : 0;
        return true;
    }
    struct PathCommand {
        const char* verb;
        CommandKind kind;
        const char* usage;
    };
    static const PathCommand kPathCommands[] = {
        {"screenshot", CommandKind::kScreenshot, "screenshot FILE"},
        {"dump-flash", CommandKind::kDumpFlash, "dump-flash FILE"},
        {"vcd", CommandKind::kVcd, "vcd FILE"},
        {"files", CommandKind::kFiles, "files DIR"},
    };
    for (const PathCommand& path : kPathCommands) {
        if (verb != path.verb) continue;
        command->kind = path.kind;
        if (!count(2, path.usage)) return false;
        if (w[1].empty()) {
            *error = "an empty path";
            return false;
        }
        command->text = w[1];
        return true;
    }
    if (verb == "station") return ParseStationCommand(line, w, command, error);
    if (verb == "trace") {
        command->kind = CommandKind::kTrace;
        if (w.size() < 2 || w[1].empty()) {
            *error = "expected \"trace FILE [ioctl|i2c|control|calls|reception ...]\"";
            return false;
        }
        command->text = w[1];
        TraceKinds& kinds = command->kinds;
        for (std::size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "ioctl") kinds.ioctl = true;
            else if (w[i] == "i2c") kinds.i2c = true;
            else if (w[i] == "control") kinds.control = true;
            else if (w[i] == "calls") kinds.calls = true;
            else if (w[i] == "reception") kinds.reception = true;
            else {
                *error = "unknown trace kind \"" + w[i] + "\" (ioctl, i2c, control, calls, reception)";
                return false;
            }
        }
        if (w.size() == 2) kinds = {true, true, true, true, true};
        return true;
    }
    *error = "unknown command \"" + verb + "\"";
    return false;
}

}  // namespace

ScriptParse ParseScript(std::string_view text) {
    ScriptParse result;
    int number = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        ++number;
        std::size_t first = line.find_first_not_of(" \t\r");
        std::string error;
        if (line.find('\0') != std::string_view::npos) {
            error = "a NUL character";
        } else if (first != std::string_view::npos && line[first] != '#') {
            std::vector<std::string> words;
            std::vector<bool> quoted;
            Command command;
            command.line = number;
            if (SplitWords(line, &words, &quoted, &error) &&
                ParseCommand(line.substr(first), words, quoted, &command, &error)) {
                result.commands.push_back(std::move(command));
            }
        }
        if (!error.empty()) {
            result.commands.clear();
            result.error_line = number;
            result.error = std::move(error);
            return result;
        }
        if (end == text.size()) break;
        at = end + 1;
    }
    return result;
}

ScriptParse ParseLine(std::string_view line) {
    if (line.find('\n') != std::string_view::npos) {
        ScriptParse result;
        result.error_line = 1;
        result.error = "more than one line";
        return result;
    }
    return ParseScript(line);
}

// ---- Runner --------------------------------------------------------------------

Runner::Runner(Session& session, Advance advance) : session_(session), advance_(std::move(advance)) {
    card::Trace& trace = session_.card().trace();
    trace.on_transaction = [this](const card::I2cTransaction& transaction) {
        std::string line = Milliseconds(transaction.time) + " i2c " + (transaction.read() ? "R " : "W ") +
                           Hex(transaction.address, 2);
        if (transaction.read()) line += " ->";
        for (std::uint8_t byte : transaction.data) line += " " + Hex(byte, 2);
        Write(line);
    };
    trace.on_cycle = [this](const card::BusCycle& cycle) {
        if (cycle.write && cycle.offset == card::kRegControl) {
            Write(Milliseconds(cycle.time) + " control " + Hex(cycle.value, 4));
        }
    };
    session_.handheld().SetCallListener([this](const handheld::CallRecord& call) {
        bool ioctl = call.function == "DeviceIoControl";
        std::string ioctl_line, call_line;
        {
            std::lock_guard<std::mutex> guard(trace_mutex_);
            if (!trace_) return;
            // A card going in loads the driver and starts the viewer anew:
            // their objects are new ones, at whatever addresses the host
            // gives them this time (the driver's library at its old place or
            // elsewhere), so the labels of before are forgotten and the count
            // goes on. Labels then follow the handheld's order of events alone.
            if (call.function == "device manager" && call.arguments.rfind("card inserted", 0) == 0) {
                addresses_.clear();
            }
            if (ioctl && kinds_.ioctl) {
                ioctl_line = Milliseconds(call.time) + " ioctl " + call.arguments + " result=" + call.result;
            }
            if (kinds_.calls) {
                call_line = Milliseconds(call.time) + " call " + call.function;
                if (!call.arguments.empty()) call_line += " " + StableAddresses(call.arguments);
            }
        }
        if (!ioctl_line.empty()) Write(ioctl_line);
        if (!call_line.empty()) Write(call_line);
    });
    // Boxes from before are not shown again; one still waiting has its answer
    // told when a tap gives it.
    for (const handheld::MessageBoxRecord& box : session_.handheld().MessageBoxes()) {
        answer_told_.push_back(box.answer != 0 || session_.options().message_box_answer != 0);
    }
    message_boxes_seen_ = answer_told_.size();
}

Runner::~Runner() {
    std::string ignored;
    Finish(&ignored);
    session_.handheld().SetCallListener(nullptr);
    session_.card().trace().on_transaction = nullptr;
    session_.card().trace().on_cycle = nullptr;
}

namespace {

// Whether `path` is `folder` or lies below it, links and ".." resolved as far
// as the path exists.
bool WithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code code;
    std::filesystem::path inner = std::filesystem::weakly_canonical(std::filesystem::absolute(path, code), code);
    std::filesystem::path outer = std::filesystem::weakly_canonical(folder, code);
    if (code) return false;
    auto [end_outer, end_inner] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing separator leaves an empty last component.
    return end_outer == outer.end() || (std::next(end_outer) == outer.end() && end_outer->empty());
}

bool HostAddress(std::uint64_t value) { return value > 0xFFFFFFFFull && value < 0x800000000000ull; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string SystemReason(int code) { return std::strerror(code); }

// Every command that writes a file or folder makes the folders above it that
// are missing, the way `files DIR` makes DIR; a folder that cannot be made
// is the failure, with the system's reason.
bool MakeParentFolders(const std::string& path, std::string* error) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code code;
    std::filesystem::create_directories(parent, code);
    if (!code && std::filesystem::is_directory(parent, code)) return true;
    *error = "cannot make the folder " + parent.string() + " for " + path + ": " +
             (code ? code.message() : SystemReason(ENOTDIR));
    return false;
}

// Opens a file for writing, truncated; null with "cannot write PATH: reason".
std::unique_ptr<std::ofstream> OpenForWriting(const std::string& path, std::string* error) {
    if (!MakeParentFolders(path, error)) return nullptr;
    errno = 0;
    auto out = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (*out) return out;
    *error = "cannot write " + path + ": " + SystemReason(errno != 0 ? errno : EIO);
    return nullptr;
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    if (!MakeParentFolders(path, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + SystemReason(errno);
        return false;
    }
    int code = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0 : errno;
    if (std::fclose(file) != 0 && code == 0) code = errno;
    if (code == 0) return true;
    *error = "cannot write " + path + ": " + SystemReason(code);
    return false;
}

}  // namespace

std::string Runner::StableAddresses(const std::string& arguments) {
    auto label = [this](std::uint64_t address) {
        auto [entry, added] = addresses_.try_emplace(address, next_address_label_);
        if (added) ++next_address_label_;
        return "@" + std::to_string(entry->second);
    };
    std::string result;
    std::size_t at = 0;
    while (at < arguments.size()) {
        if (arguments.compare(at, 2, "0x") == 0) {
            std::size_t digits = at + 2;
            std::uint64_t value = 0;
            while (digits < arguments.size() && digits - at - 2 < 16 && HexDigit(arguments[digits]) >= 0) {
                value = value << 4 | static_cast<std::uint64_t>(HexDigit(arguments[digits++]));
            }
            if (digits - at - 2 >= 9 && HostAddress(value) &&
                (digits == arguments.size() || HexDigit(arguments[digits]) < 0)) {
                result += label(value);
                at = digits;
                continue;
            }
        }
        std::size_t end = at;
        while (end < arguments.size() && HexDigit(arguments[end]) >= 0) ++end;
        if (end == at) {
            result += arguments[at++];
            continue;
        }
        std::string word = arguments.substr(at, end - at);
        bool record = word.size() >= 16 && word.size() % 2 == 0 && (at == 0 || arguments[at - 1] == ' ') &&
                      (end == arguments.size() || arguments[end] == ' ');
        if (record) {
            std::string rewritten;
            for (std::size_t group = 0; group < word.size(); group += 16) {
                std::uint64_t value = 0;
                bool whole = group + 16 <= word.size();
                for (int byte = 7; whole && byte >= 0; --byte) {
                    value = value << 8 | static_cast<std::uint64_t>(HexDigit(word[group + 2 * byte]) << 4 |
                                                                    HexDigit(word[group + 2 * byte + 1]));
                }
                if (whole && HostAddress(value)) rewritten += "<" + label(value) + ">";
                else rewritten += word.substr(group, 16);
            }
            word = rewritten;
        }
        result += word;
        at = end;
    }
    return result;
}

void Runner::Write(const std::string& line) {
    std::lock_guard<std::mutex> guard(trace_mutex_);
    if (trace_) *trace_ << line << '\n';
}

void Runner::UpdateCardTraceKinds() {
    card::Trace::Kinds kinds = card::Trace::Kinds::None();
    {
        std::lock_guard<std::mutex> guard(trace_mutex_);
        kinds.cycles = trace_ && kinds_.control;
        kinds.transactions = trace_ && kinds_.i2c;
    }
    kinds.lines = vcd_ != nullptr;
    session_.card().trace().SetKinds(kinds);
}

void Runner::StartTrace(std::unique_ptr<std::ofstream> out, TraceKinds kinds) {
    StopTrace();
    {
        std::lock_guard<std::mutex> guard(trace_mutex_);
        trace_ = std::move(out);
        kinds_ = kinds;
        addresses_.clear();
        next_address_label_ = 1;
    }
    last_reception_.clear();  // a new trace starts with the reception as it is
    UpdateCardTraceKinds();
    TraceReception();
}

void Runner::StopTrace() {
    std::lock_guard<std::mutex> guard(trace_mutex_);
    if (trace_) trace_->close();
    trace_.reset();
    kinds_ = {};
}

// Lets time pass in slices, dropping the card's stored records between them:
// the trace file has them already, and a long wait must not pile them up.
// Line changes are kept while a VCD file is open. Each slice samples the
// screen for the picture rate; 10 ms catches every picture of a 60 Hz
// station, whose pictures last two fields.
constexpr handheld::Micros kSlice = handheld::Milliseconds(10);

void Runner::Slice(handheld::Micros duration) {
    advance_(duration);
    session_.pictures().Sample(session_.handheld().Now(), session_.handheld().Display());
    if (vcd_ == nullptr) session_.card().trace().Clear();
}

// The reception is looked at after each 100 ms of a wait and at its end.
constexpr handheld::Micros kReceptionLook = handheld::Milliseconds(100);

void Runner::Wait(handheld::Micros duration) {
    handheld::Micros since_look = 0;
    while (duration > 0) {
        handheld::Micros step = std::min(duration, kSlice);
        Slice(step);
        duration -= step;
        since_look += step;
        if (since_look >= kReceptionLook || duration == 0) {
            TraceReception();
            since_look = 0;
        }
    }
}

bool Runner::Pen(const Command& command, std::string* error) {
    handheld::DisplayMemory display = session_.handheld().Display();
    int x = command.x, y = command.y;
    if (command.logical) {
        // The profile's screen shows the viewer's pixels scaled up evenly.
        x = x * display.width / kLogicalWidth;
        y = y * display.height / kLogicalHeight;
    }
    if (x >= display.width || y >= display.height) {
        *error = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                 std::to_string(display.width) + " x " + std::to_string(display.height) + " screen";
        return false;
    }
    handheld::Handheld& hh = session_.handheld();
    if (mouse_) {
        if (command.kind != CommandKind::kPenUp) mouse_(x, y, true);
        if (command.kind != CommandKind::kPenDown) mouse_(x, y, false);
        return true;
    }
    if (command.kind == CommandKind::kTap) hh.Tap(x, y);
    else if (command.kind == CommandKind::kPenDown) hh.PenDown(x, y);
    else hh.PenUp(x, y);
    hh.RunUntilIdle();
    return true;
}

// The way UI automation works a dialog: find the control by its id in the
// foreground window, then post what a tap would have caused.
bool Runner::Control(const Command& command, std::string* error) {
    handheld::Handheld& hh = session_.handheld();
    const int id = static_cast<int>(command.number);
    const bool select = command.kind == CommandKind::kControlSelect;
    const int index = command.y;
    std::string failure;
    hh.Run([&] {
        HWND dialog = GetForegroundWindow();
        HWND item = dialog != nullptr ? GetDlgItem(dialog, id) : nullptr;
        if (item == nullptr) {
            failure = "no control " + std::to_string(id) + " in the foreground window";
            return;
        }
        if (!select) {
            PostMessageW(item, BM_CLICK, 0, 0);
            return;
        }
        LRESULT lines = SendMessageW(item, LB_GETCOUNT, 0, 0);
        if (lines <= index || SendMessageW(item, LB_SETCURSEL, static_cast<WPARAM>(index), 0) == LB_ERR) {
            failure = "control " + std::to_string(id) + " has no list line " + std::to_string(index);
            return;
        }
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(item));
    }, handheld::kNormalPriority, "automation");
    hh.RunUntilIdle();
    if (!failure.empty()) *error = failure;
    return failure.empty();
}

// The broadcast changes between the handheld's steps: the tuner sees the new
// line-up from the next bus access and the next field on.
void Runner::TraceReception() {
    {
        std::lock_guard<std::mutex> guard(trace_mutex_);
        if (!trace_ || !kinds_.reception) return;
    }
    card::Signal signal = session_.card().TunerSignal();
    std::string line = "none";
    if (session_.CardIn() && signal.station != nullptr) {
        ReceptionReading reading = ReadReception(session_.card());
        line = "\"" + signal.station->name + "\" level=" + std::to_string(reading.level_dbuv) +
               " quality=" + std::to_string(reading.quality_percent) + " picture=" + PictureText(reading);
        if (reading.bleed_percent > 0) line += " ghost=" + std::to_string(reading.bleed_percent);
    }
    if (line == last_reception_) return;
    last_reception_ = line;
    Write(Milliseconds(session_.handheld().Now()) + " reception " + line);
}

bool Runner::ChangeStation(const StationChange& change, std::string* error) {
    bool changed = ApplyStationChange(change, error);
    if (changed) TraceReception();
    return changed;
}

bool Runner::ApplyStationChange(const StationChange& change, std::string* error) {
    card::Broadcast& broadcast = session_.card().broadcast();
    switch (change.action) {
        case StationChange::Action::kAdd:
            if (!broadcast.Add(change.station)) {
                *error = "a station is on " + ChannelText(*change.channel) + " already";
                return false;
            }
            return true;
        case StationChange::Action::kRemove:
            if (!broadcast.Remove(*change.channel)) {
                *error = "no station on " + ChannelText(*change.channel);
                return false;
            }
            return true;
        case StationChange::Action::kSet: {
            card::Station* station = broadcast.FindOn(*change.channel);
            if (station == nullptr) {
                *error = "no station on " + ChannelText(*change.channel);
                return false;
            }
            if (change.level_dbuv) station->level_dbuv = *change.level_dbuv;
            if (change.offset_khz) {
                station->channel = change.channel;
                station->carrier_khz = change.channel->carrier_khz + *change.offset_khz;
            }
            return true;
        }
    }
    return false;
}

bool Runner::Run(const Command& command, std::string* error) {
    // A card put in by this command (`insert`, `keyboard F3`) is this line's.
    struct LineNoted {
        Insertions& insertions;
        ~LineNoted() { insertions.SetLine(0); }
    } noted{session_.insertions()};
    session_.insertions().SetLine(command.line);
    return RunCommand(command, error);
}

void Runner::NoteCheckHeld(const Condition& condition) {
    if (condition.kind == CheckKind::kMessage && !condition.none && !condition.negated) {
        session_.insertions().Checked(session_.handheld().MessageBoxes().size());
    }
}

bool Runner::RunCommand(const Command& command, std::string* error) {
    handheld::Handheld& hh = session_.handheld();
    card::TunerCard& card = session_.card();
    switch (command.kind) {
        case CommandKind::kInsert:
            if (session_.CardIn()) {
                *error = "the card is in already";
                return false;
            }
            session_.InsertCard();
            return true;
        case CommandKind::kRemove:
            if (!session_.CardIn()) {
                *error = "the card is out already";
                return false;
            }
            if (std::string reason; !session_.RemoveCard(&reason)) {
                *error = "the card is out, but its flash image cannot be written to " +
                         session_.FlashPath().string() + ": " + reason;
                return false;
            }
            return true;
        case CommandKind::kWait:
            Wait(command.micros);
            return true;
        case CommandKind::kPress: {
            const PanelButton* button = FindPanelButton(command.text);
            if (button == nullptr) {
                *error = "no button \"" + command.text + "\"";
                return false;
            }
            Command tap = command;
            tap.kind = CommandKind::kTap;
            tap.logical = true;
            tap.x = button->CentreX();
            tap.y = button->CentreY();
            return Pen(tap, error);
        }
        case CommandKind::kExpect: {
            std::string value;
            bool holds = false;
            if (!Evaluate(command.condition, &value, &holds, error)) return false;
            if (!holds) *error = "expected " + Describe(command.condition) + ", got " + value;
            else NoteCheckHeld(command.condition);
            return holds;
        }
        case CommandKind::kWaitUntil:
            return WaitUntil(command, error);
        case CommandKind::kQuery: {
            bool holds = false;
            return Evaluate(command.condition, &last_value_, &holds, error);
        }
        case CommandKind::kQuit:
            quit_ = true;
            return true;
        case CommandKind::kTap:
        case CommandKind::kPenDown:
        case CommandKind::kPenUp:
            return Pen(command, error);
        case CommandKind::kKeyDown:
            card.PressKey();
            return true;
        case CommandKind::kKeyUp:
            card.ReleaseKey();
            return true;
        case CommandKind::kType: {
            std::u16string text;
            DecodeUtf8(command.text, &text);
            hh.TypeText(text);
            hh.RunUntilIdle();
            return true;
        }
        case CommandKind::kControlClick:
        case CommandKind::kControlSelect:
            return Control(command, error);
        case CommandKind::kScreenshot: {
            if (!MakeParentFolders(command.text, error)) return false;
            handheld::DisplayMemory display = hh.Display();
            return WritePng(command.text, display.width, display.height, ScreenRgb(display), error);
        }
        case CommandKind::kDumpFlash: {
            // The image format of card/flash.h: the card's words, little-endian.
            return WriteBytes(command.text, card.flash().Image(), error);
        }
        case CommandKind::kTrace: {
            auto out = OpenForWriting(command.text, error);
            if (!out) return false;
            StartTrace(std::move(out), command.kinds);
            return true;
        }
        case CommandKind::kKeyboard:
            return Keyboard(command, error);
        case CommandKind::kRecord:
            if (!MakeParentFolders(command.text, error)) return false;
            return session_.StartRecording(command.text, error);
        case CommandKind::kRecordStop:
            return session_.StopRecording(error);
        case CommandKind::kVcd: {
            auto out = OpenForWriting(command.text, error);
            if (!out) return false;
            if (vcd_ && !Finish(error)) return false;
            vcd_ = std::move(out);
            vcd_path_ = command.text;
            card.trace().Clear();
            UpdateCardTraceKinds();
            return true;
        }
        case CommandKind::kStation:
            return ChangeStation(command.station, error);
        case CommandKind::kFiles: {
            std::error_code code;
            if (WithinFolder(command.text, hh.FileRoot())) {
                // The copy would copy itself again and again until names grew too long.
                *error = "cannot copy the files to " + command.text + ": it is inside the handheld's file root " +
                         hh.FileRoot().string();
                return false;
            }
            if (!MakeParentFolders(command.text, error)) return false;
            std::filesystem::create_directories(command.text, code);
            if (!code) {
                std::filesystem::copy(hh.FileRoot(), command.text,
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing,
                                      code);
            }
            if (code) {
                *error = "cannot copy the files to " + command.text + ": " + code.message();
                return false;
            }
            return true;
        }
    }
    *error = "unknown command";
    return false;
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A path of the handheld's file system ("\Windows\x", "/Windows/x") under
// its root; false for one that would leave it.
bool HandheldFile(handheld::Handheld& hh, const std::string& path, std::filesystem::path* host) {
    std::filesystem::path result = hh.FileRoot();
    std::size_t at = 0;
    bool any = false;
    while (at <= path.size()) {
        std::size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            result /= part;
            any = true;
        }
        at = end + 1;
    }
    *host = result;
    return any;
}

bool ReadWhole(const std::filesystem::path& path, std::string* bytes) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Sha256Hex(const std::string& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    std::string hex;
    for (std::uint8_t byte : digest) hex += Hex(byte, 2);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

std::string Rgb(const std::uint8_t* pixel) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[0], pixel[1], pixel[2]);
    return text;
}

}  // namespace

std::string Describe(const Condition& condition) {
    if (!condition.negated) return DescribeValue(condition);
    return "not " + DescribeValue(condition);
}

std::string DescribeValue(const Condition& c) {
    switch (c.kind) {
        case CheckKind::kStation: return c.none ? "station none" : "station " + Quoted(c.text);
        case CheckKind::kTuned: return "tuned " + std::to_string(c.number);
        case CheckKind::kAfc: return "afc " + std::to_string(c.number);
        case CheckKind::kSound: return "sound " + c.text;
        case CheckKind::kAudible: return std::string("audible ") + (c.flag ? "yes" : "no");
        case CheckKind::kAudio: return std::string("audio ") + (c.flag ? "on" : "off");
        case CheckKind::kMute: return std::string("mute ") + (c.flag ? "on" : "off");
        case CheckKind::kCard: return std::string("card ") + (c.flag ? "in" : "out");
        case CheckKind::kWindow: return c.none ? "window none" : "window " + Quoted(c.text);
        case CheckKind::kDialog: return c.none ? "dialog none" : "dialog " + std::to_string(c.number);
        case CheckKind::kControl: return "control " + std::to_string(c.number) + " " + Quoted(c.text);
        case CheckKind::kList:
            return "list " + std::to_string(c.number) + " " + std::to_string(c.line) + " " + Quoted(c.text);
        case CheckKind::kMessage: return c.none ? "message none" : "message " + Quoted(c.text) + " " + Quoted(c.text2);
        case CheckKind::kPicturesPerSecond: return "pictures-per-second " + std::to_string(c.number);
        case CheckKind::kLevel: return c.none ? "level none" : "level " + std::to_string(c.number);
        case CheckKind::kQuality: return "quality " + std::to_string(c.number);
        case CheckKind::kPicture: return "picture " + c.text;
        case CheckKind::kFileSha256: return "file " + c.text + " sha256 " + c.text2;
        case CheckKind::kFileSame: return "file " + c.text + " same " + c.text2;
        case CheckKind::kScreen: {
            std::string text = "screen " + c.text;
            if (c.region) {
                if (c.logical) text += " logical";
                text += " " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.width) + " " +
                        std::to_string(c.height);
            }
            if (c.tolerance != 0) text += " tolerance " + std::to_string(c.tolerance);
            return text;
        }
    }
    return "?";
}

bool Runner::ScreenMatches(const Condition& c, std::string* value, bool* holds, std::string* error) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> reference;
    if (!ReadPng(c.text, &width, &height, &reference)) {
        *error = "cannot read " + c.text + " as an 8-bit RGB PNG";
        return false;
    }
    handheld::DisplayMemory display = session_.handheld().Display();
    std::vector<std::uint8_t> physical = ScreenRgb(display);
    // A logical comparison looks at the top left physical pixel of each
    // logical one, as a screen of the viewer's size.
    const int scale = c.logical ? std::max(1, display.width / kLogicalWidth) : 1;
    const int screen_width = display.width / scale, screen_height = display.height / scale;
    std::vector<std::uint8_t> screen;
    if (scale == 1) {
        screen = std::move(physical);
    } else {
        for (int y = 0; y < screen_height; ++y) {
            for (int x = 0; x < screen_width; ++x) {
                const std::uint8_t* pixel =
                    &physical[(static_cast<std::size_t>(y * scale) * display.width + static_cast<std::size_t>(x * scale)) * 3];
                screen.insert(screen.end(), pixel, pixel + 3);
            }
        }
    }
    int left = 0, top = 0, columns = screen_width, rows = screen_height;
    if (c.region) {
        left = c.x, top = c.y, columns = c.width, rows = c.height;
        if (left + columns > screen_width || top + rows > screen_height) {
            *error = "the region " + std::to_string(columns) + " x " + std::to_string(rows) + " at " +
                     std::to_string(left) + ", " + std::to_string(top) + " leaves the " +
                     std::to_string(screen_width) + " x " + std::to_string(screen_height) + " screen";
            return false;
        }
    }
    // A picture of the whole screen is compared in the region; one of the
    // region's size is the region.
    bool whole = width == screen_width && height == screen_height;
    if (!whole && (width != columns || height != rows)) {
        *error = c.text + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
                 std::to_string(columns) + " x " + std::to_string(rows);
        return false;
    }
    std::size_t differing = 0;
    std::string first;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const std::uint8_t* seen =
                &screen[(static_cast<std::size_t>(top + y) * static_cast<std::size_t>(screen_width) + left + x) * 3];
            std::size_t at = whole ? (static_cast<std::size_t>(top + y) * width + left + x) * 3
                                   : (static_cast<std::size_t>(y) * width + x) * 3;
            const std::uint8_t* want = &reference[at];
            bool same = true;
            for (int k = 0; k < 3; ++k) same = same && std::abs(seen[k] - want[k]) <= c.tolerance;
            if (!same && differing++ == 0) {
                first = " (first at " + std::to_string(left + x) + ", " + std::to_string(top + y) + ": " + Rgb(seen) +
                        " where the picture has " + Rgb(want) + ")";
            }
        }
    }
    *holds = differing == 0;
    *value = *holds ? "the same screen" : std::to_string(differing) + " pixels differing" + first;
    return true;
}

bool Runner::Evaluate(const Condition& c, std::string* value, bool* holds, std::string* error) {
    if (!EvaluateValue(c, value, holds, error)) return false;
    if (c.negated) *holds = !*holds;
    return true;
}

bool Runner::EvaluateValue(const Condition& c, std::string* value, bool* holds, std::string* error) {
    Observation seen = Observe(session_);
    auto yes = [&](bool state, const char* on, const char* off) {
        *value = state ? on : off;
        *holds = state == c.flag;
        return true;
    };
    switch (c.kind) {
        case CheckKind::kStation:
            *value = seen.station.empty() ? "none" : Quoted(seen.station);
            *holds = c.none ? seen.station.empty() : seen.station == c.text && !seen.station.empty();
            return true;
        case CheckKind::kTuned:
            *value = std::to_string(seen.tuned_khz);
            *holds = seen.tuned_khz == c.number;
            return true;
        case CheckKind::kAfc:
            *value = std::to_string(seen.afc);
            *holds = static_cast<std::int64_t>(seen.afc) == c.number;
            return true;
        case CheckKind::kSound:
            *value = seen.sound;
            *holds = seen.sound == c.text;
            return true;
        case CheckKind::kAudible: return yes(seen.audible, "yes", "no");
        case CheckKind::kAudio: return yes(seen.audio, "on", "off");
        case CheckKind::kMute: return yes(seen.mute, "on", "off");
        case CheckKind::kCard: return yes(seen.card_in, "in", "out");
        case CheckKind::kWindow: {
            std::string title = EncodeUtf8(seen.foreground.title), class_name = EncodeUtf8(seen.foreground.class_name);
            // A window without a title is named by its class, which the
            // check accepts as well.
            if (!seen.foreground.present) *value = "none";
            else *value = Quoted(title.empty() ? class_name : title);
            *holds = c.none ? !seen.foreground.present
                            : seen.foreground.present && (title == c.text || class_name == c.text);
            return true;
        }
        case CheckKind::kDialog:
            *value = seen.foreground.dialog == 0 ? "none" : std::to_string(seen.foreground.dialog);
            *holds = c.none ? seen.foreground.dialog == 0 : seen.foreground.dialog == c.number;
            return true;
        case CheckKind::kControl: {
            std::u16string text;
            bool found = session_.handheld().ControlText(static_cast<int>(c.number), &text);
            *value = found ? Quoted(EncodeUtf8(text)) : "no control " + std::to_string(c.number);
            *holds = found && EncodeUtf8(text) == c.text;
            return true;
        }
        case CheckKind::kList: {
            std::u16string text;
            bool found = session_.handheld().ListLine(static_cast<int>(c.number), c.line, &text);
            *value = found ? Quoted(EncodeUtf8(text))
                           : "no line " + std::to_string(c.line) + " in a list " + std::to_string(c.number);
            *holds = found && EncodeUtf8(text) == c.text;
            return true;
        }
        case CheckKind::kMessage:
            *value = seen.message_shown ? Quoted(seen.message_caption) + " " + Quoted(seen.message_text) : "none";
            *holds = c.none ? !seen.message_shown
                            : seen.message_shown && seen.message_caption == c.text && seen.message_text == c.text2;
            return true;
        case CheckKind::kLevel:
            *value = seen.level_dbuv == 0 && seen.station.empty() ? "none" : std::to_string(seen.level_dbuv);
            *holds = c.none ? seen.station.empty() : !seen.station.empty() && seen.level_dbuv == c.number;
            return true;
        case CheckKind::kQuality:
            *value = std::to_string(seen.quality_percent);
            *holds = seen.quality_percent == c.number;
            return true;
        case CheckKind::kPicture:
            *value = seen.picture;
            *holds = seen.picture == c.text;
            return true;
        case CheckKind::kPicturesPerSecond: {
            *value = std::to_string(seen.pictures_per_second);
            *holds = seen.pictures_per_second >= c.number;
            return true;
        }
        case CheckKind::kFileSha256:
        case CheckKind::kFileSame: {
            std::filesystem::path host;
            if (!HandheldFile(session_.handheld(), c.text, &host)) {
                *error = "\"" + c.text + "\" is not a file path of the handheld";
                return false;
            }
            std::string bytes;
            if (!ReadWhole(host, &bytes)) {
                *value = "no file";
                *holds = false;
                return true;
            }
            if (c.kind == CheckKind::kFileSha256) {
                *value = Sha256Hex(bytes);
                *holds = *value == c.text2;
                return true;
            }
            std::string reference;
            if (!ReadWhole(c.text2, &reference)) {
                *error = "cannot read " + c.text2;
                return false;
            }
            *holds = bytes == reference;
            if (*holds) {
                *value = "the same bytes";
            } else {
                std::size_t at = 0;
                while (at < bytes.size() && at < reference.size() && bytes[at] == reference[at]) ++at;
                *value = std::to_string(bytes.size()) + " bytes, the first difference at byte " + std::to_string(at) +
                         " (" + c.text2 + " has " + std::to_string(reference.size()) + ")";
            }
            return true;
        }
        case CheckKind::kScreen:
            return ScreenMatches(c, value, holds, error);
    }
    *error = "unknown condition";
    return false;
}

// Checks at the start and after every slice; the time it returns at is a
// whole number of slices after the start, the same on every run.
bool Runner::WaitUntil(const Command& command, std::string* error) {
    const handheld::Micros limit = handheld::Milliseconds(command.number);
    handheld::Micros waited = 0;
    for (;;) {
        std::string value;
        bool holds = false;
        if (!Evaluate(command.condition, &value, &holds, error)) return false;
        if (holds) {
            NoteCheckHeld(command.condition);
            return true;
        }
        if (waited >= limit) {
            *error = "expected " + Describe(command.condition) + " within " + std::to_string(command.number) +
                     " ms, got " + value;
            return false;
        }
        handheld::Micros step = std::min(kSlice, limit - waited);
        Slice(step);
        waited += step;
        if (waited % kReceptionLook == 0 || waited == limit) TraceReception();
    }
}

bool Runner::Finish(std::string* error) {
    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(trace_mutex_);
        if (trace_) {
            trace_->flush();
            if (!*trace_) {
                *error = "a trace file could not be written";
                ok = false;
            }
        }
    }
    StopTrace();
    // A recording still running at the end is finished with the script.
    if (session_.Recording()) {
        std::string record_error;
        if (!session_.StopRecording(&record_error)) {
            *error = record_error;
            ok = false;
        }
    }
    if (vcd_) {
        session_.card().trace().WriteVcd(*vcd_);
        vcd_->flush();
        if (!*vcd_) {
            *error = "cannot write " + vcd_path_;
            ok = false;
        }
        vcd_.reset();
        session_.card().trace().Clear();
    }
    UpdateCardTraceKinds();
    return ok;
}

namespace {

std::string AnswerName(int id) {
    switch (id) {
        case IDCANCEL: return "Cancel";
        case IDYES: return "Yes";
        case IDNO: return "No";
        default: return "OK";
    }
}

}  // namespace

// A key of the window's keyboard: in the window the key goes through the
// window's own input (see SetKeyboard); headless it acts on the handheld.
// The key is held for kKeyPress of handheld time, as a finger holds it.
bool Runner::Keyboard(const Command& command, std::string* error) {
    const KeyBinding* binding = FindKey(command.text, command.number != 0);
    if (binding == nullptr) {
        *error = "no key \"" + command.text + "\"";
        return false;
    }
    constexpr handheld::Micros kKeyPress = handheld::Milliseconds(100);
    // A typing key acts at once, as the recorder of window sessions writes it.
    const bool held = binding->action != KeyAction::kTypingKey;
    if (!held) return keyboard_ ? keyboard_(*binding, true, error) : ApplyKey(session_, *binding, true, error);
    if (keyboard_) {
        if (!keyboard_(*binding, true, error)) return false;
        Wait(kKeyPress);
        return keyboard_(*binding, false, error);
    }
    if (!ApplyKey(session_, *binding, true, error)) return false;
    Wait(kKeyPress);
    return ApplyKey(session_, *binding, false, error);
}

std::vector<std::string> Runner::NewMessageBoxes() {
    std::vector<handheld::MessageBoxRecord> boxes = session_.handheld().MessageBoxes();
    std::vector<std::string> lines;
    const int automatic = session_.options().message_box_answer;
    // A box that waited for a tap says so when it has its answer.
    for (std::size_t i = 0; i < message_boxes_seen_ && i < boxes.size(); ++i) {
        if (i < answer_told_.size() && !answer_told_[i] && boxes[i].answer != 0) {
            lines.push_back(EncodeUtf8(boxes[i].caption) + " answered " + AnswerName(boxes[i].answer));
            answer_told_[i] = true;
        }
    }
    for (std::size_t i = message_boxes_seen_; i < boxes.size(); ++i) {
        answer_told_.push_back(automatic != 0 || boxes[i].answer != 0);
        std::string line = EncodeUtf8(boxes[i].caption) + ": " + EncodeUtf8(boxes[i].text);
        // Nobody tapped it: say how it was answered.
        if (automatic != 0) {
            line += " (answered " + AnswerName(automatic) + " automatically after " +
                    std::to_string(session_.options().message_box_reading_ms) + " ms)";
        }
        lines.push_back(std::move(line));
    }
    message_boxes_seen_ = boxes.size();
    return lines;
}

std::string QueryName(const Condition& c) {
    for (const ConditionName& name : kConditions) {
        if (name.kind != c.kind && !(name.kind == CheckKind::kFileSha256 && c.kind == CheckKind::kFileSame)) continue;
        std::string text = name.word;
        if (c.kind == CheckKind::kControl || c.kind == CheckKind::kList) text += " " + std::to_string(c.number);
        if (c.kind == CheckKind::kList) text += " " + std::to_string(c.line);
        if (c.kind == CheckKind::kFileSha256) text += " " + c.text + " sha256";
        return text;
    }
    return "?";
}

std::string FailureStem(const std::string& script_path) {
    std::filesystem::path path(script_path);
    return (path.parent_path() / path.stem()).string();
}

int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors) {
    return PlayScript(session, script_name, text, std::move(advance), out, errors, PlayOptions{});
}

int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors, const PlayOptions& options) {
    ScriptParse script = ParseScript(text);
    if (!script.ok()) {
        errors << script_name << ":" << script.error_line << ": " << script.error << "\n";
        return 1;
    }
    Runner runner(session, std::move(advance));
    runner.SetKeyboard(options.keys);
    runner.SetMouse(options.mouse);
    // An insertion after which a box was shown that no check expected is a
    // failed command too; told once the script has ended, since a check may
    // come commands after the box.
    const std::size_t first_insertion = session.insertions().Made();
    auto failed_insertions = [&] {
        std::vector<std::string> lines = DescribeFailures(
            session.insertions().Failures(session.handheld().MessageBoxes(), first_insertion), script_name, script_name);
        for (const std::string& line : lines) errors << line << "\n";
        return !lines.empty();
    };
    int failed_checks = 0;
    for (const Command& command : script.commands) {
        std::string error;
        bool ok = false;
        try {
            ok = runner.Run(command, &error);
        } catch (const std::exception& exception) {
            error = exception.what();
        }
        for (const std::string& box : runner.NewMessageBoxes()) out << "message box " << box << "\n";
        if (ok && command.kind == CommandKind::kQuery) {
            out << QueryName(command.condition) << " " << runner.LastValue() << "\n";
        }
        if (ok && runner.QuitRequested()) break;
        if (ok) continue;
        errors << script_name << ":" << command.line << ": " << error << "\n";
        const bool check = command.kind == CommandKind::kExpect || command.kind == CommandKind::kWaitUntil;
        if (check && !options.failure_stem.empty()) {
            std::string picture = options.failure_stem + (failed_checks == 0 ? "" : "." + std::to_string(command.line)) +
                                  ".failure.png";
            handheld::DisplayMemory display = session.handheld().Display();
            std::string why;
            std::error_code code;
            std::filesystem::path folder = std::filesystem::path(picture).parent_path();
            if (!folder.empty()) std::filesystem::create_directories(folder, code);
            if (WritePng(picture, display.width, display.height, ScreenRgb(display), &why)) {
                errors << script_name << ":" << command.line << ": the screen is in " << picture << "\n";
            } else {
                errors << script_name << ":" << command.line << ": " << why << "\n";
            }
        }
        if (!check || !options.keep_going) {
            failed_insertions();
            return 1;
        }
        ++failed_checks;
    }
    std::string error;
    if (!runner.Finish(&error)) {
        errors << script_name << ": " << error << "\n";
        failed_insertions();
        return 1;
    }
    const bool insertions_failed = failed_insertions();
    if (failed_checks > 0) {
        errors << script_name << ": " << failed_checks << (failed_checks == 1 ? " check" : " checks") << " failed\n";
        return 1;
    }
    return insertions_failed ? 1 : 0;
}

}  // namespace emulator
