// A simulated handheld: its threads and clock, its card slot, its call log.
// Tests and the emulator create as many as they like; destroying one ends all
// of its threads.
#ifndef HANDHELD_HANDHELD_H
#define HANDHELD_HANDHELD_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "handheld/display.h"
#include "handheld/slot.h"
#include "handheld/time.h"

namespace handheld {

// Serial: one handheld thread runs at a time, as on the device's single
// processor; the handheld's threads run on the host thread that drives it, so
// while any of them has started and not ended, the handheld is driven and
// destroyed on that host thread only. Concurrent: every ready thread runs at
// once on the host, each a host thread of its own, for stress tests of the
// product's locking.
enum class Execution { kSerial, kConcurrent };

// Virtual: work takes no handheld time and the clock jumps to the next
// deadline when no thread is ready. Real time: the clock follows the host's.
enum class ClockMode { kVirtual, kRealTime };

struct Options {
    Execution execution = Execution::kSerial;
    ClockMode clock = ClockMode::kVirtual;
    // Keep every platform call in the call log. Without it (and with no call
    // listener) nothing is recorded and no call's arguments are formatted.
    bool record_calls = true;
    DisplayProfile display = DisplayProfile::kQvga;
    // The host folder that is the root "\" of the device's file system;
    // created when missing. Empty: a fresh temporary folder that the handheld
    // creates and removes again when it is destroyed.
    std::filesystem::path file_root = {};
    // Serial execution on host threads instead of fibers: each handheld
    // thread a host thread of its own (named after it), waiting while it may
    // not run, so that a native debugger sees every handheld thread's stack,
    // a thread stopped at a pause point among them. The same order of
    // events as with fibers; only slower.
    bool host_threads = false;
};

// A message box as the program asked for it.
struct MessageBoxRecord {
    Micros time = 0;
    std::u16string caption;
    std::u16string text;
    std::uint32_t type = 0;  // MB_ flags: buttons and icon
    int answer = 0;          // the button id that closed it
    bool automatic = false;  // the handheld answered it after the reading time, nothing having answered first
};

// The foreground window as a person sees it: its title and class, and when
// it is a dialog, the resource id of the template it was made from.
struct ForegroundView {
    bool present = false;
    std::u16string title;
    std::u16string class_name;
    int dialog = 0;          // 0: not a dialog made from a numbered template
    bool is_dialog = false;  // a dialog or a message box, from a template or not
    // A message box waiting for its answer is drawn in front of every
    // window, a window that opened after it and is the foreground one
    // included; while one is, this is its caption.
    bool message_box_in_front = false;
    std::u16string message_box_caption;
};

// The thread of a program's top-level window as its input sees it, read
// between steps of the handheld: whether everything given to the thread has
// been handled, and which timers the window holds.
struct WindowThreadView {
    bool present = false;  // a top-level window of the class exists
    // Its thread waits for its next message (GetMessage, a dialog's or a
    // message box's own loop) and none is there for it: no posted, sent or
    // input message, no window of its to paint, no timer of its due. False
    // while the thread runs, is ready, or waits for anything else (a sleep, a
    // device's answer, a critical section).
    bool waiting_for_input = false;
    std::vector<std::uintptr_t> timers;  // the ids of the window's timers, oldest first
};

// The shell's state that programs change with aygshell.
struct ShellState {
    bool task_bar_visible = true;
    bool input_panel_button_visible = true;
    bool input_panel_up = false;
    int work_area_top = 0;     // program pixels
    int work_area_bottom = 0;  // program pixels, exclusive
};

constexpr int kNormalPriority = CE_THREAD_PRIORITY_NORMAL;

struct CallRecord {
    Micros time = 0;
    std::string thread;
    std::string function;
    std::string arguments;
    std::string result;
};

// Thrown on the driving thread when the handheld can never make progress
// again: no thread ready, no deadline, and the awaited condition unmet.
class DeadlockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A path of the device's file system as the device's own file calls resolve
// it (CreateFileW and the rest, platform/kernel/files.cpp): below the root,
// never leaving it, never through a symbolic link.
struct ResolvedPath {
    DWORD error = ERROR_SUCCESS;  // what the device's calls would fail with
    std::string refusal;          // why, in words, when `error` is set
    std::filesystem::path host;   // where the entry is or would be
    bool exists = false;
    bool is_directory = false;
    bool is_special = false;  // a FIFO, a device or a socket: the device never opens one
};

// One entry of the device's file system, the root's own folder left out.
struct DeviceFileEntry {
    enum class Kind { kFolder, kFile, kRefused };
    std::filesystem::path relative;  // below the root
    Kind kind = Kind::kFile;
    std::string refusal;  // for kRefused: what it is, which the device refuses
};

// Whether the handheld stands paused, and why. A pause point (a breakpoint
// held inside a thread's register access, a device request or a message
// box) stops the thread that reached it where it is; a pause from outside
// stops the handheld between its steps. Either way the clock stands still
// and no thread runs until Continue.
struct PauseState {
    bool paused = false;
    std::string reason;  // what held: "i2c 0x86 write", "time 5000", ...
    Micros time = 0;     // the handheld time it stopped at
    std::string thread;  // the thread stopped at a pause point (empty: none)
};

// What a handheld thread is about to do at a pause point of the platform,
// given to the pause watch (SetPauseWatch) on that thread.
struct PausePoint {
    enum class Kind { kDeviceIoControl, kMessageBox };
    Kind kind = Kind::kDeviceIoControl;
    std::uint32_t control_code = 0;  // kDeviceIoControl
    std::u16string caption;          // kMessageBox
    std::u16string text;
};

class Kernel;

class Handheld {
public:
    explicit Handheld(Options options = {});
    ~Handheld();
    Handheld(const Handheld&) = delete;
    Handheld& operator=(const Handheld&) = delete;

