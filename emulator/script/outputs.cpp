#include "emulator/script/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Every trace keeps its file until the end; the file of one is refused for
// another before it is opened, since opening truncates it.
bool RunTrace(Runner& runner, const Command& command, std::string* error) {
    const TraceRequest& trace = std::get<TraceRequest>(command.arguments);
    if (!runner.trace().CheckNotWriting(trace.path, error)) return false;
    auto out = OpenForWriting(trace.path, error);
    if (!out) return false;
    runner.trace().Start(std::move(out), trace.kinds);
    return true;
}

// A VCD file before this one is written and closed first; the traces and a
// recording go on.
bool RunVcd(Runner& runner, const Command& command, std::string* error) {
    if (!runner.trace().CheckNotWriting(PathOf(command), error)) return false;
    auto out = OpenForWriting(PathOf(command), error);
    if (!out) return false;
    if (!runner.trace().FinishVcd(error)) return false;
    runner.trace().StartVcd(std::move(out));
    return true;
}

// The handheld's path of an entry below its root, for a message.
std::string DevicePath(const std::filesystem::path& relative) {
    std::string path;
    for (const std::filesystem::path& part : relative) path += "\\" + part.string();
    return path;
}

// Copies one regular file of the handheld's. The source is opened with
// O_NOFOLLOW and O_NONBLOCK and must still be a regular file: one swapped
// for a link or a FIFO since the listing is neither followed nor waited on.
bool CopyHandheldFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    int source = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "cannot read " + from.string() + ": " +
                 (source < 0 ? std::string(std::strerror(errno)) : std::string("it is no longer a regular file"));
        if (source >= 0) ::close(source);
        return false;
    }
    int target = OpenOutputFile(to, error);
    bool ok = target >= 0;
    char chunk[65536];
    int code = 0;
    while (ok) {
        ssize_t got = ::read(source, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) code = errno;
            if (got < 0) *error = "cannot read " + from.string() + ": " + std::strerror(code);
            ok = got == 0;
            break;
        }
        if (!WriteAll(target, chunk, static_cast<std::size_t>(got), &code)) {
            *error = WriteFailure(to, code);
            ok = false;
        }
    }
    ::close(source);
    if (target >= 0 && ::close(target) != 0 && ok) {
        *error = WriteFailure(to, errno);
        ok = false;
    }
    return ok;
}

// A folder of the copy: made, or already a folder (never a link to one,
// which would carry the copy elsewhere).
bool MakeCopyFolder(const std::filesystem::path& folder, std::string* error) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    int code = errno;
    struct stat info {};
    if (code == EEXIST && ::lstat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        if (S_ISLNK(info.st_mode)) {
            *error = "cannot write " + folder.string() + ": it is a symbolic link, not a folder";
            return false;
        }
        code = ENOTDIR;
    }
    *error = "cannot make the folder " + folder.string() + ": " + std::strerror(code);
    return false;
}

// The handheld's files as its own file system sees them: an entry it
// refuses (a symbolic link, a FIFO, a device, a socket) refuses the copy
// before anything is copied, and no link is ever followed.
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
    const std::vector<handheld::DeviceFileEntry> tree = hh.FileTree();
    for (const handheld::DeviceFileEntry& entry : tree) {
        if (entry.kind == handheld::DeviceFileEntry::Kind::kRefused) {
            *error = "cannot copy the files to " + folder + ": " + DevicePath(entry.relative) + " is " +
                     entry.refusal + ", which the handheld's file system refuses; nothing was copied";
            return false;
        }
    }
    if (!MakeParentFolders(folder, error)) return false;
    std::filesystem::create_directories(folder, code);
    if (code) {
        *error = "cannot copy the files to " + folder + ": " + code.message();
        return false;
    }
    const std::filesystem::path root = hh.FileRoot();
    for (const handheld::DeviceFileEntry& entry : tree) {
        const std::filesystem::path to = std::filesystem::path(folder) / entry.relative;
        bool ok = entry.kind == handheld::DeviceFileEntry::Kind::kFolder
                      ? MakeCopyFolder(to, error)
                      : CopyHandheldFile(root / entry.relative, to, error);
        if (!ok) {
            *error = "cannot copy the files to " + folder + ": " + *error;
            return false;
        }
    }
    return true;
}

constexpr CommandRow kRows[] = {
    {"screenshot", "screenshot FILE", "the screen as PNG", ParsePath, RunScreenshot},
    {"dump-flash", "dump-flash FILE", "the card's 65536 flash words, little-endian", ParsePath, RunDumpFlash},
    {"trace", "trace FILE [ioctl|i2c|control|calls|reception ...]",
     "trace lines of the kinds named (every kind without one) from now until the end, beside any trace before (a "
     "file already being written is refused)",
     ParseTrace, RunTrace},
    {"vcd", "vcd FILE", "the card's scl, sda and control lines from now until the end or the next `vcd`", ParsePath,
     RunVcd},
    {"files", "files DIR",
     "copies the handheld's file system to DIR (refused when DIR is inside the handheld's own file root, or when "
     "the root holds a symbolic link, FIFO, device or socket, which the handheld refuses too)",
     ParsePath,
     RunFiles},
};

}  // namespace

std::span<const CommandRow> OutputCommands() { return kRows; }

}  // namespace emulator
