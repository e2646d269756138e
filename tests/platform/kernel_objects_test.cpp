// Events, critical sections, threads, last error, the local heap, failure
// injection and the call log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;
using ::testing::ElementsAre;

// Each test builds its own Handheld, runs Windows CE calls on its threads and compares results,
// order and time with exact values. Work given to Run has finished when Run returns, so locals
// captured by reference carry results back to the test body. Threads from StartThread are driven
// by a later Run, RunUntilIdle or RunFor, and what they capture must live until then. Tick counts
// can be exact because the handheld's clock starts at zero and moves with sleeps and timeouts, not
// with the host's time.
struct EventCase {
    const char* name;
    BOOL manual_reset;
    DWORD function;
    int waiters_woken;        // of `waiters`
    bool signalled_after;     // seen by a later zero-time wait
    // Two by default, so that waking one waiter and waking all of them give different counts.
    int waiters = 2;
    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }
};

class EventModifyTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventModifyTest, WakesWaitersAndLeavesTheStateAsTheEventKindSays) {
    const EventCase& c = GetParam();
    Handheld hh;
    HANDLE event = nullptr;
    int woken = 0;
    hh.Run([&] { event = CreateEventW(nullptr, c.manual_reset, FALSE, nullptr); });
    for (int i = 0; i < c.waiters; ++i) {
        hh.StartThread("waiter", 251, [&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    }
    // Both waiters must be blocked before the event changes: a pulse releases only threads already
    // waiting, so the pulse rows would otherwise count none.
    hh.RunUntilIdle();
    DWORD later = 0;
    hh.Run([&] {
        EXPECT_TRUE(EventModify(event, c.function));
        Sleep(1);  // let the woken run
        // Asked after the waiters had their turn. In AutoSet one waiter has used up the set, so
        // this times out; in ManualSet the event stays signalled and this succeeds.
        later = WaitForSingleObject(event, 0);
    });
    EXPECT_EQ(woken, c.waiters_woken);
    EXPECT_EQ(later == WAIT_OBJECT_0, c.signalled_after);
}

// After the name, a row gives manual reset, the function, the waiters woken and the state left.
// ManualPulse, for example, wakes both waiters yet leaves nothing for the later wait.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventModifyTest,
    ::testing::Values(EventCase{"AutoSet", FALSE, EVENT_SET, 1, false},
                      // The one waiter takes the set: nothing is left for a later wait.
                      EventCase{"AutoSetWithOneWaiter", FALSE, EVENT_SET, 1, false, 1},
                      EventCase{"ManualSet", TRUE, EVENT_SET, 2, true},
                      EventCase{"AutoPulse", FALSE, EVENT_PULSE, 1, false},
                      EventCase{"ManualPulse", TRUE, EVENT_PULSE, 2, false},
                      EventCase{"AutoReset", FALSE, EVENT_RESET, 0, false},
                      EventCase{"ManualReset", TRUE, EVENT_RESET, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Events, AnAutoResetEventSetWithNoWaiterSatisfiesExactlyOneLaterWait) {
    Handheld hh;
    hh.Run([&] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        SetEvent(event);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
        // The two zero-time waits cost no time, so the clock shows just the 30 ms of the wait that
        // timed out.
        EXPECT_EQ(GetTickCount(), 30u);
        EXPECT_TRUE(CloseHandle(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(event));
    });
    // The one handle was closed, so the event must be gone, and the refused second close must not
    // upset the count.
    EXPECT_EQ(hh.LiveKernelObjects(), 0u);
}

// The owner enters twice at 0 ms. Its first leave at 10 ms only lowers the depth, so nobody else
// gets in; its second at 20 ms hands the section over by priority, and by arrival among equals.
TEST(CriticalSections, AreRecursiveAndHandedToTheWaiterOfHighestPriority) {
    Handheld hh;
    CRITICAL_SECTION section;
    std::vector<std::string> order;
    hh.Run([&] { InitializeCriticalSection(&section); });
    // On Windows CE a lower number is a higher priority, so 200 goes before 250 and 251.
    hh.StartThread("owner", 250, [&] {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);
        Sleep(10);  // the others queue up meanwhile
        LeaveCriticalSection(&section);
        order.push_back("owner still holds");
        Sleep(10);
        LeaveCriticalSection(&section);
    });
    // Lets the owner take the section and fall asleep before the others exist; otherwise "high"
    // could enter first.
    hh.RunUntilIdle();
    // "first low" queues before "high", so arrival order and priority order differ and the result
    // shows which one decides.
    for (auto [name, priority] : {std::pair{"first low", 251}, std::pair{"high", 200},
                                  std::pair{"second low", 251}}) {
        // The thread runs after this loop turn is over, so it keeps its own copy of the name; a
        // reference to the loop variable would dangle.
        hh.StartThread(name, priority, [&, name = std::string(name)] {
            EnterCriticalSection(&section);
            // Noted while still holding the section, so the list is the order of the handovers.
            order.push_back(name);
            LeaveCriticalSection(&section);
        });
    }
    hh.RunFor(Milliseconds(100));
    EXPECT_THAT(order, ElementsAre("owner still holds", "high", "first low", "second low"));
    hh.Run([&] { DeleteCriticalSection(&section); });
}

TEST(Threads, CreateThreadRunsTheRoutineAndItsHandleSignalsWithTheExitCode) {
    Handheld hh;
    hh.Run([] {
        struct Start {
            static DWORD WINAPI Routine(LPVOID parameter) {
                Sleep(5);
                return *static_cast<DWORD*>(parameter) + 1;
            }
        };
        // Lives on the creator's stack and is read by the new thread through a pointer. The
        // infinite wait below keeps it in scope until the routine has ended.
        DWORD value = 41;
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, Start::Routine, &value, 0, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(CeGetThreadPriority(thread), 251);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        // The routine sleeps 5 ms before it returns, and no time has passed yet.
        EXPECT_EQ(code, STILL_ACTIVE);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(GetTickCount(), 5u);
        // The handle still gives the exit code after the thread has ended, until it is closed: 41
        // + 1 = 42.
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 42u);
        EXPECT_TRUE(CloseHandle(thread));
    });
}

TEST(Threads, RaisingAThreadAboveItsCreatorRunsItBeforeTheCallReturns) {
    Handheld hh;
    std::vector<std::string> order;
    // Static because a thread routine must be a plain function pointer: a lambda with captures
    // would not convert, but one without can still name a static.
    static std::vector<std::string>* journal;
    journal = &order;
    hh.Run([] {
        // Created suspended, so it cannot run before its priority is set.
        HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
            journal->push_back("new thread");
            return 0;
        }, nullptr, CREATE_SUSPENDED, nullptr);
        EXPECT_TRUE(CeSetThreadPriority(thread, 105));
        // Windows CE priorities run from 0 to 255, so 256 is refused and 105 stays in force.
        EXPECT_FALSE(CeSetThreadPriority(thread, 256));
        // The thread becomes ready here, above its creator, and runs to its end before this call
        // returns.
        ResumeThread(thread);
        journal->push_back("creator");
        CloseHandle(thread);
    });
    EXPECT_THAT(order, ElementsAre("new thread", "creator"));
}

