// Test helper: finds, inspects and talks to windows for the end-to-end suites. Prints key=value lines; a window's
// lines include shown=1 when it is visible and the window Windows finds at its centre is it or one of its children.
//   winfo find CLASS TITLE            the top-level window (TITLE "-" means any title)
//   winfo child PARENT                the first child window of PARENT
//   winfo post HWND MSG WPARAM LPARAM / winfo send HWND MSG WPARAM LPARAM
//                                     send prints result=...; send, ticks, paint and settle fail (exit code 1)
//                                     when the window is gone, its thread stopped handling messages or is caught
//                                     in a loop (WhileAnswering)
//   winfo settext HWND TEXT           WM_SETTEXT, then the text the window reports
//   winfo foreground                  the foreground window
//   winfo cursor                      the cursor position Windows reports
//   winfo at X Y                      the window Windows finds at that screen point, the one that gets the mouse
//                                     messages there
//   winfo spi                         SPI_GETSCREENSAVEACTIVE and SPI_GETSCREENSAVERRUNNING
//   winfo metrics                     virtual and primary screen sizes
//   winfo monitors                    each monitor Windows reports: its rectangle and whether it is the
//                                     primary; then their count
//   winfo parent WIDTH HEIGHT SECONDS a preview parent window with that client size; reports the messages
//                                     WM_HELP and WM_CONTEXTMENU it receives
//   winfo dialog TITLE                the dialog with that title: its static texts and buttons
//   winfo acp                         the ANSI code page
//   winfo ticks HWND COUNT            sends COUNT slide-timer ticks (WM_TIMER, timer 1), one after the other
//   winfo paint HWND COUNT            COUNT times: invalidates the whole window and waits for its paint
//   winfo settle HWND                 waits until the window has nothing left to paint: the paint that took its
//                                     update region, if it had one, has ended
//   winfo answers                     sends WM_NULL to every top-level window, each judged as send is; prints
//                                     silent=<hwnd> <class> <process id> per window that did not answer (and
//                                     still exists), then windows=<count>
// Every run first writes "winfo: started" to its error stream, unbuffered: a failed run without that line is one
// that Wine never brought to this program (its output to a pipe is lost when the process is ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/helpers/WhileAnswering.h"
#include "utility/Owner.h"

namespace {

using answering::Errand;
using answering::SendOne;
using answering::WhileAnswering;

bool SendTicks(Errand& errand) {
    for (int i = 0; i < errand.count; ++i) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(errand.window, WM_TIMER, 1, 0, SMTO_NORMAL, INFINITE, &result))
            return false;
        InterlockedIncrement(&errand.steps);
    }
    return true;
}

// Waits until the window has nothing left to paint: its paint took the update region, if it had one, and has
// ended (a sent message is handled only back in the message loop).
bool PaintedAll(HWND window) {
    while (GetUpdateRect(window, nullptr, FALSE)) {
        if (!IsWindow(window))
            return false;
        Sleep(1);
    }
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, INFINITE, &result) != 0;
}

bool Paint(Errand& errand) {
    for (int i = 0; i < errand.count; ++i) {
        // The window paints once for each invalidation.
        InvalidateRect(errand.window, nullptr, FALSE);
        if (!PaintedAll(errand.window))
            return false;
        InterlockedIncrement(&errand.steps);
    }
    return true;
}

bool Settle(Errand& errand) {
    if (!PaintedAll(errand.window))
        return false;
    InterlockedIncrement(&errand.steps);
    return true;
}

UINT_PTR Number(const char* text) {
    return static_cast<UINT_PTR>(_strtoui64(text, nullptr, 0));
}

HWND HandleArg(const char* text) {
    return reinterpret_cast<HWND>(Number(text));
}

