#include "emulator/script/trace.h"

#include <cstdio>

#include "emulator/reception_reading.h"

namespace emulator {

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Only a value above 32 bits can be a host address the handheld handed out.
bool MayBeHostAddress(std::uint64_t value) { return value > 0xFFFFFFFFull && value < 0x800000000000ull; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Milliseconds(handheld::Micros time) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(time / 1000),
                  static_cast<unsigned long long>(time % 1000));
    return text;
}

ScriptTrace::ScriptTrace(Session& session) : session_(session) {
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
            std::lock_guard<std::mutex> guard(mutex_);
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
}

ScriptTrace::~ScriptTrace() {
    session_.handheld().SetCallListener(nullptr);
    session_.card().trace().on_transaction = nullptr;
    session_.card().trace().on_cycle = nullptr;
}

std::string ScriptTrace::StableAddresses(const std::string& arguments) {
    auto label = [this](std::uint64_t address) {
        auto [entry, added] = addresses_.try_emplace(address, next_address_label_);
        if (added) ++next_address_label_;
        return "@" + std::to_string(entry->second);
    };
    // A value is a pointer when it lies in memory the handheld handed out;
    // record bytes (a window's size and speed, a configuration's registers)
    // stay bytes however they happen to read. A value labelled once needs
    // no second look.
    auto handed_out = [this](std::uint64_t value) {
        return MayBeHostAddress(value) &&
               (addresses_.count(value) != 0 || session_.handheld().HandedOut(value));
    };
    // A hex record: its whole 8-byte groups read little-endian.
    auto record = [&](const std::string& word) {
        std::string rewritten;
        for (std::size_t group = 0; group < word.size(); group += 16) {
            std::uint64_t value = 0;
            bool whole = group + 16 <= word.size();
            for (int byte = 7; whole && byte >= 0; --byte) {
                value = value << 8 | static_cast<std::uint64_t>(HexDigit(word[group + 2 * byte]) << 4 |
                                                                HexDigit(word[group + 2 * byte + 1]));
            }
            if (whole && handed_out(value)) rewritten += "<" + label(value) + ">";
            else rewritten += word.substr(group, 16);
        }
        return rewritten;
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
            if (digits - at - 2 >= 9 && handed_out(value) &&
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
        bool is_record = word.size() >= 16 && word.size() % 2 == 0 && (at == 0 || arguments[at - 1] == ' ') &&
                         (end == arguments.size() || arguments[end] == ' ');
        result += is_record ? record(word) : word;
        at = end;
    }
    return result;
}

void ScriptTrace::Write(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (trace_) *trace_ << line << '\n';
}

// The one place that tells the card which records to keep.
void ScriptTrace::UpdateCardTraceKinds() {
    card::Trace::Kinds kinds = card::Trace::Kinds::None();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        kinds.cycles = trace_ && kinds_.control;
        kinds.transactions = trace_ && kinds_.i2c;
    }
    kinds.lines = vcd_ != nullptr;
    session_.card().trace().SetKinds(kinds);
}

void ScriptTrace::Start(std::unique_ptr<OutputFile> out, TraceKinds kinds) {
    Stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        trace_ = std::move(out);
        kinds_ = kinds;
        addresses_.clear();
        next_address_label_ = 1;
    }
    last_reception_.clear();  // a new trace starts with the reception as it is
    UpdateCardTraceKinds();
    TraceReception();
}

void ScriptTrace::Stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    trace_.reset();
    kinds_ = {};
}

bool ScriptTrace::Finish(std::string* error) {
    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (trace_) ok = trace_->Close(error);
    }
    Stop();
    return ok;
}

void ScriptTrace::StartVcd(std::unique_ptr<OutputFile> out) {
    vcd_ = std::move(out);
    session_.card().trace().Clear();
    UpdateCardTraceKinds();
}

bool ScriptTrace::FinishVcd(std::string* error) {
    bool ok = true;
    if (vcd_) {
        session_.card().trace().WriteVcd(*vcd_);
        ok = vcd_->Close(error);
        vcd_.reset();
        session_.card().trace().Clear();
    }
    UpdateCardTraceKinds();
    return ok;
}

// The broadcast changes between the handheld's steps: the tuner sees the new
// line-up from the next bus access and the next field on.
void ScriptTrace::TraceReception() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!trace_ || !kinds_.reception) return;
    }
    card::Signal signal = session_.card().TunerSignal();
    std::string line = "none";
    if (session_.CardIn() && signal.station != nullptr) {
        ReceptionReading reading = ReadReception(session_.card());
        const char* picture = PictureText(reading);
        line = "\"" + signal.station->name + "\" level=" + std::to_string(reading.level_dbuv) +
               " quality=" + std::to_string(reading.quality_percent) + " picture=" + picture;
        if (reading.bleed_percent > 0) line += " ghost=" + std::to_string(reading.bleed_percent);
    }
    if (line == last_reception_) return;
    last_reception_ = line;
    Write(Milliseconds(session_.handheld().Now()) + " reception " + line);
}

void ScriptTrace::AfterSlice() {
    if (vcd_ == nullptr) session_.card().trace().Clear();
}

}  // namespace emulator