TEST(LastError, IsKeptPerThread) {
    Handheld hh;
    HANDLE event = nullptr;
    hh.Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    // Starts as neither 5 nor 87, so a thread that never got to its read would show.
    DWORD seen_by_other = 1;
    hh.StartThread("other", 251, [&] {
        SetLastError(5);
        WaitForSingleObject(event, INFINITE);
        seen_by_other = GetLastError();
    });
    hh.Run([&] {
        SetLastError(87);
        SetEvent(event);
        // Gives the other thread time to wake and read its own error before this one is checked.
        // The auto-reset event keeps the set if that thread was not yet waiting.
        Sleep(1);
        EXPECT_EQ(GetLastError(), 87u);
    });
    EXPECT_EQ(seen_by_other, 5u);
}

TEST(LocalHeap, ZeroInitialisesCountsAndRefusesForeignPointers) {
    Handheld hh;
    hh.Run([&] {
        auto* bytes = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 64));
        ASSERT_NE(bytes, nullptr);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;
        EXPECT_EQ(hh.LiveLocalAllocations(), 1u);
        int local = 0;
        // LocalFree returns null on success and the pointer it was given on failure; a stack
        // address is no heap block.
        EXPECT_EQ(LocalFree(&local), &local);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(LocalFree(bytes), nullptr);
        EXPECT_EQ(hh.LiveLocalAllocations(), 0u);
    });
}

