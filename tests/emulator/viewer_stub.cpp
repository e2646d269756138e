// A program library in the viewer's place, as the real viewer will be built:
// it exports WinMain, reads its title from its own string table, and opens a
// window of that title that initialises the card at its first paint.
#include <tvt.h>
#include <windows.h>

namespace {

HANDLE Device = INVALID_HANDLE_VALUE;
int Paints = 0;

LRESULT CALLBACK StubProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            if (Paints++ == 0 && Device != INVALID_HANDLE_VALUE) {
                DeviceIoControl(Device, TVT_IOCTL_INIT_HARDWARE, nullptr, 0, nullptr, 0, nullptr, nullptr);
            }
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    Paints = 0;
    WCHAR title[32] = {};
    if (LoadStringW(instance, 1, title, 32) == 0) return 2;  // the resources were not attached
    Device = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    WNDCLASSW window_class{0, StubProc, 0, 0, instance, nullptr, nullptr,
                           static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr, title};
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, title, title, WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, instance, nullptr);
    if (window != nullptr) {
        UpdateWindow(window);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
    }
    if (Device != INVALID_HANDLE_VALUE) CloseHandle(Device);
    Device = INVALID_HANDLE_VALUE;
    UnregisterClassW(title, instance);
    return 0;
}
