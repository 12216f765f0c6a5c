#include "host/SaverWindowProc.h"

#include <imm.h>

#include "host/ExceptionGuard.h"
#include "host/HostState.h"
#include "host/SaverMain.h"
#include "host/ScreenSaver.h"
#include "utility/ProcAddress.h"

namespace {

HMODULE g_hImm = nullptr; // lent by GetModuleHandleA, so never freed here
decltype(&::ImmAssociateContext) g_pfnAssociateContext = nullptr;
HIMC g_hSavedImc = nullptr; // the window's input context before it was detached

// The saver takes no text input: detach the window from the input method when one is already loaded.
void DetachInputMethod(HWND window) {
    g_hImm = GetModuleHandleA("IMM32.DLL");
    if (g_hImm)
        g_pfnAssociateContext = utility::ProcAddress<decltype(g_pfnAssociateContext)>(g_hImm, "ImmAssociateContext");
    if (g_pfnAssociateContext)
        g_hSavedImc = g_pfnAssociateContext(window, nullptr);
}

void RestoreInputMethod(HWND window) {
    if (g_hImm && g_pfnAssociateContext && g_hSavedImc)
        g_pfnAssociateContext(window, g_hSavedImc);
}

// In preview, help and context-menu requests belong to the display settings that host the preview.
LRESULT ForwardToParent(HWND window, UINT message, LPARAM lParam) {
    HWND parent = GetParent(window);
    if (parent && IsWindow(parent))
        PostMessageA(parent, message, reinterpret_cast<WPARAM>(parent), lParam);
    return 1;
}

LRESULT OnFullScreenSysCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
        case SC_NEXTWINDOW:
        case SC_PREVWINDOW:
        case SC_SCREENSAVE:
            return 0;
        case SC_MONITORPOWER:
            PostMessageA(window, WM_CLOSE, 0, 0);
            break;
    }
    return PictureSaverProc(window, WM_SYSCOMMAND, wParam, lParam);
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            DetachInputMethod(window);
            GetCursorPos(&g_ptMouseRef);
            if (!g_bPreview)
                SetCursor(nullptr);
            break;
        case WM_DESTROY:
            // The quit that ends the loop is the saver's to post, after its run is torn down.
            RestoreInputMethod(window);
            break;
        case WM_SETTEXT:
            return 0; // the title identifies a running saver to the next start
        case WM_PAINT:
            if (g_bCloseApproved)
                return DefWindowProcA(window, message, wParam, lParam);
            if (!g_bPreview)
                SetCursor(nullptr);
            break;
        case WM_HELP:
        case WM_CONTEXTMENU:
            if (g_bPreview)
                return ForwardToParent(window, message, lParam);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (g_bCloseApproved)
                return DefWindowProcA(window, message, wParam, lParam);
            break;
        case WM_SYSCOMMAND:
            if (!g_bPreview)
                return OnFullScreenSysCommand(window, wParam, lParam);
            break;
        case WM_TIMER:
            if (g_bCloseApproved)
                return 0;
            Sleep(0); // give up the rest of the time slice before the picture show handles the tick
            break;
    }
    return PictureSaverProc(window, message, wParam, lParam);
}

struct MessageCall {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};

int HandleGuardedMessage(void* context) {
    MessageCall* call = static_cast<MessageCall*>(context);
    call->result = HandleMessage(call->window, call->message, call->wParam, call->lParam);
    return 0;
}

} // namespace

LRESULT CALLBACK SaverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The system calls window procedures from callbacks that swallow exceptions (64-bit Windows, 32-bit programs
    // on it, Wine), so a fault here, in WM_CREATE say, would never reach the guard of SaverMain. Every message
    // therefore runs under the same guard, and a fault ends the run as that guard's handler would.
    MessageCall call = {window, message, wParam, lParam, 0};
    int done = 0;
    if (!RunGuarded(HandleGuardedMessage, &call, &done))
        EndRunAfterException();
    return call.result;
}
