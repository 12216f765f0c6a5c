// Stand-in for the older platform's PASSWORD.CPL. Built twice: with "VerifyScreenSavePwd" (full/) and without
// it (bare/). The verifier records its call and answers as "answer.ini" says:
//   answer=N       the result (default 0, the password was not given)
//   send_close=1   sends WM_CLOSE to the window while verifying and records the result and whether it still exists
//   post_close=N   posts N WM_CLOSE to the window
//   pump_ms=N      dispatches the thread's messages for N ms before answering, as a password dialog would
//   show_cursor=1  shows the arrow cursor, as a password dialog would
#include <windows.h>

#include "tests/standins/StandinFiles.h"

namespace {

HMODULE g_self = nullptr;

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    g_self = instance;
    standin::RecordAttachDetach(instance, "PASSWORD.CPL", reason, reserved);
    return TRUE;
}

#ifndef STANDIN_BARE
namespace {

void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

} // namespace

extern "C" BOOL WINAPI VerifyScreenSavePwd(HWND window) {
    standin::Record(g_self, "VerifyScreenSavePwd hwnd=%llu",
                    static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    if (standin::Order(g_self, "send_close", 0)) {
        const LRESULT result = SendMessageA(window, WM_CLOSE, 0, 0);
        standin::Record(g_self, "send_close result=%lld window=%d", static_cast<long long>(result),
                        IsWindow(window) ? 1 : 0);
    }
    if (standin::Order(g_self, "show_cursor", 0))
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512))); // IDC_ARROW
    for (long i = standin::Order(g_self, "post_close", 0); i > 0; --i)
        PostMessageA(window, WM_CLOSE, 0, 0);
    PumpMessages(static_cast<DWORD>(standin::Order(g_self, "pump_ms", 0)));
    const BOOL answer = static_cast<BOOL>(standin::Order(g_self, "answer", 0));
    standin::Record(g_self, "VerifyScreenSavePwd answer=%d window=%d", answer, IsWindow(window) ? 1 : 0);
    return answer;
}
#endif