TEST(FailureInjection, FailsTheNamedCallTheGivenNumberOfTimes) {
    Handheld hh;
    hh.FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY, 2);
    hh.Run([&] {
        EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
        // The two injected failures are used up, so the third call reaches the heap.
        void* third = LocalAlloc(LPTR, 8);
        EXPECT_NE(third, nullptr);
        LocalFree(third);
    });
}

// From the Kth call on: the calls before it pass, and the one that fails is
// told with its number, so that a trace can name where a fault took effect.
TEST(FailureInjection, SkipsCallsCountsEveryCallAndTellsWhichOneFailed) {
    Handheld hh;
    std::vector<std::string> taken;
    hh.OnFailureTaken([&](std::string_view function, DWORD error, std::uint64_t call) {
        taken.push_back(std::string(function) + " " + std::to_string(error) + " #" + std::to_string(call));
    });
    // One failure after two calls let through: calls 1 and 2 succeed, 3 fails and 4 succeeds.
    hh.FailCall("LocalAlloc", ERROR_OUTOFMEMORY, 1, 2);
    std::vector<bool> got;
    hh.Run([&] {
        for (int i = 0; i < 4; ++i) {
            void* memory = LocalAlloc(LPTR, 8);
            got.push_back(memory != nullptr);
            if (memory != nullptr) LocalFree(memory);
        }
    });
    EXPECT_THAT(got, ElementsAre(true, true, false, true));
    EXPECT_THAT(taken, ElementsAre("LocalAlloc 14 #3"));
    auto calls = hh.FailableCalls();
    ASSERT_EQ(calls.count("LocalAlloc"), 1u);
    // The failed call is counted too, so four attempts give 4.
    EXPECT_EQ(calls["LocalAlloc"], 4u);
    hh.ResetFailableCalls();
    EXPECT_TRUE(hh.FailableCalls().empty());
}

TEST(CallLog, RecordsEachCallWithItsThreadArgumentsResultAndTime) {
    Handheld hh;
    hh.Run([&] {
        Sleep(20);
        void* memory = LocalAlloc(LMEM_ZEROINIT, 12);
        LocalFree(memory);
    }, 251, "caller");
    std::vector<std::string> lines;
    for (const auto& call : hh.CallLog()) {
        // The time is in microseconds and is taken when the call begins: Sleep(20) stands at 0,
        // and what follows it at 20000.
        lines.push_back(std::to_string(call.time) + " " + call.thread + " " + call.function + "(" +
                        call.arguments + ") " + call.result);
    }
    EXPECT_THAT(lines, ElementsAre("0 caller Sleep(20) ", "20000 caller LocalAlloc(0x40, 12) memory",
                                   "20000 caller LocalFree(memory) null"));
}

// Leaves out time and thread. A call without a result still ends in a space, as in "Sleep(2) ".
std::vector<std::string> CallText(const std::vector<handheld::CallRecord>& calls) {
    std::vector<std::string> lines;
    for (const auto& call : calls) lines.push_back(call.function + "(" + call.arguments + ") " + call.result);
    return lines;
}