    // ---- Clock and driving --------------------------------------------------
    Micros Now() const;
    // Lets `duration` of handheld time pass; returns once no thread is ready
    // at the new time.
    void RunFor(Micros duration);
    // The same, but in real time, once nothing is due before the end, it
    // returns as soon as the host's clock is within `lead` of the end, the
    // handheld's clock set to the end: no thread runs in between, and the
    // clock waits for the host's at the next deadline. Spares the host a
    // wake-up at the end of a stretch in which the handheld does nothing.
    void RunAhead(Micros duration, Micros lead);
    // Real time: from now on the clock runs at `rate` against the host's,
    // going on from the time it shows now (a denominator of 0 is taken as 1).
    // Held (numerator 0), it shows that time until the rate is set again;
    // RunFor and RunAhead then let their time pass at once, as the virtual
    // clock does, and the clock stands at the end they reached. Called on
    // the driving thread between runs. In virtual time the rate is kept but
    // changes nothing.
    void SetClockRate(ClockRate rate);
    ClockRate clock_rate() const;
    // Runs every ready thread until all are blocked, without moving the clock.
    void RunUntilIdle();
    // The clock from now on in `mode`, going on from the time now (see
    // ClockMode); only between drives.
    void SetClockMode(ClockMode mode);
    // Drives the handheld until `done` holds (checked whenever it is idle) or
    // `limit` of handheld time has passed; returns whether `done` held.
    bool RunUntil(const std::function<bool()>& done, Micros limit = kForever);
    // When the earliest timed wait or hardware event is due (kForever: none).
    // Between runs no thread is ready, so until then nothing of the handheld
    // runs unless the host acts on it.
    Micros NextDeadline() const;
    // Runs `body` on a new handheld thread and drives the handheld until the
    // thread ends. Throws DeadlockError when it can never end; rethrows an
    // exception that escaped `body`.
    void Run(std::function<void()> body, int priority = kNormalPriority,
             std::string name = "test");

    // ---- Pausing -------------------------------------------------------------
    // Serial execution only (in concurrent execution a pause point never
    // stops). Called on a handheld thread: stops it here, where it is; the
    // driving thread's run returns at once, the clock where it is. Called
    // from outside: the handheld stops between its steps, the next run
    // returning at once. A pause already held stays as it is.
    void Pause(const std::string& reason);
    PauseState Paused() const;
    // Goes on from a pause: the thread stopped at a pause point is given the
    // processor again first, as if it had never stopped. Nothing when not
    // paused.
    void Continue();
    // Told on the handheld thread at each of the platform's pause points
    // (before a device's control request is passed to the driver, and once a
    // message box is recorded, before it is shown); it may Pause(). Empty:
    // nobody is told, and a pause point costs one predictable branch.
    void SetPauseWatch(std::function<void(const PausePoint&)> watch);

    // ---- Threads started by the platform itself ------------------------------
    std::uint32_t StartThread(std::string name, int priority, std::function<void()> body);
    bool ThreadFinished(std::uint32_t id) const;
    std::size_t LiveThreads() const;
    // One line per thread that has not ended: name, priority, state, wait.
    std::string DescribeThreads() const;

    // ---- Hardware events ----------------------------------------------------
    using EventId = SlotBus::EventId;
    EventId ScheduleAt(Micros when, std::function<void()> action);
    void CancelScheduled(EventId id);

