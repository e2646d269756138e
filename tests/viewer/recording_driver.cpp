/*
 * Stands in for a tuner's stream driver and keeps what it is sent in one RecordingDevice, which
 * tests set up and read through Recorder(). Opens and control requests lock that device's mutex,
 * as a test must too when it touches the shared fields. The remaining entry points keep no state.
 */
#include "tests/viewer/recording_driver.h"

#include <tvt.h>

#include <cstdio>

void PrintTo(const Request& request, std::ostream* out) {
    *out << "{" << request.code << ":";
    // Room for a space, two hex digits and the terminator: 0x0A becomes " 0A".
    char byte[4];
    for (std::uint8_t b : request.in) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        *out << byte;
    }
    *out << "}";
}

RecordingDevice& Recorder() {
    static RecordingDevice device;
    return device;
}

extern "C" {

ULONG_PTR TVT_Init(LPCWSTR) { return 1; }
BOOL TVT_Deinit(ULONG_PTR) { return TRUE; }
ULONG_PTR TVT_Open(ULONG_PTR context, DWORD, DWORD) {
    std::lock_guard<std::mutex> guard(Recorder().mutex);
    ++Recorder().opens;
    return context;
}
BOOL TVT_Close(ULONG_PTR) { return TRUE; }
DWORD TVT_Read(ULONG_PTR, LPVOID, DWORD) { return 0; }
DWORD TVT_Write(ULONG_PTR, LPCVOID, DWORD) { return 0; }
DWORD TVT_Seek(ULONG_PTR, LONG, WORD) { return 0; }
void TVT_PowerDown(ULONG_PTR) {}
void TVT_PowerUp(ULONG_PTR) {}

BOOL TVT_IOControl(ULONG_PTR, DWORD code, PBYTE in, DWORD inLength, PBYTE out, DWORD outLength, PDWORD) {
    RecordingDevice& device = Recorder();
    std::lock_guard<std::mutex> guard(device.mutex);
    Request request;
    request.code = code;
    if (in != nullptr) request.in.assign(in, in + inLength);
    device.requests.push_back(request);
    if (out != nullptr && outLength >= 1) {
        // Input {1, 4} answers 1 only if stations holds the pair (1, 4).
        if (code == TVT_IOCTL_TUNE && inLength >= 2) {
            out[0] = device.stations.count({in[0], in[1]}) != 0 ? 1 : 0;
        } else if (code == TVT_IOCTL_GET_MUTE) {
            out[0] = device.mute;
        }
    }
    // A code past the known range fails, but it has been recorded by then.
    return code < TVT_IOCTL_COUNT ? TRUE : FALSE;
}

}  // extern "C"
