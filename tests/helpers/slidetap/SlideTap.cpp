// Test library that the tapslides helper loads into a running saver. It sits in front of the saver window's
// procedure and records every paint with the slide-timer ticks that the window received from its own timer since
// the previous one; held, it keeps those ticks from the window, so that only what a test sends moves the show.
#include <windows.h>

#include <cstdio>

#include "tests/helpers/slidetap/SlideTap.h"

namespace {

constexpr UINT_PTR kSlideTimerId = 1;

HANDLE g_record = INVALID_HANDLE_VALUE;
WNDPROC g_saverProc = nullptr;
LONG volatile g_held;
// Touched only on the window's thread.
DWORD g_ticks;

LRESULT CALLBACK TapProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A tick of the window's own timer comes through its message queue; a test's tick is sent to it.
    if (message == WM_TIMER && wParam == kSlideTimerId && !InSendMessage()) {
        ++g_ticks;
        if (g_held)
            return 0;
    }
    const LRESULT result = CallWindowProcW(g_saverProc, window, message, wParam, lParam);
    if (message == WM_PAINT) {
        char line[32];
        const int length = snprintf(line, sizeof(line), "paint ticks=%lu\n", static_cast<unsigned long>(g_ticks));
        DWORD written = 0;
        WriteFile(g_record, line, static_cast<DWORD>(length), &written, nullptr);
        g_ticks = 0;
    }
    return result;
}

} // namespace

// A thread routine, started in the saver with a SlideTapRequest: the first call creates the record and taps the
// window; every call sets whether the window's own ticks are held. Returns 1 on success, 0 otherwise.
extern "C" DWORD WINAPI TapSlides(void* data) {
    const auto* request = static_cast<const SlideTapRequest*>(data);
    const HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(request->window));
    InterlockedExchange(&g_held, request->hold ? 1 : 0);
    if (g_saverProc != nullptr)
        return 1;
    g_record = CreateFileW(request->record, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_record == INVALID_HANDLE_VALUE)
        return 0;
    g_saverProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TapProc)));
    return g_saverProc != nullptr ? 1 : 0;
}
