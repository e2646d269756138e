/*
 * Decides for each platform call that asks whether it is to fail, from a map of failures set by
 * function name, and counts the asks in a second map. FailCall sets an entry, and TakeFailure
 * counts, skips or fails against it, then tells the listener. One mutex guards both maps and the
 * listener. The sorted name list stands apart: FailCall does not consult it.
 */
#include "platform/kernel/failure_injection.h"

#include <algorithm>

namespace handheld {

namespace {

// Byte order, for the binary search; the test of the list checks it.
constexpr std::string_view kFailable[] = {
    "CardDeregisterClient", "CardGetParsedTuple", "CardMapWindow", "CardRegisterClient",
    "CardRequestConfiguration", "CardRequestIRQ", "CardRequestWindow", "CreateCompatibleBitmap",
    "CreateCompatibleDC", "CreateDirectoryW", "CreateEventW", "CreateFileW",
    "CreateProcessW", "CreateThread", "CreateWindowExW", "DeleteFileW",
    "ExtEscape", "FlushFileBuffers", "GXBeginDraw", "GXOpenDisplay",
    "GetFileAttributesW", "GetFileSize", "LoadBitmapW", "LoadLibraryW",
    "LocalAlloc", "MoveFileW", "PostMessageW", "ReadFile",
    "RegOpenKeyExW", "RegQueryValueExW", "RegisterClassW", "SetFilePointer",
    "SetTimer", "WriteFile",
};

}  // namespace

std::span<const std::string_view> FailableFunctions() { return kFailable; }

bool IsFailableFunction(std::string_view function) {
    // Matches whole names by byte value: "CreateFileW" is found, "CreateFile" is not, and
    // "GXOpenDisplay" sorts before "GetFileSize" because 'X' is below 'e'.
    return std::binary_search(std::begin(kFailable), std::end(kFailable), function);
}

std::vector<SetFailure> FailureInjection::Failures() const {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    std::vector<SetFailure> set;
    for (const auto& [function, failure] : failures_) {
        // Used-up entries stay in the map at 0; negative ones never run out.
        if (failure.remaining == 0) continue;
        set.push_back(SetFailure{function, failure.error, failure.remaining, failure.skip});
    }
    return set;
}

void FailureInjection::FailCall(const std::string& function, DWORD error, int times, int skip) {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    // Replaces the whole entry, including any skips left. With times 2 and skip 1, the first call
    // passes, the second and third fail, and the fourth passes. A times of 0 sets nothing to fail.
    failures_[function] = Failure{error, times, skip < 0 ? 0 : skip};
}

void FailureInjection::ClearFailures() {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    failures_.clear();
}

bool FailureInjection::TakeFailure(std::string_view function, DWORD* error) {
    Taken taken;
    DWORD failed_with = 0;
    std::uint64_t call = 0;
    {
        std::lock_guard<std::mutex> guard(failure_mutex_);
        auto counted = calls_.find(function);
        if (counted == calls_.end()) counted = calls_.emplace(std::string(function), 0).first;
        // Counted before any early return, so calls that pass are numbered too.
        call = ++counted->second;
        if (failures_.empty()) return false;
        auto it = failures_.find(function);
        if (it == failures_.end() || it->second.remaining == 0) return false;
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        failed_with = it->second.error;
        // A negative count is left alone, which makes the failure permanent.
        if (it->second.remaining > 0) --it->second.remaining;
        // Copied under the lock, so a SetTaken during the call cannot destroy the function being
        // run.
        taken = taken_;
    }
    if (error != nullptr) *error = failed_with;
    // Told outside the lock: the listener may write a trace, which may make
    // platform calls of its own.
    if (taken) taken(function, failed_with, call);
    return true;
}

std::map<std::string, std::uint64_t, std::less<>> FailureInjection::Calls() const {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    return calls_;
}

void FailureInjection::ResetCalls() {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    // Failures and their remaining skips are untouched; only the numbering starts again at 1.
    calls_.clear();
}

void FailureInjection::SetTaken(Taken taken) {
    std::lock_guard<std::mutex> guard(failure_mutex_);
    taken_ = std::move(taken);
}

}  // namespace handheld
