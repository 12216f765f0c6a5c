// Test helper: starts a program with an exact command line, for tails that a shell or Wine's own argument
// quoting would change (unclosed quotes, bytes above 127, very long texts). Prints key=value lines.
//   launch run APP HEXLINE [TIMEOUT_MS]   CreateProcessA(APP, the bytes of HEXLINE); waits; exit=<code>, or
//                                         exit=timeout (the process is then ended)
//   launch bench APP HEXLINE              starts a full-screen run, waits for its window to be visible and
//                                         prints the milliseconds taken; then closes it and prints its exit
//   launch time APP HEXLINE               milliseconds from the start of the process to its end
//   launch picture APP HEXLINE            milliseconds from the start of the process to a picture (anything but
//                                         black) at the centre of the screen; then ends the process
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/Owner.h"

using utility::UniqueHandle;

namespace {

bool FromHex(const char* hex, std::string& bytes) {
    const size_t n = strlen(hex);
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        bytes.push_back(static_cast<char>(strtoul(pair, &end, 16)));
        if (*end)
            return false;
    }
    return true;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

bool Start(const char* app, std::string line, UniqueHandle& process) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    line.push_back('\0'); // CreateProcessA may write into the buffer
    if (!CreateProcessA(app, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        printf("error=%lu\n", GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    process.reset(info.hProcess);
    return true;
}

void PrintExit(HANDLE process, DWORD timeoutMs) {
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        printf("exit=timeout\n");
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    printf("exit=%ld\n", static_cast<long>(code));
}

HWND VisibleSaverOf(DWORD pid) {
    HWND window = FindWindowA("WindowsScreenSaverClass", "Screen Saver");
    DWORD owner = 0;
    if (window)
        GetWindowThreadProcessId(window, &owner);
    return window && owner == pid && IsWindowVisible(window) ? window : nullptr;
}

// Looks every millisecond from start on until seen() holds, then prints "<name>_ms=" and the time it took; false,
// with "<name>=never" and the exit printed, when the process ended first or limitMs passed.
template <class Seen>
bool PrintTimeUntil(HANDLE process, const LARGE_INTEGER& start, double limitMs, const char* name, Seen seen) {
    while (!seen()) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 || Milliseconds(start, Now()) > limitMs) {
            printf("%s=never\n", name);
            PrintExit(process, 0);
            return false;
        }
        Sleep(1);
    }
    printf("%s_ms=%.1f\n", name, Milliseconds(start, Now()));
    return true;
}

int Bench(const char* app, const std::string& line) {
    UniqueHandle process;
    const LARGE_INTEGER start = Now();
    if (!Start(app, line, process))
        return 1;
    const DWORD pid = GetProcessId(process.get());
    HWND window = nullptr;
    if (!PrintTimeUntil(process.get(), start, 10000, "shown",
                        [&] { return (window = VisibleSaverOf(pid)) != nullptr; }))
        return 1;
    PostMessageA(window, WM_CLOSE, 0, 0);
    PrintExit(process.get(), 10000);
    return 0;
}

int Picture(const char* app, const std::string& line) {
    UniqueHandle process;
    const LARGE_INTEGER start = Now();
    if (!Start(app, line, process))
        return 1;
    const utility::WindowDc screen(nullptr);
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    const auto shown = [&] {
        const COLORREF colour = GetPixel(screen.get(), x, y);
        return colour != CLR_INVALID && colour != RGB(0, 0, 0);
    };
    if (!PrintTimeUntil(process.get(), start, 20000, "picture", shown))
        return 1;
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
    return 0;
}

int Time(const char* app, const std::string& line) {
    UniqueHandle process;
    const LARGE_INTEGER start = Now();
    if (!Start(app, line, process))
        return 1;
    WaitForSingleObject(process.get(), INFINITE);
    printf("ended_ms=%.1f\n", Milliseconds(start, Now()));
    PrintExit(process.get(), 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string line;
    if (argc < 4 || !FromHex(argv[3], line))
        return 2;
    const char* command = argv[1];
    const char* app = argv[2];
    if (!strcmp(command, "run")) {
        UniqueHandle process;
        if (!Start(app, line, process))
            return 1;
        PrintExit(process.get(), argc >= 5 ? static_cast<DWORD>(atol(argv[4])) : 10000);
        return 0;
    }
    if (!strcmp(command, "bench"))
        return Bench(app, line);
    if (!strcmp(command, "time"))
        return Time(app, line);
    if (!strcmp(command, "picture"))
        return Picture(app, line);
    return 2;
}
