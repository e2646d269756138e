// The driver's message boxes: information icon, caption "Carvex driver", and
// the one buffer that messages with a platform code are formatted into.
#ifndef CARVEX_MESSAGES_H
#define CARVEX_MESSAGES_H

#include <windows.h>

enum { MESSAGE_BUFFER_LENGTH = 100 };

// Modal: the calling thread waits until the box is closed.
void ShowDriverMessage(LPCWSTR text);

// `format` with its one "%x" replaced by `code` in lowercase hexadecimal,
// into MessageBuffer; never more than MESSAGE_BUFFER_LENGTH code units with
// the terminator. Written only under DriverLock.
void FormatDriverMessage(LPCWSTR format, DWORD code);
extern WCHAR MessageBuffer[MESSAGE_BUFFER_LENGTH];

#endif
