// The same scenario gives the same trace, clock times included, on every run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/card_fixture.h"

namespace {

struct Outcome {
    std::vector<card::BusCycle> cycles;
    std::vector<card::I2cTransaction> transactions;
    std::vector<std::string> calls;
};

// Two threads of different priorities sleep, wait on an event and work the
// card: the high one tunes and reads the decoder, the low one moves control
// lines and sets the event.
Outcome RunScenario() {
    handheld::Handheld hh;
    card::TunerCard card;
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    HANDLE event = nullptr;
    hh.Run([&] {
        CardBusLoad();
        AttachRegisterWindow(window);
        TunerLoad();
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    });
    hh.StartThread("tuning", 120, [&] {
        for (BYTE channel = 0; channel < 6; ++channel) {
            TunerTune(8, channel);
            Sleep(3);
            if (WaitForSingleObject(event, 5) == WAIT_OBJECT_0) (void)DecoderReadRegister(0x1F);
            (void)SignalPresent();
        }
    });
    hh.StartThread("lines", 251, [&] {
        for (int round = 0; round < 8; ++round) {
            SetCapture(round & 1);
            SetEvent(event);
            SetLine2(round & 2);
            Sleep(7);
        }
    });
    hh.RunFor(handheld::Milliseconds(200));
    Outcome outcome{card.trace().cycles(), card.trace().transactions(), {}};
    for (const auto& call : hh.CallLog()) {
        outcome.calls.push_back(std::to_string(call.time) + " " + call.thread + " " + call.function + " " +
                                call.arguments + " " + call.result);
    }
    hh.Run([] { CardBusUnload(); });
    return outcome;
}

TEST(Determinism, TwoRunsOfAMultiThreadedScenarioGiveIdenticalTraces) {
    Outcome first = RunScenario();
    Outcome second = RunScenario();
    ASSERT_GT(first.transactions.size(), 12u);
    ASSERT_GT(first.cycles.size(), 10000u);
    EXPECT_TRUE(first.cycles == second.cycles);
    EXPECT_EQ(first.transactions, second.transactions);
    EXPECT_EQ(first.calls, second.calls);
    // The threads really did interleave in time.
    EXPECT_NE(first.cycles.front().time, first.cycles.back().time);
}

// Concurrent execution: both threads run at once on the host.
class ConcurrentCard : public CardFixture {
protected:
    ConcurrentCard() : CardFixture(card::Broadcast::BuiltIn(), {handheld::Execution::kConcurrent}) {}
};

TEST_F(ConcurrentCard, TwoThreadsChangingDifferentLinesAtOnceLoseNoChange) {
    constexpr int kChanges = 3001;  // odd: each line ends the opposite of where it started
    hh.StartThread("control path", 251, [] {
        for (int i = 0; i < kChanges; ++i) SetLine0(!(i & 1));
    });
    hh.StartThread("transfer", 105, [] {
        for (int i = 0; i < kChanges; ++i) SetCapture(!(i & 1));
    });
    hh.StartThread("third line", 200, [] {
        for (int i = 0; i < kChanges; ++i) SetHostRead(!(i & 1));
    });
    hh.RunUntilIdle();
    const int expected = 0x18 | CTRL_LINE0 | CTRL_CAPTURE | CTRL_HOST_READ;
    EXPECT_EQ(ControlShadow, expected);
    EXPECT_EQ(card.control(), expected);
    // Each write carries the previous value with exactly one line changed.
    std::vector<int> writes = Writes(card::kRegControl);
    ASSERT_EQ(writes.size(), 3u * kChanges);
    int previous = 0x18;
    for (int value : writes) {
        int changed = value ^ previous;
        ASSERT_TRUE(changed == CTRL_LINE0 || changed == CTRL_CAPTURE || changed == CTRL_HOST_READ)
            << std::hex << previous << " -> " << value;
        previous = value;
    }
}

}  // namespace
