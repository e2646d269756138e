// The handheld's call log: every platform call the product makes, with its
// thread, arguments, result and clock time, for tests that state an expected
// sequence of calls and compare.
//
// Calls are recorded only while something asks: the log is kept
// (Options::record_calls, SetCallRecording) or a listener is set. Platform
// calls check Recording() first and format no argument when it is false.
#ifndef HANDHELD_KERNEL_CALL_LOG_H
#define HANDHELD_KERNEL_CALL_LOG_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/subsystem.h"

namespace handheld {

class Kernel;
struct SimThread;

class CallLog final : public Subsystem {
public:
    explicit CallLog(Kernel& kernel);

    bool Recording() const { return recording_.load(std::memory_order_relaxed); }
    void SetCallRecording(bool keep);
    // Records the call at the handheld's clock now; `thread` null: made from
    // outside every handheld thread.
    void LogCall(const SimThread* thread, std::string_view function, std::string arguments,
                 std::string result);
    std::vector<CallRecord> Records() const;
    void Clear();
    // Hears each call as it is made, whether the log is kept or not; null
    // takes the listener away.
    void SetCallListener(std::function<void(const CallRecord&)> listener);

private:
    Kernel& kernel_;
    mutable std::mutex log_mutex_;
    std::vector<CallRecord> call_log_;
    std::function<void(const CallRecord&)> call_listener_;
    bool keep_calls_ = false;  // guarded by log_mutex_
    std::atomic<bool> recording_{false};
};

}  // namespace handheld

#endif
