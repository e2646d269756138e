// Failure injection: the handheld makes chosen platform calls fail with a
// chosen error, a given number of times or for good, so that tests reach the
// product's error paths. Each platform call that can fail asks Take() with its
// own name before doing its work.
#ifndef HANDHELD_KERNEL_FAILURE_INJECTION_H
#define HANDHELD_KERNEL_FAILURE_INJECTION_H

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/subsystem.h"

namespace handheld {

class Kernel;

class FailureInjection final : public Subsystem {
public:
    explicit FailureInjection(Kernel&) {}

    // The next `times` calls of `function` (every call when negative) fail
    // with `error`; replaces what was set for it before.
    void FailCall(const std::string& function, DWORD error, int times);
    void ClearFailures();
    // True (with the error) when this call of `function` is to fail.
    bool TakeFailure(std::string_view function, DWORD* error);

private:
    struct Failure {
        DWORD error = 0;
        int remaining = -1;
    };

    mutable std::mutex failure_mutex_;
    std::map<std::string, Failure, std::less<>> failures_;
};

}  // namespace handheld

#endif
