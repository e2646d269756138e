#include "emulator/script/outputs.h"

#include <filesystem>

#include "emulator/png.h"
#include "emulator/script/host_files.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// One host path after the command's word.
bool ParsePath(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2)) return false;
    if (words[1].text.empty()) return words.Fail("an empty path");
    *arguments = HostPath{words[1].text};
    return true;
}

const std::string& PathOf(const Command& command) { return std::get<HostPath>(command.arguments).path; }

bool RunScreenshot(Runner& runner, const Command& command, std::string* error) {
    if (!MakeParentFolders(PathOf(command), error)) return false;
    handheld::DisplayMemory display = runner.session().handheld().Display();
    return WritePng(PathOf(command), display.width, display.height, ScreenRgb(display), error);
}

// The card's image file, as the state folder keeps it.
bool RunDumpFlash(Runner& runner, const Command& command, std::string* error) {
    return WriteBytes(PathOf(command), runner.session().card().flash().Image(), error);
}

// The kinds a `trace` may name, and where each is kept.
struct TraceKindName {
    const char* word;
    bool TraceKinds::*kind;
};
constexpr TraceKindName kTraceKinds[] = {
    {"ioctl", &TraceKinds::ioctl}, {"i2c", &TraceKinds::i2c},           {"control", &TraceKinds::control},
    {"calls", &TraceKinds::calls}, {"reception", &TraceKinds::reception},
};

bool ParseTrace(const CommandWords& words, Arguments* arguments) {
    if (words.size() < 2 || words[1].text.empty()) {
        return words.Fail("expected \"trace FILE [ioctl|i2c|control|calls|reception ...]\"");
    }
    TraceRequest trace{words[1].text, {}};
    for (std::size_t i = 2; i < words.size(); ++i) {
        const TraceKindName* found = nullptr;
        std::string known;
        for (const TraceKindName& name : kTraceKinds) {
            if (words[i].text == name.word) found = &name;
            known += std::string(known.empty() ? "" : ", ") + name.word;
        }
        if (found == nullptr) return words.Fail("unknown trace kind \"" + words[i].text + "\" (" + known + ")");
        trace.kinds.*found->kind = true;
    }
    // Without a kind named, every kind.
    if (words.size() == 2) {
        for (const TraceKindName& name : kTraceKinds) trace.kinds.*name.kind = true;
    }
    *arguments = trace;
    return true;
}

bool RunTrace(Runner& runner, const Command& command, std::string* error) {
    const TraceRequest& trace = std::get<TraceRequest>(command.arguments);
    auto out = OpenForWriting(trace.path, error);
    if (!out) return false;
    runner.trace().Start(std::move(out), trace.kinds);
    return true;
}

// A VCD file before this one is finished first, and with it the whole
// script's outputs: the trace and a recording.
bool RunVcd(Runner& runner, const Command& command, std::string* error) {
    auto out = OpenForWriting(PathOf(command), error);
    if (!out) return false;
    if (runner.trace().VcdOpen() && !runner.Finish(error)) return false;
    runner.trace().StartVcd(std::move(out), PathOf(command));
    return true;
}

bool RunFiles(Runner& runner, const Command& command, std::string* error) {
    handheld::Handheld& hh = runner.session().handheld();
    const std::string& folder = PathOf(command);
    std::error_code code;
    if (WithinFolder(folder, hh.FileRoot())) {
        // The copy would copy itself again and again until names grew too long.
        *error = "cannot copy the files to " + folder + ": it is inside the handheld's file root " +
                 hh.FileRoot().string();
        return false;
    }
    if (!MakeParentFolders(folder, error)) return false;
    std::filesystem::create_directories(folder, code);
    if (!code) {
        std::filesystem::copy(
            hh.FileRoot(), folder,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, code);
    }
    if (code) {
        *error = "cannot copy the files to " + folder + ": " + code.message();
        return false;
    }
    return true;
}

constexpr CommandRow kRows[] = {
    {"screenshot", "screenshot FILE", "the screen as PNG", ParsePath, RunScreenshot},
    {"dump-flash", "dump-flash FILE", "the card's 65536 flash words, little-endian", ParsePath, RunDumpFlash},
    {"trace", "trace FILE [ioctl|i2c|control|calls|reception ...]",
     "trace lines of the kinds named (every kind without one) from now on", ParseTrace, RunTrace},
    {"vcd", "vcd FILE", "the card's scl, sda and control lines from now until the end", ParsePath, RunVcd},
    {"files", "files DIR",
     "copies the handheld's file system to DIR (refused when DIR is inside the handheld's own file root)", ParsePath,
     RunFiles},
};

}  // namespace

std::span<const CommandRow> OutputCommands() { return kRows; }

}  // namespace emulator
