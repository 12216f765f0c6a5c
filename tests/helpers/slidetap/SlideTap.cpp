// Test library that sits in front of the saver window's procedure and records every paint with the slide-timer
// ticks that the window received from its own timer since the previous one, and every such tick with the time it
// came, and every slide the saver's worker handed back decoded (the saver's WM_APP + 1: "drawn", whether or not
// its picture loaded); held, it keeps those ticks from the window, so that only what a test sends moves the show.
// It also crowds the process's GDI handle table (SpareGdi), so that a soak runs past its end in minutes.
// The tapslides helper loads it into a running saver (TapSlides, SpareGdi). Copied beside a saver as its crash-report
// library, it taps the window from its creation on, before the slide timer starts (CCInit).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "tests/helpers/BesideModule.h"
#include "tests/helpers/slidetap/SlideTap.h"
#include "utility/Owner.h"

namespace {

constexpr UINT_PTR kSlideTimerId = 1;
constexpr UINT kSlideDecodedMessage = WM_APP + 1;

HANDLE g_record = INVALID_HANDLE_VALUE;
WNDPROC g_saverProc = nullptr;
LONG volatile g_held;
// Touched only on the window's thread.
DWORD g_ticks;
LARGE_INTEGER g_frequency;
// Regions that take up the GDI handle table's free entries but the ones SpareGdi leaves.
std::vector<utility::UniqueGdiObject<HRGN>> g_crowd;
// Far past any GDI handle table (Wine's holds 65,536 entries, Windows gives a process 10,000 by default), should
// one have no end.
constexpr DWORD kMostProbed = 1 << 18;

void Record(const char* line, int length) {
    DWORD written = 0;
    WriteFile(g_record, line, static_cast<DWORD>(length), &written, nullptr);
}

LRESULT CALLBACK TapProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A tick of the window's own timer comes through its message queue; a test's tick is sent to it.
    if (message == WM_TIMER && wParam == kSlideTimerId && !InSendMessage()) {
        ++g_ticks;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        char line[48];
        const unsigned long long micros =
            static_cast<unsigned long long>(now.QuadPart) * 1000000ULL / static_cast<ULONGLONG>(g_frequency.QuadPart);
        Record(line, snprintf(line, sizeof(line), "tick us=%llu\n", micros));
        if (g_held)
            return 0;
    }
    const LRESULT result = CallWindowProcW(g_saverProc, window, message, wParam, lParam);
    if (message == WM_PAINT) {
        char line[32];
        Record(line, snprintf(line, sizeof(line), "paint ticks=%lu\n", static_cast<unsigned long>(g_ticks)));
        g_ticks = 0;
    }
    if (message == kSlideDecodedMessage) {
        static const char drawn[] = "drawn\n";
        Record(drawn, sizeof(drawn) - 1);
    }
    return result;
}

bool Tap(HWND window, const wchar_t* record) {
    QueryPerformanceFrequency(&g_frequency);
    g_record =
        CreateFileW(record, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_record == INVALID_HANDLE_VALUE)
        return false;
    g_saverProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TapProc)));
    return g_saverProc != nullptr;
}

BOOL CALLBACK FindSaverWindow(HWND window, LPARAM found) {
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) == 0 || lstrcmpW(name, L"WindowsScreenSaverClass") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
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
    return Tap(window, request->record) ? 1 : 0;
}

// A thread routine: takes every free entry of the process's GDI handle table with regions of its own, then
// gives back as many as the DWORD it is handed says, so that only those stay free for the saver. Returns the
// count of entries it found free, plus 1 (0 means failure).
extern "C" DWORD WINAPI SpareGdi(void* data) {
    const DWORD spare = *static_cast<const DWORD*>(data);
    DWORD found = 0;
    for (; found < kMostProbed; ++found) {
        utility::UniqueGdiObject<HRGN> region(CreateRectRgn(0, 0, 1, 1));
        if (!region)
            break;
        g_crowd.push_back(std::move(region));
    }
    for (DWORD i = 0; i < spare && !g_crowd.empty(); ++i)
        g_crowd.pop_back();
    return found + 1;
}

// The crash-report library's entry, called while the saver window of this thread handles WM_CREATE: taps that
// window, its own ticks running, with the record "slidetap.txt" beside this library. Stays loaded only on success.
extern "C" bool WINAPI CCInit(DWORD, DWORD, DWORD, DWORD) {
    HWND window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindSaverWindow, reinterpret_cast<LPARAM>(&window));
    wchar_t record[MAX_PATH];
    if (window == nullptr ||
        !beside::PathBeside(beside::ModuleHolding(reinterpret_cast<const void*>(&TapSlides)), L"slidetap.txt", record))
        return false;
    return Tap(window, record);
}