// Calls are recorded only while something asks: the log of a handheld that
// keeps one, or a listener while it is set.
TEST(CallLog, IsKeptOnlyWhileAskedForAndAListenerHearsCallsWithoutIt) {
    handheld::Options options;
    options.record_calls = false;
    Handheld hh(options);
    EXPECT_FALSE(hh.RecordingCalls());
    std::vector<handheld::CallRecord> heard;
    // Each phase sleeps a different time, so the recorded argument tells which phase a call came
    // from.
    auto sleep = [&hh](DWORD milliseconds) { hh.Run([milliseconds] { Sleep(milliseconds); }); };
    sleep(1);
    hh.SetCallListener([&heard](const handheld::CallRecord& call) { heard.push_back(call); });
    EXPECT_TRUE(hh.RecordingCalls());
    sleep(2);
    hh.SetCallListener(nullptr);
    EXPECT_FALSE(hh.RecordingCalls());
    sleep(3);
    EXPECT_TRUE(hh.CallLog().empty());
    EXPECT_THAT(CallText(heard), ElementsAre("Sleep(2) "));

    hh.SetCallRecording(true);
    EXPECT_TRUE(hh.RecordingCalls());
    sleep(4);
    // Turning recording off keeps what was already logged: Sleep(4) stays and Sleep(5) is not
    // added.
    hh.SetCallRecording(false);
    sleep(5);
    EXPECT_THAT(CallText(hh.CallLog()), ElementsAre("Sleep(4) "));
}

TEST(CallLog, AKeptLogAndAListenerBothSeeEveryCall) {
    Handheld hh;  // keeps its log, as tests' handhelds do
    std::vector<handheld::CallRecord> heard;
    hh.SetCallListener([&heard](const handheld::CallRecord& call) { heard.push_back(call); });
    hh.Run([] { Sleep(7); });
    // The log still asks for calls after the listener has gone, so recording goes on and Sleep(8)
    // reaches only the log.
    hh.SetCallListener(nullptr);
    EXPECT_TRUE(hh.RecordingCalls());
    hh.Run([] { Sleep(8); });
    EXPECT_THAT(CallText(heard), ElementsAre("Sleep(7) "));
    EXPECT_THAT(CallText(hh.CallLog()), ElementsAre("Sleep(7) ", "Sleep(8) "));
}

}  // namespace

namespace {

// What a grown count holds, by name: each live object once, gone when its
// last handle is closed or it is deleted.
TEST(KernelObjects, TheDescriptionNamesEachLiveObjectUntilItEnds) {
    handheld::Handheld hh;
    // A baseline, so that the test does not depend on a new handheld having no objects.
    const std::string before = hh.DescribeKernelObjects();
    auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::size_t start = 0;
        // Takes only text closed by a newline: "a\nb\n" gives two lines, and a tail without one
        // would be dropped.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(text.substr(start, end - start));
        }
        return result;
    };
    EXPECT_EQ(lines(before).size(), hh.LiveKernelObjects()) << before;
    HANDLE event = nullptr;
    CRITICAL_SECTION section;
    hh.Run([&] {
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&section);
    });
    const std::vector<std::string> during = lines(hh.DescribeKernelObjects());
    EXPECT_EQ(during.size(), lines(before).size() + 2);
    auto count_starting = [](const std::vector<std::string>& all, const std::string& start) {
        std::size_t count = 0;
        // Searching backwards from position 0 can match only at the start, so this adds 1 for each
        // line with that prefix.
        for (const std::string& line : all) count += line.rfind(start, 0) == 0;
        return count;
    };
    EXPECT_EQ(count_starting(during, "event #"), count_starting(lines(before), "event #") + 1);
    EXPECT_EQ(count_starting(during, "critical section #"), count_starting(lines(before), "critical section #") + 1);
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
    hh.Run([&] {
        CloseHandle(event);
        DeleteCriticalSection(&section);
    });
    // Compares the whole text, so the objects that remain must keep their descriptions unchanged,
    // not just their number.
    EXPECT_EQ(hh.DescribeKernelObjects(), before);
}

}  // namespace
