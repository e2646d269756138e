// The scheduler and the clock: who runs when, and at what handheld time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/kernel.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What happened, in order, with the handheld time of each step.
struct Journal {
    // There is no lock here: the tests that keep a Journal use serial execution, where one
    // handheld thread runs at a time.
    std::vector<std::string> steps;
    void Note(const std::string& what) {
        steps.push_back(what + "@" + std::to_string(GetTickCount()));
    }
};

// A smaller number means a higher priority, so 100 runs before 150 and 200. StartThread only makes
// a thread ready; none runs before RunUntilIdle, which is why the order of the starts has no
// effect.
TEST(Scheduler, RunsTheReadyThreadOfHighestPriorityFirst) {
    Handheld hh;
    Journal journal;
    hh.StartThread("low", 200, [&] { journal.Note("low"); });
    hh.StartThread("high", 100, [&] { journal.Note("high"); });
    hh.StartThread("middle", 150, [&] { journal.Note("middle"); });
    hh.RunUntilIdle();
    EXPECT_THAT(journal.steps, ElementsAre("high@0", "middle@0", "low@0"));
}

TEST(Scheduler, BreaksTiesByTheOrderThreadsBecameReady) {
    Handheld hh;
    Journal journal;
    for (const char* name : {"a", "b", "c", "d"}) {
        // The name is captured by copy because the threads first run in RunUntilIdle, when the
        // loop variable is gone.
        hh.StartThread(name, 251, [&journal, name] {
            journal.Note(name);
            Sleep(0);  // no time slicing: each runs to its end after its turn
            journal.Note(std::string(name) + "'");
        });
    }
    hh.RunUntilIdle();
    // Sleep(0) puts the caller behind its equals, so all four first halves come before any second
    // half, and both rounds keep the order of the starts.
    EXPECT_THAT(journal.steps, ElementsAre("a@0", "b@0", "c@0", "d@0", "a'@0", "b'@0", "c'@0", "d'@0"));
}

TEST(Scheduler, SettingAnEventSwitchesAtOnceToAWaiterThatOutranksTheSetter) {
    Handheld hh;
    Journal journal;
    HANDLE event = nullptr;
    // The event is auto-reset and starts unset, so "high" blocks on it until "low" sets it.
    hh.Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    hh.StartThread("high", 105, [&] {
        WaitForSingleObject(event, INFINITE);
        journal.Note("high woke");
    });
    hh.StartThread("low", 251, [&] {
        journal.Note("low sets");
        // "high" has already run up to its wait, being the first in priority. Setting the event
        // readies it, and it runs to its end before this call returns to "low".
        SetEvent(event);
        journal.Note("low goes on");
    });
    hh.RunUntilIdle();
    EXPECT_THAT(journal.steps, ElementsAre("low sets@0", "high woke@0", "low goes on@0"));
}

TEST(Scheduler, AWaiterOfLowerPriorityRunsOnlyWhenTheSetterBlocks) {
    Handheld hh;
    Journal journal;
    HANDLE event = nullptr;
    hh.Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    hh.StartThread("low", 251, [&] {
        WaitForSingleObject(event, INFINITE);
        journal.Note("low woke");
    });
    // Both threads are ready at the start, so this one runs first and sets the event before "low"
    // reaches its wait. The event stays signalled until "low" gets the processor at the Sleep and
    // takes the signal, still at time 0.
    hh.StartThread("high", 105, [&] {
        SetEvent(event);
        journal.Note("high goes on");
        Sleep(10);
        journal.Note("high slept");
    });
    hh.RunFor(Milliseconds(100));
    EXPECT_THAT(journal.steps, ElementsAre("high goes on@0", "low woke@0", "high slept@10"));
}

