#include "host/SaverWindow.h"

#include "host/ClosingRules.h"
#include "host/HostState.h"
#include "host/PasswordHooks.h"
#include "host/SaverWindowProc.h"
#include "host/ScreenSaver.h"
#include "utility/Owner.h"

namespace {

constexpr char kClassName[] = "WindowsScreenSaverClass";
constexpr char kFullScreenTitle[] = "Screen Saver";
constexpr char kPreviewTitle[] = "Preview";
constexpr int kIconResource = 100;

struct WindowPlacement {
    DWORD exStyle;
    DWORD style;
    const char* title;
    RECT rect; // left, top, width, height
};

WNDCLASSA SaverClass() {
    WNDCLASSA wc = {};
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
    wc.lpfnWndProc = SaverWindowProc;
    wc.hInstance = g_hSaverInstance;
    wc.hIcon = LoadIconA(g_hSaverInstance, MAKEINTRESOURCEA(kIconResource));
    wc.hCursor = nullptr;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClassName;
    return wc;
}

// The whole virtual screen (all monitors); the screen's clip box when the metrics report nothing.
RECT VirtualScreen() {
    RECT r = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
              GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (r.right == 0 || r.bottom == 0) {
        const utility::WindowDc screen(nullptr);
        RECT clip = {};
        GetClipBox(screen.get(), &clip);
        r = {clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top};
    }
    return r;
}

int PumpMessages() {
    MSG msg = {};
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace

int RunSaverWindow(HWND parent) {
    WNDCLASSA wc = SaverClass();
    WindowPlacement placement;
    if (parent) {
        RECT client = {};
        GetClientRect(parent, &client);
        placement = {0, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, kPreviewTitle, {0, 0, client.right, client.bottom}};
        g_bPreview = TRUE; // before the window exists, so that its WM_CREATE already sees it
    } else {
        placement = {WS_EX_TOPMOST, WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, kFullScreenTitle,
                     VirtualScreen()};
        HWND running = FindWindowA(kClassName, kFullScreenTitle);
        if (running && IsWindow(running)) {
            SetForegroundWindow(running);
            return 0;
        }
        RememberAcLineStatus();
        LoadPasswordSetting();
    }
    g_uAutoPlayMsg = g_bOlderWindows ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0;

    HWND hSaverWnd = nullptr;
    if (RegisterClassA(&wc)) {
        const RECT& r = placement.rect;
        hSaverWnd = CreateWindowExA(placement.exStyle, kClassName, placement.title, placement.style, r.left, r.top,
                                    r.right, r.bottom, parent, nullptr, g_hSaverInstance, nullptr);
    }
    int result = 0;
    if (hSaverWnd) {
        if (!parent)
            SetForegroundWindow(hSaverWnd);
        result = PumpMessages();
    }
    ReleasePasswordLibrary();
    return result;
}
