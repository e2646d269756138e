// Message-sequence checking in the style of window-manager conformance
// tests: window procedures record what they receive; a test states the
// expected sequence as a table and compares.
#ifndef TESTS_GWE_MESSAGE_SEQUENCE_H
#define TESTS_GWE_MESSAGE_SEQUENCE_H

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace gwe_test {

// Records the messages that reach test window procedures and compares them with a table.
// RecordingProc passes each message to one shared Recorder; a test collects the list with Take and
// hands it to Sequence. Names are looked up when a message is recorded, so a window must be named
// before the messages expected under that name. These values are bits and combine, as in kWParam |
// kLParam.
enum Check : unsigned {
    kMessageOnly = 0,
    kWParam = 1,
    kLParam = 2,
    kOptional = 4,  // may be missing
};

struct Expected {
    const char* window;  // name given with Name(); "*" for any
    UINT message;
    unsigned check = kMessageOnly;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};

struct Received {
    std::string window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    // Tick count on receipt; Sequence does not compare it.
    DWORD time;
};

// The recorder every test window procedure writes to.
class Recorder {
public:
    // One recorder for the whole process, so names and messages carry over from test to test until
    // Reset.
    static Recorder& Instance() {
        static Recorder recorder;
        return recorder;
    }
    void Name(HWND window, std::string name) {
        std::lock_guard<std::mutex> guard(mutex_);
        names_[window] = std::move(name);
    }
    void Record(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Read before locking, so no window-manager call is made while mutex_ is held.
        DWORD time = GetTickCount();
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = names_.find(window);
        // Messages sent during CreateWindowExW usually show as "?", since the caller has no handle
        // to name yet.
        received_.push_back({it == names_.end() ? "?" : it->second, message, wparam, lparam, time});
    }
    std::vector<Received> Take() {
        std::lock_guard<std::mutex> guard(mutex_);
        // Empties the list but keeps the names, so the next Take returns only later messages.
        return std::exchange(received_, {});
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        received_.clear();
        names_.clear();
    }

private:
    std::mutex mutex_;
    std::map<HWND, std::string> names_;
    std::vector<Received> received_;
};

// Messages that a test does not state unless it asks for them.
inline bool Uninteresting(UINT message) {
    return message == WM_GETTEXT || message == WM_GETTEXTLENGTH || message == WM_GETFONT ||
           message == WM_SETFONT || message == WM_GETDLGCODE;
}

inline std::string Describe(const std::vector<Received>& received) {
    std::ostringstream out;
    for (const Received& r : received) {
        out << "  " << r.window << " 0x" << std::hex << r.message << " w=0x" << r.wparam << " l=0x"
            << static_cast<unsigned long long>(r.lparam) << std::dec << "\n";
    }
    return out.str();
}

// Compares in order; optional entries may be skipped.
inline ::testing::AssertionResult Sequence(const std::vector<Received>& all,
                                           const std::vector<Expected>& expected) {
    std::vector<Received> received;
    for (const Received& r : all) {
        if (!Uninteresting(r.message)) received.push_back(r);
    }
    std::size_t next = 0;
    for (std::size_t e = 0; e < expected.size(); ++e) {
        const Expected& want = expected[e];
        bool match = next < received.size() && received[next].message == want.message &&
                     (std::string(want.window) == "*" || received[next].window == want.window) &&
                     (!(want.check & kWParam) || received[next].wparam == want.wparam) &&
                     (!(want.check & kLParam) || received[next].lparam == want.lparam);
        if (match) {
            ++next;
            continue;
        }
        // Passed over without using up a message. Matching never goes back: if an optional entry
        // and a required one both fit a single message, the optional one takes it and the required
        // one fails.
        if (want.check & kOptional) continue;
        std::ostringstream entry;
        entry << "entry " << e << " (" << want.window << " 0x" << std::hex << want.message << std::dec
              << ") not matched at position " << next << "; received:\n";
        return ::testing::AssertionFailure() << entry.str() << Describe(received);
    }
    if (next != received.size()) {
        return ::testing::AssertionFailure() << "unexpected messages after the sequence; received:\n"
                                             << Describe(received);
    }
    return ::testing::AssertionSuccess();
}

// Records before the default handling, so messages sent from within it are listed after the one
// that caused them.
inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Recorder::Instance().Record(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace gwe_test

#endif