TEST(Scheduler, ThePreemptedThreadResumesBeforeEqualsThatBecameReadyAfterIt) {
    Handheld hh;
    Journal journal;
    HANDLE event = nullptr;
    hh.Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    hh.StartThread("worker", 251, [&] {
        journal.Note("worker starts");
        SetEvent(event);  // the high thread preempts here and readies "late"
        journal.Note("worker resumes");
    });
    hh.StartThread("high", 100, [&] {
        WaitForSingleObject(event, INFINITE);
        // "late" has the worker's priority and becomes ready while the worker is preempted. If
        // preemption put the worker at the back of its queue, "late" would run before "worker
        // resumes".
        hh.StartThread("late", 251, [&] { journal.Note("late runs"); });
        journal.Note("high done");
    });
    hh.RunUntilIdle();
    EXPECT_THAT(journal.steps,
                ElementsAre("worker starts@0", "high done@0", "worker resumes@0", "late runs@0"));
}

TEST(Clock, JumpsToTheEarliestDeadlineOnlyWhenNoThreadIsReady) {
    Handheld hh;
    Journal journal;
    // The first deadlines are 500 and 700. Waking at 500, this thread sets a new one at 900, so
    // the clock stops at 700 for "b" before it comes back here.
    hh.StartThread("a", 251, [&] {
        Sleep(500);
        journal.Note("a");
        Sleep(400);
        journal.Note("a");
    });
    hh.StartThread("b", 251, [&] {
        Sleep(700);
        journal.Note("b");
    });
    hh.RunFor(Milliseconds(10000));
    EXPECT_THAT(journal.steps, ElementsAre("a@500", "b@700", "a@900"));
    // The last thread ends at 900, yet the clock still goes on to the full target.
    EXPECT_EQ(hh.Now(), Milliseconds(10000));
}

TEST(Clock, RunForStopsAtItsTargetAndWakesNothingEarly) {
    Handheld hh;
    bool woke = false;
    hh.StartThread("sleeper", 251, [&] {
        Sleep(1000);
        woke = true;
    });
    // The deadline is 1000, so this stops one millisecond short of it.
    hh.RunFor(Milliseconds(999));
    EXPECT_FALSE(woke);
    EXPECT_EQ(hh.Now(), Milliseconds(999));
    // A deadline that falls exactly on the target is still served within the same call.
    hh.RunFor(Milliseconds(1));
    EXPECT_TRUE(woke);
}

TEST(Clock, HardwareEventsRunAtTheirTimeInOrderWithTimedWaits) {
    Handheld hh;
    Journal journal;
    HANDLE event = nullptr;
    hh.Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    hh.StartThread("waiter", 251, [&] {
        // This wait runs out at 50, before the event is set at 80. The next one starts at 50 and
        // could last until 1050, but the signal ends it at 80.
        DWORD first = WaitForSingleObject(event, 50);
        journal.Note(first == WAIT_TIMEOUT ? "timeout" : "signalled");
        DWORD second = WaitForSingleObject(event, 1000);
        journal.Note(second == WAIT_OBJECT_0 ? "signalled" : "timeout");
    });
    hh.ScheduleAt(Milliseconds(80), [&] {
        journal.steps.push_back("interrupt@80");
        // As an interrupt handler does: from outside every thread.
        auto object = hh.kernel().Lookup(event);
        // The cast is unchecked; it holds because the handle came from CreateEventW. The null
        // first argument fits a caller that is no handheld thread.
        hh.kernel().SetEventState(nullptr, static_cast<handheld::EventObject&>(*object), EVENT_SET);
    });
    // Had the cancelled entry run, "never" would stand between the timeout at 50 and the interrupt
    // at 80.
    auto cancelled = hh.ScheduleAt(Milliseconds(60), [&] { journal.steps.push_back("never"); });
    hh.CancelScheduled(cancelled);
    hh.RunFor(Milliseconds(2000));
    EXPECT_THAT(journal.steps, ElementsAre("timeout@50", "interrupt@80", "signalled@80"));
}

TEST(Deadlock, IsReportedNamingTheBlockedThreadsAndWhatTheyWaitFor) {
    Handheld hh;
    HANDLE never = nullptr;
    // Nothing ever sets this event, and neither wait has a deadline. With no ready thread and no
    // time to jump to, Run can't finish its own thread and throws instead.
    hh.Run([&] { never = CreateEventW(nullptr, TRUE, FALSE, nullptr); });
    hh.StartThread("idle waiter", 120, [&] { WaitForSingleObject(never, INFINITE); });
    try {
        hh.Run([&] { WaitForSingleObject(never, INFINITE); }, 251, "stuck");
        // Reached only if Run returns normally; the expected path leaves through the catch below.
        FAIL() << "no deadlock reported";
    } catch (const handheld::DeadlockError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'stuck' (priority 251) blocked: waits for event #1 with no deadline"));
        EXPECT_THAT(error.what(), HasSubstr("'idle waiter' (priority 120) blocked: waits for event #1"));
    }
}

