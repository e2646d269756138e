// Soak: the card taken out and put back many times in virtual time, with the
// real viewer started at every insertion and showing TV between. After the
// last cycle the handheld holds exactly what it held after the first, and the
// host process's heap has not grown with the cycles but by the run's journal,
// which keeps each command by design (four entries a cycle).
//
// TVT_SOAK_CYCLES sets the number of cycles (10 when unset; CI runs 1000, and
// 200 under AddressSanitizer with leak detection).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <string>

#include "tests/emulator/scenario_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TVT_SOAK_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVT_SOAK_SANITIZER 1
#endif
#ifdef TVT_SOAK_SANITIZER
// A sanitizer's allocator takes the heap from malloc's (whose counts then
// stay at 0); its runtime keeps its own count of live heap bytes. GCC ships
// the runtime but not its interface headers, so the one function is
// declared here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the host's allocator has handed out and not had back.
std::size_t HeapInUse() {
#ifdef TVT_SOAK_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int Cycles() {
    const char* text = std::getenv("TVT_SOAK_CYCLES");
    int cycles = text != nullptr ? std::atoi(text) : 10;
    return cycles > 1 ? cycles : 2;
}

struct Holdings {
    std::size_t threads, objects, handles, allocations, windows, gdi, slots, clients, modules, resources;
    bool operator==(const Holdings&) const = default;
};

Holdings Count(handheld::Handheld& hh) {
    return {hh.LiveThreads(), hh.LiveKernelObjects(), hh.OpenHandles(),       hh.LiveLocalAllocations(),
            hh.LiveWindows(), hh.LiveGdiObjects(),    hh.MappedCardWindows(), hh.CardServicesClients(),
            hh.LoadedModules(), hh.AttachedResourceModules()};
}

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << "threads " << h.threads << ", kernel objects " << h.objects << ", handles " << h.handles
               << ", local allocations " << h.allocations << ", windows " << h.windows << ", drawing objects "
               << h.gdi << ", window slots " << h.slots << ", card clients " << h.clients << ", modules "
               << h.modules << ", attached resources " << h.resources;
}

std::size_t CountLines(const std::string& text, const std::string& start) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(start) != std::string::npos;
    return count;
}

// A viewer start asks for control code 0 first; removal leaves no device,
// and reinsertion brings the viewer back with its picture.
constexpr const char* kCycle = "remove\nwait 500\ninsert\nwait 2500\n";

TEST(Soak, EveryInsertionStartsTheViewerAndTheCyclesLeaveNothingBehind) {
    const int cycles = Cycles();
    emulator::SessionOptions options;
    options.state = FreshFolder("state");
    options.driver_library = CARVEX_DRIVER_PATH;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    emulator::Session session(options);
    handheld::Handheld& hh = session.handheld();
    const std::filesystem::path trace = options.state.parent_path() / "ioctl.txt";

    emulator::ScriptParse start = emulator::ParseScript("trace " + trace.string() + " ioctl\ninsert\nwait 2500\n");
    emulator::ScriptParse cycle = emulator::ParseScript(kCycle);
    ASSERT_TRUE(start.ok() && cycle.ok());
    Holdings after_first{};
    std::size_t heap_after_first = 0;
    std::size_t journal_heap_after_first = 0;
    std::size_t entries_after_first = 0;
    {
        emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
        auto play = [&](const emulator::ScriptParse& script, int number) {
            for (const emulator::Command& command : script.commands) {
                std::string error;
                ASSERT_TRUE(runner.Run(command, &error)) << "cycle " << number << ", line " << command.line << ": "
                                                         << error;
            }
        };
        play(start, 0);
        ASSERT_TRUE(hh.DevicePresent("TVT1:"));
        ASSERT_GT(hh.LiveWindows(), 0u) << "the viewer did not start";
        for (int number = 1; number <= cycles && !::testing::Test::HasFatalFailure(); ++number) {
            play(cycle, number);
            if (number == 1) {
                after_first = Count(hh);
                heap_after_first = HeapInUse();
                journal_heap_after_first = session.journal().EntryHeapBytes();
                entries_after_first = session.journal().entries().size();
            }
        }
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_GT(hh.LiveWindows(), 0u) << "the viewer is not up after the last insertion";
        EXPECT_EQ(hh.MessageBoxes().size(), 0u) << "a message box was shown";
        // The session keeps no call log (the trace's listener sees each call
        // and keeps nothing), so the heap below is the session's as the
        // emulator runs it.
        EXPECT_TRUE(hh.CallLog().empty()) << hh.CallLog().size() << " calls kept";
        const Holdings at_end = Count(hh);
        EXPECT_EQ(at_end, after_first) << "after cycle 1: " << after_first << "\nat the end:    " << at_end;
        // The journal holds each command and wait of the cycles, and
        // nothing for the handheld's own work between them.
        const emulator::Journal& journal = session.journal();
        EXPECT_EQ(journal.entries().size() - entries_after_first, 4u * static_cast<std::size_t>(cycles - 1));
        // A viewer start that kept its parsed resources cost about half a
        // megabyte; the budget is a small fraction of one such copy. The
        // journal's own growth is counted out.
        const std::size_t heap_at_end = HeapInUse();
        const std::size_t journal_heap_at_end = journal.EntryHeapBytes();
        ASSERT_GE(heap_after_first, journal_heap_after_first) << "the heap's count misses the journal";
        ASSERT_GE(heap_at_end, journal_heap_at_end) << "the heap's count misses the journal";
        EXPECT_LT(heap_at_end - journal_heap_at_end, heap_after_first - journal_heap_after_first + 256 * 1024)
            << "heap after cycle 1: " << heap_after_first << " bytes (the journal " << journal_heap_after_first
            << "), at the end: " << heap_at_end << " (the journal " << journal_heap_at_end << ")";
        std::string error;
        ASSERT_TRUE(runner.Finish(&error)) << error;
    }
    EXPECT_EQ(CountLines(ReadBytes(trace), " ioctl 0 "), static_cast<std::size_t>(cycles) + 1);
}

}  // namespace