    // ---- Card slot ----------------------------------------------------------
    void InsertCard(SlotDevice& device);
    void RemoveCard();
    bool CardPresent() const;
    // Maps `size` bytes of card memory from `card_offset` at a host address in
    // a reserved region that faults on direct access; reach it with
    // READ_REGISTER_USHORT / WRITE_REGISTER_USHORT only.
    // At most kCardWindowSlots windows are mapped at a time (null beyond);
    // an unmapped window gives its slot back.
    volatile USHORT* MapCardWindow(std::uint32_t card_offset, std::uint32_t size);
    void UnmapCardWindow(volatile USHORT* base);
    static constexpr std::size_t kCardWindowSlots = 64;
    // Called from the driving thread whenever the card moves its interrupt line.
    void SetInterruptHandler(std::function<void(bool asserted)> handler);

    // ---- Modules and programs -----------------------------------------------------
    // Makes LoadLibraryW find `name` ("CarvexDrv.dll") in this host library.
    void InstallModule(const std::string& name, const std::filesystem::path& host_library);
    // Makes CreateProcessW start this program at `path` ("\\Windows\\ZelvoView"):
    // a host library exporting WinMain, or a body of the test's own.
    void InstallProgram(const std::string& path, const std::filesystem::path& host_library);
    void InstallProgram(const std::string& path, std::function<int(HINSTANCE)> body);
    // dlopen and dlclose for a body that loads its program's host library
    // itself: the library's image is then memory the handheld handed out
    // (see HandedOut) while it is open. Null, with dlerror's reason, when it
    // cannot be loaded.
    void* OpenProgramLibrary(const std::filesystem::path& host_library);
    void CloseProgramLibrary(void* library);
    void UninstallProgram(const std::string& path);
    // Takes one export out of a built-in module ("pcmcia.dll", "CardGetStatus").
    void OmitExport(const std::string& module, const std::string& name);
    std::size_t LoadedModules() const;

    // Makes the device manager load `module` for an inserted card and name
    // its device `prefix` + "1:".
    void InstallCardDriver(const std::string& module, const std::string& prefix);
    bool DevicePresent(const std::string& name);
    // The "Sckt" value the device manager writes into the active key (by
    // default the socket and function of the card: two bytes).
    void SetActiveKeySocketValue(const std::vector<BYTE>& value);
    // Clients registered with Card Services.
    std::size_t CardServicesClients();

    // ---- Registry (under HKEY_LOCAL_MACHINE) -----------------------------------------
    void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                          const std::vector<BYTE>& data);

    // ---- Failure injection ----------------------------------------------------
    // Makes the next `times` calls of `function` (every call when negative)
    // fail with `error`, in whatever way that function reports failure,
    // once `skip` more calls of it have passed.
    void FailCall(const std::string& function, DWORD error, int times = -1, int skip = 0);
    // How many times each function that can be made to fail has been called
    // since the start or ResetCalls, by name.
    std::map<std::string, std::uint64_t, std::less<>> FailableCalls();
    void ResetFailableCalls();
    // Told of each injected failure as it is taken, on the calling thread:
    // the function, the error and which call of it (1: the first counted).
    // An empty function: nobody is told.
    void OnFailureTaken(std::function<void(std::string_view function, DWORD error, std::uint64_t call)> taken);
    // Makes WriteFile fail with `error` once `bytes` more bytes have been
    // written on the handheld (a disk that fills up part-way): the call that
    // crosses the limit writes what still fits and fails.
    void FailWritesAfter(std::uint64_t bytes, DWORD error = ERROR_DISK_FULL);
    // Clears both the failing calls and the write limit.
    void ClearFailures();
    // Every function FailCall can make fail, by name, in byte order.
    static std::vector<std::string> FailableFunctionNames();
    // The failures set and not used up: function, error, failures to come
    // (negative: every call) and calls to pass before the first.
    struct FailureSet {
        std::string function;
        DWORD error = 0;
        int remaining = -1;
        int skip = 0;
    };
    std::vector<FailureSet> FailuresSet();

    // ---- Files ----------------------------------------------------------------
    // The host folder that is the root "\" of the device's file system.
    std::filesystem::path FileRoot();
    // Resolves a device path (UTF-8, "\Windows\x" or "Windows/x") by the
    // device's own rule; `error` says why it is refused.
    ResolvedPath ResolveFile(const std::string& device_path);
    // Every entry below the root, folders before what they hold, in byte
    // order of the names; a symbolic link, FIFO, device or socket is a
    // kRefused entry (the device opens none of them) and a link is never
    // followed.
    std::vector<DeviceFileEntry> FileTree();