TEST(Deadlock, TwoThreadsHoldingEachOthersSectionAreReported) {
    Handheld hh;
    CRITICAL_SECTION first, second;
    hh.Run([&] {
        InitializeCriticalSection(&first);
        InitializeCriticalSection(&second);
    });
    hh.StartThread("one", 200, [&] {
        EnterCriticalSection(&first);
        // The sleeps force the cycle. At time 0 "one" takes first and "two" takes second; at 1
        // "one" blocks on second, and at 2 "two" blocks on first. Without them the first thread to
        // run would take both sections before the other began.
        Sleep(1);
        EnterCriticalSection(&second);
    });
    try {
        hh.Run([&] {
            EnterCriticalSection(&second);
            Sleep(2);
            EnterCriticalSection(&first);
        }, 200, "two");
        FAIL() << "no deadlock reported";
    } catch (const handheld::DeadlockError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'one' (priority 200) blocked: waits for critical section"));
        EXPECT_THAT(error.what(), HasSubstr("held by thread 'two'"));
        EXPECT_THAT(error.what(), HasSubstr("held by thread 'one'"));
    }
}

TEST(Lifetime, DestroyingTheHandheldEndsThreadsBlockedInEveryKindOfWait) {
    for (int round = 0; round < 20; ++round) {
        Handheld hh;
        CRITICAL_SECTION section;
        HANDLE event = nullptr;
        hh.Run([&] {
            InitializeCriticalSection(&section);
            event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        });
        hh.StartThread("holder", 251, [&] {
            EnterCriticalSection(&section);
            WaitForSingleObject(event, INFINITE);
        });
        hh.StartThread("contender", 251, [&] { EnterCriticalSection(&section); });
        hh.StartThread("sleeper", 251, [&] { Sleep(INFINITE); });
        hh.StartThread("timed", 251, [&] { Sleep(100000); });
        // One millisecond lets each thread reach its wait: the holder on the event while owning
        // the section, the contender on that section, one sleep without a deadline and one with a
        // far deadline. The count of four shows that none ended early, so the destructor has all
        // of them to end.
        hh.RunFor(Milliseconds(1));
        ASSERT_EQ(hh.LiveThreads(), 4u) << hh.DescribeThreads();
    }
}