void PrintWindow(HWND window) {
    char cls[256] = {}, title[256] = {};
    GetClassNameA(window, cls, sizeof(cls));
    GetWindowTextA(window, title, sizeof(title));
    RECT r = {};
    GetWindowRect(window, &r);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
    // Judged with the style printed, read once: a window that is being shown gets WS_VISIBLE between two reads, and
    // the lines must not say visible with a style that is not.
    const bool visible = (style & WS_VISIBLE) != 0 && IsWindowVisible(window);
    printf("hwnd=%llu\nclass=%s\ntitle=%s\nleft=%ld\ntop=%ld\nright=%ld\nbottom=%ld\n",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)), cls, title, r.left, r.top, r.right,
           r.bottom);
    printf("style=0x%08lx\nexstyle=0x%08lx\ntopmost=%d\nvisible=%d\nparent=%llu\npid=%lu\n",
           static_cast<unsigned long>(style), static_cast<unsigned long>(exStyle), (exStyle & WS_EX_TOPMOST) ? 1 : 0,
           visible ? 1 : 0, static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetParent(window))), pid);
    // Wine's X window for this window, once it has one: keyboard input reaches the window only once X gives that
    // window the input focus.
    printf("xwindow=%llu\n",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetPropA(window, "__wine_x11_whole_window"))));
    // What the user sees: a window covered at its centre, or of no size, is not shown, whatever its style says.
    const POINT centre = {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
    HWND atCentre = WindowFromPoint(centre);
    const bool shown =
        visible && r.right > r.left && r.bottom > r.top && (atCentre == window || IsChild(window, atCentre));
    printf("shown=%d\n", shown ? 1 : 0);
    WNDCLASSA wc = {};
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    if (GetClassInfoA(instance, cls, &wc))
        printf("classstyle=0x%x\nclasscursor=%d\nclassicon=%d\n", wc.style, wc.hCursor ? 1 : 0, wc.hIcon ? 1 : 0);
}

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_HELP:
        case WM_CONTEXTMENU:
            printf("received=%s wparam=%llu lparam=%lld\n", message == WM_HELP ? "WM_HELP" : "WM_CONTEXTMENU",
                   static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
            fflush(stdout);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RunParent(int width, int height, int seconds) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "ZelTestPreviewParent";
    RegisterClassA(&wc);
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA(wc.lpszClassName, "Preview parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    printf("hwnd=%llu\nclientwidth=%ld\nclientheight=%ld\nclientx=%ld\nclienty=%ld\n",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)), client.right, client.bottom, origin.x,
           origin.y);
    fflush(stdout);
    SetTimer(window, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_TIMER && msg.hwnd == window)
            DestroyWindow(window);
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

BOOL CALLBACK PrintMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    int& index = *reinterpret_cast<int*>(data);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(monitor, &info))
        printf("monitor%d=%ld %ld %ld %ld %d\n", index++, info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
               info.rcMonitor.bottom, (info.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0);
    return TRUE;
}

// One top-level window: whether it answers, judged as every send here is (WhileAnswering), not by a fixed time-out.
BOOL CALLBACK CheckAnswer(HWND window, LPARAM data) {
    ++*reinterpret_cast<int*>(data);
    Errand errand = {SendOne, window, 0, WM_NULL, 0, 1, 0, 0};
    if (!WhileAnswering(errand) && IsWindow(window)) {
        char cls[256] = {};
        GetClassNameA(window, cls, sizeof(cls));
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        printf("silent=%p %s %lu\n", static_cast<void*>(window), cls, pid);
    }
    return TRUE;
}