    // ---- Call log -------------------------------------------------------------
    // Calls are recorded while the log is kept (Options::record_calls,
    // SetCallRecording) or a listener is set; the listener sees each call as
    // it is made whether the log is kept or not.
    std::vector<CallRecord> CallLog() const;
    void ClearCallLog();
    void SetCallRecording(bool keep);
    void SetCallListener(std::function<void(const CallRecord&)> listener);
    bool RecordingCalls() const;
    // Whether `address` is in memory the handheld gave its programs: its
    // local heap's region, the register windows' region, display memory, a
    // running handheld thread's stack, or the image of a library it loaded,
    // of the host program or of the platform. Lets a call's listener tell
    // the pointers among its arguments from record bytes that look like
    // one, by the handheld's own bookkeeping; it walks the host's loaded
    // images, so it is for tracing, not for every call.
    bool HandedOut(std::uint64_t address) const;

    // ---- Screen, pen and keyboard ------------------------------------------------
    // Display memory at its physical size (480 x 640 on the vga profile).
    DisplayMemory Display();
    // A count that moves whenever the handheld may have written display
    // memory: a thread's turn, a hardware event, the platform's drawing.
    // While it stands still, display memory does too, unless the host writes
    // it through Display()'s pointer.
    std::uint64_t DisplayActivity() const;
    std::uint16_t PixelAt(int x, int y);  // physical pixel, 0 outside the screen
    // The pen at physical screen pixels; delivered to the window under it as
    // WM_LBUTTONDOWN / WM_LBUTTONUP at the handheld's current time. On the vga
    // profile the position is halved for the 240 x 320 programs.
    void PenDown(int x, int y);
    void PenUp(int x, int y);
    void Tap(int x, int y);  // down and up at the same place
    // Typed text reaches the window that has the keyboard focus as WM_CHAR,
    // one per UTF-16 code unit.
    void TypeText(const std::u16string& text);
    // A key press and release: a registered hot key turns into WM_HOTKEY for
    // its window, any other key into WM_KEYDOWN / WM_KEYUP for the focus.
    void PressKey(std::uint32_t virtual_key, std::uint32_t modifiers = 0);

    // ---- Message boxes ---------------------------------------------------------
    // Every message box is recorded. With 0 boxes are shown and wait for a
    // tap on one of their buttons (or a key). With an answer (IDOK,
    // IDCANCEL, ...) a box is shown for `reading_milliseconds` of handheld
    // time, as long as a reading user takes, and then answers that itself
    // unless a tap or a key answered it first; with no reading time it is not
    // shown and returns the answer at once.
    void AnswerMessageBoxes(int answer, std::uint32_t reading_milliseconds = 0);
    std::vector<MessageBoxRecord> MessageBoxes() const;

    // ---- Resources -----------------------------------------------------------------
    // Gives the module `instance` the resources of a compiled .res file. A
    // damaged file is refused whole (false, with the reason in `error`) and
    // leaves the module's resources as they were.
    bool AttachResources(HINSTANCE instance, const std::vector<std::uint8_t>& file,
                         std::string* error = nullptr);
    bool AttachResourceFile(HINSTANCE instance, const std::string& host_path,
                            std::string* error = nullptr);
    // Modules with resources attached (a process's are detached when it ends).
    std::size_t AttachedResourceModules();

    // ---- Windows ---------------------------------------------------------------------
    ShellState Shell();
    std::size_t LiveWindows();
    // Read from outside the handheld without a platform call, so that looking
    // changes nothing the product could notice (no call log entry, no thread).
    ForegroundView Foreground();
    // The first top-level window of the class (its name, as registered; case
    // does not matter) and its thread; read the same way.
    WindowThreadView WindowThread(const std::u16string& class_name);
    // The text of the foreground window's child with this control id; false
    // when it has none.
    bool ControlText(int id, std::u16string* text);
    // Line `line` (from 0) of the foreground window's list box `id`; false
    // when there is no such list box or line.
    bool ListLine(int id, int line, std::u16string* text);
    std::size_t LiveGdiObjects();  // bitmaps, brushes, pens, fonts and DCs not freed

    // ---- Accounting -----------------------------------------------------------
    std::size_t LiveKernelObjects() const;
    // One line per live kernel object, its label ("event #12", "critical
    // section #3", "thread 'name'", "process \\Windows\\x", "file \\x"),
    // sorted: which objects a count that grew holds.
    std::string DescribeKernelObjects() const;
    std::size_t LiveLocalAllocations() const;
    // Critical sections some thread holds now.
    std::size_t HeldCriticalSections() const;
    std::size_t OpenHandles() const;
    // Register windows mapped now; each holds one of a fixed number of slots.
    std::size_t MappedCardWindows() const;

    Kernel& kernel() { return *kernel_; }

private:
    std::unique_ptr<Kernel> kernel_;
};

}  // namespace handheld

#endif