TEST(ConcurrentExecution, ReadyThreadsRunAtOnceAndCriticalSectionsStillExclude) {
    // Concurrent execution gives each handheld thread a host thread, so the adders really overlap.
    // The counter is a plain long guarded by the section alone; a lapse in exclusion could lose
    // increments and leave it below 4 * 2000 = 8000.
    Handheld hh({handheld::Execution::kConcurrent});
    CRITICAL_SECTION section;
    long counter = 0;
    hh.Run([&] { InitializeCriticalSection(&section); });
    constexpr int kThreads = 4;
    constexpr int kIncrements = 2000;
    for (int t = 0; t < kThreads; ++t) {
        hh.StartThread("adder " + std::to_string(t), 251, [&] {
            for (int i = 0; i < kIncrements; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    }
    hh.RunUntilIdle();
    EXPECT_EQ(hh.LiveThreads(), 0u);
    EXPECT_EQ(counter, kThreads * kIncrements);
}

TEST(ConcurrentExecution, TheClockStillMovesOnlyWhenEveryThreadIsBlocked) {
    Handheld hh({handheld::Execution::kConcurrent});
    // Sized before the threads start, so each writes its own element with no lock and nothing
    // reallocates.
    std::vector<DWORD> times(3);
    for (int t = 0; t < 3; ++t) {
        hh.StartThread("sleeper", 251, [&times, t] {
            // The deadlines are 100, 200 and 300. If the clock moved on while a woken thread was
            // still running, that thread could read a later tick than its own deadline.
            Sleep(100 * (t + 1));
            times[t] = GetTickCount();
        });
    }
    hh.RunFor(Milliseconds(1000));
    EXPECT_THAT(times, ElementsAre(100, 200, 300));
}

// ---- Host thread storage ---------------------------------------------------
// What the host keeps per thread stays each handheld thread's own across
// every switch, in serial execution (fibers on one host thread) as in
// concurrent (host threads).

class ThreadStorage : public ::testing::TestWithParam<handheld::Execution> {};

TEST_P(ThreadStorage, ErrnoStaysEachThreadsOwn) {
    Handheld hh({GetParam()});
    std::vector<int> seen(2, 0);
    for (int t = 0; t < 2; ++t) {
        hh.StartThread("thread " + std::to_string(t), 251, [&seen, t] {
            // Thread 0 stores 100 and sleeps until 10; thread 1 then stores 101 and sleeps until
            // 20. In serial execution both share one host thread, so unless errno is swapped at
            // each switch thread 0 would wake to 101.
            errno = 100 + t;
            Sleep(10 * (t + 1));  // the other thread sets its own meanwhile
            seen[t] = errno;
        });
    }
    hh.RunFor(Milliseconds(100));
    EXPECT_THAT(seen, ElementsAre(100, 101));
}

TEST_P(ThreadStorage, AThreadHandlingAnExceptionRethrowsItsOwnAfterAnotherHandledOneMeanwhile) {
    Handheld hh({GetParam()});
    std::vector<std::string> rethrown(2);
    for (int t = 0; t < 2; ++t) {
        hh.StartThread("thread " + std::to_string(t), 251, [&rethrown, t] {
            try {
                throw std::runtime_error("thrown by thread " + std::to_string(t));
            } catch (...) {
                // Sleeping inside the handler leaves this exception the current one across the
                // switch. The bare throw below asks the C++ runtime for the current exception, so
                // with shared state thread 0, waking at 10, would rethrow the one thread 1 caught
                // after it.
                Sleep(10 * (t + 1));  // the other thread catches its own meanwhile
                try {
                    throw;
                } catch (const std::runtime_error& error) {
                    // The assignment copies the text, which would otherwise go away with the
                    // exception.
                    rethrown[t] = error.what();
                }
            }
        });
    }
    hh.RunFor(Milliseconds(100));
    EXPECT_THAT(rethrown, ElementsAre("thrown by thread 0", "thrown by thread 1"));
}

TEST_P(ThreadStorage, ExceptionsInFlightAreCountedForTheThreadThatThrewThem) {
    Handheld hh({GetParam()});
    // -1 marks a thread that never got as far as storing its count.
    int while_unwinding = -1;
    int other = -1;
    struct SleepsWhileUnwound {
        int* seen;
        // Runs while the exception leaves the try block, so one exception is in flight both before
        // and after the sleep.
        ~SleepsWhileUnwound() {
            Sleep(10);  // the other thread runs while this one unwinds
            *seen = std::uncaught_exceptions();
        }
    };
    hh.StartThread("unwinding", 251, [&] {
        try {
            SleepsWhileUnwound guard{&while_unwinding};
            throw std::runtime_error("unwinds");
        } catch (const std::runtime_error&) {
        }
    });
    // In serial execution this equal starts second and so first runs during the destructor's
    // sleep. It must count 0 although the other thread has an exception in flight.
    hh.StartThread("other", 251, [&] { other = std::uncaught_exceptions(); });
    hh.RunFor(Milliseconds(100));
    EXPECT_EQ(while_unwinding, 1);
    EXPECT_EQ(other, 0);
}

INSTANTIATE_TEST_SUITE_P(Executions, ThreadStorage,
                         ::testing::Values(handheld::Execution::kSerial, handheld::Execution::kConcurrent),
                         [](const ::testing::TestParamInfo<handheld::Execution>& info) {
                             // The text becomes part of the test's name, where googletest accepts
                             // only letters, digits and underscores.
                             return info.param == handheld::Execution::kSerial ? "Serial" : "Concurrent";
                         });

// ---- Stacks ------------------------------------------------------------------

TEST(Lifetime, DestroyingTheHandheldRunsTheDestructorsOnEveryBlockedThreadsStack) {
    // Declared outside the block because the destructors that count into it run while the Handheld
    // is being destroyed.
    int destroyed = 0;
    struct Counted {
        int* count;
        ~Counted() { ++*count; }
    };
    {
        Handheld hh;
        hh.StartThread("sleeper", 251, [&] {
            Counted held{&destroyed};
            Sleep(INFINITE);
        });
        hh.StartThread("nested", 200, [&] {
            Counted outer{&destroyed};
            // The inner call adds a second frame, so unwinding has to pass through the lambda and
            // then the thread's own body.
            [&] {
                Counted inner{&destroyed};
                Sleep(100000);
            }();
        });
        hh.RunFor(Milliseconds(1));
        hh.StartThread("late", 251, [&] { Counted never{&destroyed}; });  // ready, never run
        ASSERT_EQ(destroyed, 0);
    }
    // The three are held, outer and inner. "late" never ran, so its Counted was never constructed.
    EXPECT_EQ(destroyed, 3);
}

TEST(Stack, AThreadCanUseHalfAMebibyteOfItsStackAcrossASwitch) {
    Handheld hh;
    constexpr std::size_t kBytes = 512 * 1024;
    constexpr std::size_t kPage = 4096;
    std::size_t sum = 0;
    hh.Run([&] {
        volatile unsigned char frame[kBytes];
        // One write per page reaches all 128 pages of the frame. The values run from 0 to 127,
        // which fit a byte, and add up to 128 * 127 / 2 = 8128.
        for (std::size_t i = 0; i < kBytes; i += kPage) frame[i] = static_cast<unsigned char>(i / kPage);
        Sleep(1);  // switched out and back in with the frame in place
        for (std::size_t i = 0; i < kBytes; i += kPage) sum += frame[i];
    });
    EXPECT_EQ(sum, (kBytes / kPage) * (kBytes / kPage - 1) / 2);
}

// ---- The host thread a handheld runs on ----------------------------------

TEST(HostThread, AHandheldWhoseThreadsAllEndedMayBeDrivenOnAnotherHostThread) {
    Handheld hh;
    // Run returns once its thread has ended, so no handheld thread is left tied to this host
    // thread when the next one takes over.
    hh.Run([] { Sleep(1); });
    bool ran = false;
    // The join comes before the checks, so reading ran and the clock afterwards needs no further
    // synchronisation.
    std::thread([&] { hh.Run([&] { Sleep(1); ran = true; }); }).join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(hh.Now(), Milliseconds(2));
}

struct ForeignHostThreadCase {
    const char* name;
    // The pointer is passed by reference so that a case can destroy the Handheld on the other host
    // thread by resetting it.
    std::function<void(std::unique_ptr<Handheld>&)> act;  // on the other host thread
    const char* message;
};

class ForeignHostThreadDeathTest : public ::testing::TestWithParam<ForeignHostThreadCase> {};

TEST_P(ForeignHostThreadDeathTest, StopsTheProcessWhileAThreadThatStartedOnTheFirstHasNotEnded) {
    if (!handheld::kFibers) GTEST_SKIP() << "every handheld thread is a host thread in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The Handheld is built inside the statement, so it exists only in the child process that is
    // expected to die. The sleeper never ends, which keeps a started thread bound to the first
    // host thread.
    EXPECT_DEATH(
        {
            auto hh = std::make_unique<Handheld>();
            hh->StartThread("sleeper", 251, [] { Sleep(INFINITE); });
            hh->RunFor(Milliseconds(1));
            std::thread([&] { GetParam().act(hh); }).join();
        },
        GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Misuses, ForeignHostThreadDeathTest,
    ::testing::Values(
        ForeignHostThreadCase{"Driven", [](std::unique_ptr<Handheld>& hh) { hh->RunFor(Milliseconds(1)); },
                              "serial execution is driven on another host thread"},
        ForeignHostThreadCase{"Destroyed", [](std::unique_ptr<Handheld>& hh) { hh.reset(); },
                              "serial execution is destroyed on another host thread"}),
    [](const ::testing::TestParamInfo<ForeignHostThreadCase>& info) { return std::string(info.param.name); });

}  // namespace
