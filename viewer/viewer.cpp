/*
 * Carries the viewer's control requests to the driver and its drawing requests to the hook, and
 * builds short texts in buffers the caller owns. FormatText takes its arguments as texts only, so
 * a number goes through NumberText first.
 */
#include "viewer.h"

ViewerState Viewer;

void SendCode(DWORD code, const BYTE* in, DWORD inCount, BYTE* out) {
    DeviceIoControl(Viewer.device, code, const_cast<BYTE*>(in), inCount, out, out != nullptr ? 1 : 0, nullptr,
                    nullptr);
}

void Redraw(HWND window, RedrawPart part) {
    if (Viewer.redraw != nullptr) Viewer.redraw(window, part);
}

int TextLength(const WCHAR* text) {
    int length = 0;
    while (text[length] != 0) ++length;
    return length;
}

void NumberText(WCHAR* out, LONG value) {
    WCHAR digits[12];
    int count = 0;
    // Through 64 bits so that the most negative value has a magnitude.
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    do {
        // Digits come out lowest first and are copied back in reverse: -305 gathers 5, 0, 3. The
        // longest result, -2147483648, takes 11 units plus the terminator.
        digits[count++] = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int at = 0;
    if (value < 0) out[at++] = TEXT('-');
    while (count > 0) out[at++] = digits[--count];
    out[at] = 0;
}

void FormatText(WCHAR* out, int capacity, const WCHAR* pattern, const WCHAR* const* args, int argCount) {
    if (capacity <= 0) return;
    int at = 0;
    int next = 0;
    auto put = [&](WCHAR unit) {
        // Units beyond the capacity are dropped, which keeps one free for the terminator.
        if (at < capacity - 1) out[at++] = unit;
    };
    for (int i = 0; pattern[i] != 0; ++i) {
        if (pattern[i] != TEXT('%')) {
            put(pattern[i]);
            continue;
        }
        int j = i + 1;
        bool left = false;
        int width = 0;
        if (pattern[j] == TEXT('-')) {
            left = true;
            ++j;
        }
        while (pattern[j] >= TEXT('0') && pattern[j] <= TEXT('9')) width = width * 10 + (pattern[j++] - TEXT('0'));
        if (pattern[j] != TEXT('s') && pattern[j] != TEXT('d')) {
            put(pattern[i]);  // not a directive: the percent sign stands as it is
            continue;
        }
        // A missing or null argument counts as an empty text and is still padded to the width.
        const WCHAR* text = next < argCount && args[next] != nullptr ? args[next] : TEXT("");
        ++next;
        int length = TextLength(text);
        if (!left) {
            for (int pad = length; pad < width; ++pad) put(TEXT(' '));
        }
        for (int k = 0; k < length; ++k) put(text[k]);
        // %-5s with "ab" gives ab and three spaces; a text longer than the width is not cut to it.
        if (left) {
            for (int pad = length; pad < width; ++pad) put(TEXT(' '));
        }
        // j stands on the directive's letter, which the loop's ++i then passes.
        i = j;
    }
    out[at] = 0;
}
