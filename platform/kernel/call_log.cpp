/*
 * Records calls with time, thread name, arguments and result, both in a stored list and through an
 * optional listener. A mutex guards the list, the listener and the keep setting, while a separate
 * flag, updated with them, says whether either wants records.
 */
#include "platform/kernel/call_log.h"

#include "platform/kernel/kernel.h"

namespace handheld {

CallLog::CallLog(Kernel& kernel) : kernel_(kernel) {
    keep_calls_ = kernel_.options().record_calls;
    recording_.store(keep_calls_);
}

void CallLog::SetCallRecording(bool keep) {
    std::lock_guard<std::mutex> guard(log_mutex_);
    keep_calls_ = keep;
    recording_.store(keep_calls_ || call_listener_ != nullptr);
}

void CallLog::LogCall(const SimThread* thread, std::string_view function, std::string arguments,
                      std::string result) {
    // Leaves before the record is built or the mutex taken when nobody wants calls.
    if (!Recording()) return;
    CallRecord record{kernel_.Now(), thread ? thread->name : "outside", std::string(function),
                      std::move(arguments), std::move(result)};
    std::function<void(const CallRecord&)> listener;
    {
        std::lock_guard<std::mutex> guard(log_mutex_);
        // Copied under the lock and called after it is released, so a listener may call Records or
        // Clear without deadlocking. One that has just been replaced can still receive a last
        // record.
        listener = call_listener_;
        if (keep_calls_) call_log_.push_back(record);
    }
    if (listener) listener(record);
}

std::vector<CallRecord> CallLog::Records() const {
    std::lock_guard<std::mutex> guard(log_mutex_);
    return call_log_;
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> guard(log_mutex_);
    call_log_.clear();
}

void CallLog::SetCallListener(std::function<void(const CallRecord&)> listener) {
    std::lock_guard<std::mutex> guard(log_mutex_);
    call_listener_ = std::move(listener);
    // Removing the listener with an empty function leaves recording on if calls are still kept.
    recording_.store(keep_calls_ || call_listener_ != nullptr);
}

}  // namespace handheld
