// One handheld thread that runs a fuzz target's work for every input, so an
// input costs no host thread of its own (starting one, under the sanitizers,
// costs more than most inputs do).
#ifndef TESTS_FUZZ_WORKER_H
#define TESTS_FUZZ_WORKER_H

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "handheld/handheld.h"
#include "platform/kernel/kernel.h"

namespace fuzz {

class Worker {
public:
    explicit Worker(handheld::Handheld& handheld)
        : handheld_(handheld), work_ready_(handheld.kernel().CreateEvent(false, false)) {
        handheld_.StartThread("fuzz worker", handheld::kNormalPriority, [this] {
            handheld::SimThread& self = handheld::Kernel::Current("fuzz worker");
            for (;;) {
                handheld_.kernel().Wait(self, work_ready_, INFINITE);
                work_();
                work_ = nullptr;
                done_ = true;
            }
        });
    }

    // Runs `work` on the worker and drives the handheld until it is done.
    void Run(std::function<void()> work) {
        work_ = std::move(work);
        done_ = false;
        handheld_.kernel().SetEventState(nullptr, *work_ready_, EVENT_SET);
        handheld_.RunUntil([this] { return done_.load(); });
    }

private:
    handheld::Handheld& handheld_;
    std::shared_ptr<handheld::EventObject> work_ready_;
    std::function<void()> work_;
    std::atomic<bool> done_{false};
};

}  // namespace fuzz

#endif
