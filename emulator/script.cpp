#include "emulator/script.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <ostream>

#include "emulator/lineup.h"
#include "emulator/png.h"
#include "emulator/status.h"

namespace emulator {

namespace {

// The script's words: blank-separated, a quoted word taken whole.
bool SplitWords(std::string_view line, std::vector<std::string>* words, std::string* error) {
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
            at = end + 1;
        } else {
            std::size_t end = at;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
            words->emplace_back(line.substr(at, end - at));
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

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf16(std::string_view text, std::u16string* out) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        int extra = 0;
        if (byte < 0x80) code = byte;
        else if ((byte & 0xE0) == 0xC0) code = byte & 0x1F, extra = 1;
        else if ((byte & 0xF0) == 0xE0) code = byte & 0x0F, extra = 2;
        else if ((byte & 0xF8) == 0xF0) code = byte & 0x07, extra = 3;
        else return false;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) return false;
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static const std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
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

bool ParseCommand(std::string_view line, const std::vector<std::string>& w, Command* command, std::string* error) {
    auto count = [&](std::size_t n, const char* usage) {
        if (w.size() == n) return true;
        *error = std::string("expected \"") + usage + "\"";
        return false;
    };
    auto point = [&](std::size_t first, const char* usage) {
        std::uint64_t x = 0, y = 0;
        if (!count(first + 2, usage)) return false;
        if (!ParseNumber(w[first], kLargestCoordinate, &x) || !ParseNumber(w[first + 1], kLargestCoordinate, &y)) {
            *error = std::string("expected \"") + usage + "\" with pixel numbers";
            return false;
        }
        command->x = static_cast<int>(x);
        command->y = static_cast<int>(y);
        return true;
    };
    const std::string& verb = w[0];
    if (verb == "insert" || verb == "remove") {
        command->kind = verb == "insert" ? CommandKind::kInsert : CommandKind::kRemove;
        return count(1, verb.c_str());
    }
    if (verb == "wait") {
        command->kind = CommandKind::kWait;
        if (!count(2, "wait MS")) return false;
        if (!ParseNumber(w[1], kLongestWaitMs, &command->number)) {
            *error = "\"" + w[1] + "\" is not a number of milliseconds up to a day";
            return false;
        }
        return true;
    }
    if (verb == "tap") {
        command->kind = CommandKind::kTap;
        return point(1, "tap X Y");
    }
    if (verb == "pen") {
        if (w.size() >= 2 && (w[1] == "down" || w[1] == "up")) {
            command->kind = w[1] == "down" ? CommandKind::kPenDown : CommandKind::kPenUp;
            return point(2, w[1] == "down" ? "pen down X Y" : "pen up X Y");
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
        std::size_t at = line.find("type") + 4;
        if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;  // one separator
        std::string_view text = line.substr(std::min(at, line.size()));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) {
            *error = "expected \"type TEXT\"";
            return false;
        }
        command->text = std::string(text);
        std::u16string check;
        if (!Utf16(text, &check)) {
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
            Command command;
            command.line = number;
            if (SplitWords(line, &words, &error) && ParseCommand(line.substr(first), words, &command, &error)) {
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
    message_boxes_seen_ = session_.handheld().MessageBoxes().size();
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

}  // namespace

std::string Runner::StableAddresses(const std::string& arguments) {
    auto label = [this](std::uint64_t address) {
        auto [entry, added] = addresses_.try_emplace(address, static_cast<int>(addresses_.size()) + 1);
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
    card::Trace::Kinds kinds{false, false, false, false};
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
// Line changes are kept while a VCD file is open.
void Runner::Wait(handheld::Micros duration) {
    constexpr handheld::Micros kSlice = handheld::Milliseconds(100);
    while (duration > 0) {
        handheld::Micros step = std::min(duration, kSlice);
        advance_(step);
        duration -= step;
        TraceReception();
        if (vcd_ == nullptr) session_.card().trace().Clear();
    }
}

bool Runner::Pen(const Command& command, std::string* error) {
    handheld::DisplayMemory display = session_.handheld().Display();
    if (command.x >= display.width || command.y >= display.height) {
        *error = "(" + std::to_string(command.x) + ", " + std::to_string(command.y) + ") is outside the " +
                 std::to_string(display.width) + " x " + std::to_string(display.height) + " screen";
        return false;
    }
    handheld::Handheld& hh = session_.handheld();
    if (command.kind == CommandKind::kTap) hh.Tap(command.x, command.y);
    else if (command.kind == CommandKind::kPenDown) hh.PenDown(command.x, command.y);
    else hh.PenUp(command.x, command.y);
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
        const char* picture = reading.quality_percent == 0             ? "snow"
                              : reading.lock == card::Lock::kLocked   ? "locked"
                              : reading.lock == card::Lock::kLineLost ? "tearing"
                                                                      : "rolling";
        line = "\"" + signal.station->name + "\" level=" + std::to_string(reading.level_dbuv) +
               " quality=" + std::to_string(reading.quality_percent) + " picture=" + picture;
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
            Wait(handheld::Milliseconds(command.number));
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
            Utf16(command.text, &text);
            hh.TypeText(text);
            hh.RunUntilIdle();
            return true;
        }
        case CommandKind::kControlClick:
        case CommandKind::kControlSelect:
            return Control(command, error);
        case CommandKind::kScreenshot: {
            handheld::DisplayMemory display = hh.Display();
            return WritePng(command.text, display.width, display.height, ScreenRgb(display), error);
        }
        case CommandKind::kDumpFlash:
            if (!card.flash().SaveImage(command.text)) {
                *error = "cannot write " + command.text;
                return false;
            }
            return true;
        case CommandKind::kTrace: {
            auto out = std::make_unique<std::ofstream>(command.text, std::ios::binary | std::ios::trunc);
            if (!*out) {
                *error = "cannot write " + command.text;
                return false;
            }
            StartTrace(std::move(out), command.kinds);
            return true;
        }
        case CommandKind::kVcd: {
            auto out = std::make_unique<std::ofstream>(command.text, std::ios::binary | std::ios::trunc);
            if (!*out) {
                *error = "cannot write " + command.text;
                return false;
            }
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

std::vector<std::string> Runner::NewMessageBoxes() {
    std::vector<handheld::MessageBoxRecord> boxes = session_.handheld().MessageBoxes();
    std::vector<std::string> lines;
    auto utf8 = [](const std::u16string& text) {
        std::string out;
        for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    };
    for (std::size_t i = message_boxes_seen_; i < boxes.size(); ++i) {
        lines.push_back(utf8(boxes[i].caption) + ": " + utf8(boxes[i].text));
    }
    message_boxes_seen_ = boxes.size();
    return lines;
}

int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors) {
    ScriptParse script = ParseScript(text);
    if (!script.ok()) {
        errors << script_name << ":" << script.error_line << ": " << script.error << "\n";
        return 1;
    }
    Runner runner(session, std::move(advance));
    for (const Command& command : script.commands) {
        std::string error;
        bool ok = false;
        try {
            ok = runner.Run(command, &error);
        } catch (const std::exception& exception) {
            error = exception.what();
        }
        for (const std::string& box : runner.NewMessageBoxes()) out << "message box " << box << "\n";
        if (!ok) {
            errors << script_name << ":" << command.line << ": " << error << "\n";
            return 1;
        }
    }
    std::string error;
    if (!runner.Finish(&error)) {
        errors << script_name << ": " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace emulator
