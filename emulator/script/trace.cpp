#include "emulator/script/trace.h"

#include <sys/stat.h>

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
        std::lock_guard<std::mutex> guard(mutex_);
        for (TraceFile& file : traces_) {
            if (file.kinds.i2c) *file.out << line << '\n';
        }
    };
    trace.on_cycle = [this](const card::BusCycle& cycle) {
        if (!cycle.write || cycle.offset != card::kRegControl) return;
        std::string line = Milliseconds(cycle.time) + " control " + Hex(cycle.value, 4);
        std::lock_guard<std::mutex> guard(mutex_);
        for (TraceFile& file : traces_) {
            if (file.kinds.control) *file.out << line << '\n';
        }
    };
}

ScriptTrace::~ScriptTrace() {
    session_.handheld().SetCallListener(nullptr);
    if (fault_listening_) {
        session_.handheld().OnFailureTaken(nullptr);
        session_.card().trace().on_fault = nullptr;
    }
    session_.card().trace().on_transaction = nullptr;
    session_.card().trace().on_cycle = nullptr;
}

void ScriptTrace::TraceFault(handheld::Micros time, const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (TraceFile& file : traces_) *file.out << Milliseconds(time) << " fault " << what << '\n';
}

std::string ScriptTrace::StableAddresses(TraceFile& trace, const std::string& arguments) {
    auto label = [&trace](std::uint64_t address) {
        auto [entry, added] = trace.addresses.try_emplace(address, trace.next_address_label);
        if (added) ++trace.next_address_label;
        return "@" + std::to_string(entry->second);
    };
    // A value is a pointer when it lies in memory the handheld handed out;
    // record bytes (a window's size and speed, a configuration's registers)
    // stay bytes however they happen to read. A value labelled once needs
    // no second look.
    auto handed_out = [this, &trace](std::uint64_t value) {
        return MayBeHostAddress(value) &&
               (trace.addresses.count(value) != 0 || session_.handheld().HandedOut(value));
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

// The one place that tells the card which records to keep: those some trace
// or the VCD file needs.
void ScriptTrace::UpdateCardTraceKinds() {
    card::Trace::Kinds kinds = card::Trace::Kinds::None();
    bool calls = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const TraceFile& file : traces_) {
            kinds.cycles = kinds.cycles || file.kinds.control;
            kinds.transactions = kinds.transactions || file.kinds.i2c;
            calls = calls || file.kinds.calls || file.kinds.ioctl;
        }
    }
    kinds.lines = vcd_ != nullptr;
    session_.card().trace().SetKinds(kinds);
    ListenToCalls(calls);
}

// The handheld formats its calls only while someone listens: the listener is
// set while a trace writes calls or ioctls.
void ScriptTrace::ListenToCalls(bool listen) {
    if (listen == listening_) return;
    listening_ = listen;
    if (!listen) {
        session_.handheld().SetCallListener(nullptr);
        return;
    }
    session_.handheld().SetCallListener([this](const handheld::CallRecord& call) {
        bool ioctl = call.function == "DeviceIoControl";
        // A card going in loads the driver and starts the viewer anew: their
        // objects are new ones, at whatever addresses the host gives them this
        // time (the driver's library at its old place or elsewhere), so the
        // labels of before are forgotten and the count goes on. Labels then
        // follow the handheld's order of events alone.
        bool inserted = call.function == "device manager" && call.arguments.rfind("card inserted", 0) == 0;
        std::lock_guard<std::mutex> guard(mutex_);
        for (TraceFile& file : traces_) {
            if (inserted) file.addresses.clear();
            if (ioctl && file.kinds.ioctl) {
                *file.out << Milliseconds(call.time) << " ioctl " << call.arguments << " result=" << call.result
                          << '\n';
            }
            if (file.kinds.calls) {
                *file.out << Milliseconds(call.time) << " call " << call.function;
                if (!call.arguments.empty()) *file.out << " " << StableAddresses(file, call.arguments);
                *file.out << '\n';
            }
        }
    });
}

namespace {

// The file's identity, by the path it was opened at; false when it cannot
// be looked at.
bool Identity(const std::string& path, dev_t* device, ino_t* inode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

}  // namespace

bool ScriptTrace::CheckNotWriting(const std::string& path, std::string* error) const {
    dev_t device = 0;
    ino_t inode = 0;
    // A file that does not exist yet is none of those being written.
    if (!Identity(path, &device, &inode)) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const TraceFile& file : traces_) {
        if (file.device == device && file.inode == inode) {
            *error = path + " is already the file of a trace (" + file.out->path().string() + ")";
            return false;
        }
    }
    if (vcd_ && vcd_device_ == device && vcd_inode_ == inode) {
        *error = path + " is already the VCD file (" + vcd_->path().string() + ")";
        return false;
    }
    return true;
}

void ScriptTrace::Start(std::unique_ptr<OutputFile> out, TraceKinds kinds) {
    if (!fault_listening_) {
        // A fault's line goes to every trace: it tells what the lines around
        // it show. Only a fault set on purpose writes one. The listeners are
        // set with the first trace, so that a run without one leaves them to
        // whoever else listens (a test of its own).
        fault_listening_ = true;
        session_.card().trace().on_fault = [this](handheld::Micros time, const std::string& what) {
            TraceFault(time, what);
        };
        session_.handheld().OnFailureTaken([this](std::string_view function, DWORD error, std::uint64_t call) {
            TraceFault(session_.handheld().Now(), std::string(function) + " call " + std::to_string(call) +
                                                      " failed with " + std::to_string(error));
        });
    }
    TraceFile file;
    Identity(out->path().string(), &file.device, &file.inode);
    file.out = std::move(out);
    file.kinds = kinds;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        traces_.push_back(std::move(file));
    }
    UpdateCardTraceKinds();
    TraceReception();  // a new trace starts with the reception as it is
}

bool ScriptTrace::Finish(std::string* error) {
    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (TraceFile& file : traces_) {
            std::string failure;
            if (file.out->Close(&failure)) continue;
            *error = ok ? failure : *error + "; " + failure;
            ok = false;
        }
        traces_.clear();
    }
    UpdateCardTraceKinds();
    return ok;
}

void ScriptTrace::StartVcd(std::unique_ptr<OutputFile> out) {
    Identity(out->path().string(), &vcd_device_, &vcd_inode_);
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
        bool wanted = false;
        for (const TraceFile& file : traces_) wanted = wanted || file.kinds.reception;
        if (!wanted) return;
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
    const std::string now = Milliseconds(session_.handheld().Now());
    std::lock_guard<std::mutex> guard(mutex_);
    for (TraceFile& file : traces_) {
        if (!file.kinds.reception || line == file.last_reception) continue;
        file.last_reception = line;
        *file.out << now << " reception " << line << '\n';
    }
}

void ScriptTrace::AfterSlice() {
    if (vcd_ == nullptr) session_.card().trace().Clear();
}

}  // namespace emulator
