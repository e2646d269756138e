// A stand-in stream driver for "TVT1:" that records every control request the
// viewer sends and answers TVT_IOCTL_TUNE and TVT_IOCTL_GET_MUTE as a test
// sets them up. Built as its own module; the test program links the same
// library, so the device manager's copy and the test's are one.
#ifndef TESTS_VIEWER_RECORDING_DRIVER_H
#define TESTS_VIEWER_RECORDING_DRIVER_H

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

struct Request {
    DWORD code = 0;
    std::vector<std::uint8_t> in;
    bool operator==(const Request&) const = default;
};

void PrintTo(const Request& request, std::ostream* out);

// A request whose input is one byte.
inline Request One(DWORD code, BYTE value) { return Request{code, {value}}; }

struct RecordingDevice {
    std::mutex mutex;
    std::vector<Request> requests;
    std::set<std::pair<BYTE, BYTE>> stations;  // (band code, channel index) that carry a signal
    BYTE mute = 0;
    int opens = 0;
};

RecordingDevice& Recorder();

#endif
