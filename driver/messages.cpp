/*
 * Builds message text by hand in one shared buffer, cutting it at the buffer's end, and shows
 * boxes.
 */
#include "messages.h"

WCHAR MessageBuffer[MESSAGE_BUFFER_LENGTH];

void ShowDriverMessage(LPCWSTR text) { MessageBoxW(nullptr, text, TEXT("Carvex driver"), MB_ICONINFORMATION); }

void FormatDriverMessage(LPCWSTR format, DWORD code) {
    static const WCHAR Digits[] = TEXT("0123456789abcdef");
    UINT length = 0;
    const UINT last = MESSAGE_BUFFER_LENGTH - 1;  // room for the terminator
    for (const WCHAR* p = format; *p != 0 && length < last; ++p) {
        if (p[0] == '%' && p[1] == 'x') {
            // Eight hex digits hold any DWORD. They come out lowest first, so 0x1F is stored as
            // "f1" and copied backwards as "1f".
            WCHAR digits[8];
            int count = 0;
            DWORD value = code;
            // Runs once even for 0, which gives "0".
            do {
                digits[count++] = Digits[value & 0xF];
                value >>= 4;
            } while (value != 0);
            while (count > 0 && length < last) MessageBuffer[length++] = digits[--count];
            ++p;
        } else {
            MessageBuffer[length++] = *p;
        }
    }
    MessageBuffer[length] = 0;
}
