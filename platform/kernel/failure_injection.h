// Failure injection: the handheld makes chosen platform calls fail with a
// chosen error, a given number of times or for good, so that tests reach the
// product's error paths. Each platform call that can fail asks Take() with its
// own name before doing its work.
#ifndef HANDHELD_KERNEL_FAILURE_INJECTION_H
#define HANDHELD_KERNEL_FAILURE_INJECTION_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/subsystem.h"

namespace handheld {

class Kernel;

// Every platform function that asks TakeFailure, by the name it asks with, in
// byte order: the one list a request to fail a call by name is checked
// against. A test holds every asking site of the platform to it.
std::span<const std::string_view> FailableFunctions();
bool IsFailableFunction(std::string_view function);

// A failure set and not yet used up.
struct SetFailure {
    std::string function;
    DWORD error = 0;
    int remaining = -1;  // failures still to come; negative: every call
    int skip = 0;        // calls still to pass before the first
};

class FailureInjection final : public Subsystem {
public:
    explicit FailureInjection(Kernel&) {}

    // After `skip` more calls of `function` have passed, the next `times`
    // (every one when negative) fail with `error`; replaces what was set for
    // it before.
    void FailCall(const std::string& function, DWORD error, int times, int skip = 0);
    void ClearFailures();
    // What is set and not used up, by function name.
    std::vector<SetFailure> Failures() const;
    // True (with the error) when this call of `function` is to fail. Every
    // call is counted, failing or not (see Calls).
    bool TakeFailure(std::string_view function, DWORD* error);

    // How many times each function has asked since the handheld started (or
    // since ResetCalls), by name: what a sweep makes fail one call at a time.
    std::map<std::string, std::uint64_t, std::less<>> Calls() const;
    void ResetCalls();

    // Told, on the failing call's own thread, of each failure taken: the
    // function, the error, and which call of it this was (1 for the first
    // since the start or ResetCalls). Empty: nobody is told.
    using Taken = std::function<void(std::string_view function, DWORD error, std::uint64_t call)>;
    void SetTaken(Taken taken);

private:
    struct Failure {
        DWORD error = 0;
        int remaining = -1;
        int skip = 0;
    };

    mutable std::mutex failure_mutex_;
    std::map<std::string, Failure, std::less<>> failures_;
    std::map<std::string, std::uint64_t, std::less<>> calls_;
    Taken taken_;
};

}  // namespace handheld

#endif