BOOL CALLBACK PrintDialogChild(HWND child, LPARAM) {
    char cls[64] = {}, text[512] = {};
    GetClassNameA(child, cls, sizeof(cls));
    GetWindowTextA(child, text, sizeof(text));
    printf("control=%d %s %s\n", GetDlgCtrlID(child), cls, text);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    fputs("winfo: started\n", stderr);
    if (argc < 2)
        return 2;
    const char* command = argv[1];
    if (!strcmp(command, "find") && argc >= 4) {
        HWND window = FindWindowA(argv[2], strcmp(argv[3], "-") ? argv[3] : nullptr);
        if (window)
            PrintWindow(window);
        return 0;
    }
    if (!strcmp(command, "child") && argc >= 3) {
        HWND child = GetWindow(HandleArg(argv[2]), GW_CHILD);
        if (child)
            PrintWindow(child);
        return 0;
    }
    if ((!strcmp(command, "post") || !strcmp(command, "send")) && argc >= 6) {
        HWND window = HandleArg(argv[2]);
        const UINT message = static_cast<UINT>(Number(argv[3]));
        const WPARAM wParam = Number(argv[4]);
        const LPARAM lParam = static_cast<LPARAM>(_strtoi64(argv[5], nullptr, 0));
        if (!strcmp(command, "post"))
            return PostMessageA(window, message, wParam, lParam) ? 0 : 1;
        Errand errand = {SendOne, window, wParam, message, lParam, 1, 0, 0};
        if (!WhileAnswering(errand))
            return 1;
        printf("result=%lld\n", static_cast<long long>(errand.result));
        return 0;
    }
    if (!strcmp(command, "settext") && argc >= 4) {
        HWND window = HandleArg(argv[2]);
        const LRESULT result = SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
        char title[256] = {};
        GetWindowTextA(window, title, sizeof(title));
        printf("result=%lld\ntitle=%s\n", static_cast<long long>(result), title);
        return 0;
    }
    if (!strcmp(command, "cursor")) {
        POINT at = {};
        GetCursorPos(&at);
        printf("x=%ld\ny=%ld\n", at.x, at.y);
        return 0;
    }
    if (!strcmp(command, "at") && argc >= 4) {
        HWND window = WindowFromPoint({atol(argv[2]), atol(argv[3])});
        if (window)
            PrintWindow(window);
        return 0;
    }
    if (!strcmp(command, "foreground")) {
        printf("hwnd=%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetForegroundWindow())));
        return 0;
    }
    if (!strcmp(command, "spi")) {
        BOOL active = FALSE, running = FALSE;
        SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
        SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
        printf("active=%d\nrunning=%d\n", active ? 1 : 0, running ? 1 : 0);
        return 0;
    }
    if (!strcmp(command, "metrics")) {
        printf("vx=%d\nvy=%d\nvwidth=%d\nvheight=%d\nwidth=%d\nheight=%d\n", GetSystemMetrics(SM_XVIRTUALSCREEN),
               GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
               GetSystemMetrics(SM_CYVIRTUALSCREEN), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return 0;
    }
    if (!strcmp(command, "monitors")) {
        int index = 0;
        EnumDisplayMonitors(nullptr, nullptr, PrintMonitor, reinterpret_cast<LPARAM>(&index));
        printf("count=%d\n", index);
        return 0;
    }
    if (!strcmp(command, "acp")) {
        printf("acp=%u\n", GetACP());
        return 0;
    }
    if ((!strcmp(command, "ticks") || !strcmp(command, "paint")) && argc >= 4) {
        Errand errand = {
            !strcmp(command, "ticks") ? SendTicks : Paint, HandleArg(argv[2]), 0, 0, 0, atoi(argv[3]), 0, 0};
        return WhileAnswering(errand) ? 0 : 1;
    }
    if (!strcmp(command, "settle") && argc >= 3) {
        Errand errand = {Settle, HandleArg(argv[2]), 0, 0, 0, 1, 0, 0};
        return WhileAnswering(errand) ? 0 : 1;
    }
    if (!strcmp(command, "answers")) {
        int windows = 0;
        EnumWindows(CheckAnswer, reinterpret_cast<LPARAM>(&windows));
        printf("windows=%d\n", windows);
        return 0;
    }
    if (!strcmp(command, "parent") && argc >= 5)
        return RunParent(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    if (!strcmp(command, "dialog") && argc >= 3) {
        HWND dialog = FindWindowA(MAKEINTATOM(32770), argv[2]);
        if (!dialog)
            return 0;
        PrintWindow(dialog);
        EnumChildWindows(dialog, PrintDialogChild, 0);
        return 0;
    }
    return 2;
}
