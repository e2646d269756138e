#include "platform/kernel/failure_injection.h"

namespace handheld {

void FailureInjection::FailCall(const std::string& function, DWORD error, int times) {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    failures_[function] = Failure{error, times};
}

void FailureInjection::ClearFailures() {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    failures_.clear();
}

bool FailureInjection::TakeFailure(std::string_view function, DWORD* error) {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    if (failures_.empty()) return false;
    auto it = failures_.find(function);
    if (it == failures_.end() || it->second.remaining == 0) return false;
    if (error != nullptr) *error = it->second.error;
    if (it->second.remaining > 0) --it->second.remaining;
    return true;
}

}  // namespace handheld
