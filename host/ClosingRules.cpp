#include "host/ClosingRules.h"

#include <cstdlib>

#include "host/HostState.h"
#include "host/PasswordHooks.h"
#include "host/ScreenSaver.h"

BOOL g_bVerifying = FALSE;
DWORD g_dwLastVerifyEnd = kNoVerifyYet;
BYTE g_nAcLineStatus = kAcLineStatusUnknown;

namespace {

constexpr unsigned kMouseMoveThreshold = 4; // pixels, horizontal plus vertical
constexpr DWORD kQuietPeriodMs = 200;
constexpr UINT kVerifyRequest = WM_APP;

void RequestClose(HWND window) {
    PostMessageA(window, WM_CLOSE, 0, 0);
}

BYTE ReadAcLineStatus() {
    SYSTEM_POWER_STATUS power = {};
    return GetSystemPowerStatus(&power) ? power.ACLineStatus : kAcLineStatusUnknown;
}

void ApplyMouseMoveRule(HWND window) {
    POINT now = {};
    GetCursorPos(&now);
    const unsigned dx = static_cast<unsigned>(std::abs(now.x - g_ptMouseRef.x));
    const unsigned dy = static_cast<unsigned>(std::abs(now.y - g_ptMouseRef.y));
    if (dx + dy > kMouseMoveThreshold) {
        RequestClose(window);
        g_ptMouseRef = now;
    }
}

void ApplyPowerBroadcastRule(HWND window, WPARAM event, LPARAM lParam) {
    switch (event) {
        case PBT_APMRESUMECRITICAL:
        case PBT_APMRESUMESUSPEND:
        case PBT_APMRESUMESTANDBY:
        case PBT_APMRESUMEAUTOMATIC:
            if (!(lParam & PBTF_APMRESUMEFROMFAILURE))
                RequestClose(window);
            break;
        case PBT_APMPOWERSTATUSCHANGE: {
            const BYTE status = ReadAcLineStatus();
            const bool changed = status != g_nAcLineStatus;
            g_nAcLineStatus = status;
            if (changed)
                RequestClose(window);
            break;
        }
        default: // the query, suspend and standby events, and any event not known here
            RequestClose(window);
            break;
    }
}

// The closing rules of a running full-screen saver. Returns true when the message is answered here.
bool ApplyClosingRule(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) {
    switch (message) {
        case WM_SHOWWINDOW:
            if (wParam)
                SetCursor(nullptr);
            break;
        case WM_ACTIVATEAPP:
            if (!wParam)
                RequestClose(window);
            break;
        case WM_SETCURSOR:
            SetCursor(nullptr);
            answer = 1;
            return true;
        case WM_POWER:
            if (wParam == PWR_CRITICALRESUME)
                RequestClose(window);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            RequestClose(window);
            break;
        case WM_MOUSEMOVE:
            ApplyMouseMoveRule(window);
            break;
        case WM_POWERBROADCAST:
            ApplyPowerBroadcastRule(window, wParam, lParam);
            break;
    }
    return false;
}

} // namespace

LRESULT DefaultSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_bPreview && !g_bCloseApproved) {
        if (message == WM_CLOSE) {
            if (g_bOlderWindows && !ConfirmClose(window)) {
                GetCursorPos(&g_ptMouseRef);
                return 0;
            }
        } else if (message == kVerifyRequest) {
            if (g_bOlderWindows)
                return VerifySaverPassword(window);
        } else if (!g_bVerifying) {
            LRESULT answer = 0;
            if (ApplyClosingRule(window, message, wParam, lParam, answer))
                return answer;
        }
    }
    if (g_uAutoPlayMsg && message == g_uAutoPlayMsg) {
        RequestClose(window);
        return g_pfnVerifyPassword ? 1 : 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RememberAcLineStatus() {
    g_nAcLineStatus = ReadAcLineStatus();
}

BOOL ConfirmClose(HWND window) {
    if (g_bVerifying)
        return FALSE;
    if (!g_pfnVerifyPassword) {
        g_bCloseApproved = TRUE;
        return TRUE;
    }
    const DWORD now = GetTickCount();
    if (g_dwLastVerifyEnd != kNoVerifyYet && now - g_dwLastVerifyEnd < kQuietPeriodMs)
        return FALSE;

    g_bVerifying = TRUE;
    MSG tick;
    for (int i = 0; i < 2; ++i) // ticks queued meanwhile would only repaint behind the password prompt
        PeekMessageA(&tick, window, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
    const LRESULT result = SendMessageA(window, kVerifyRequest, 0, 0);
    g_bCloseApproved = result != 0;
    g_bVerifying = FALSE;
    if (!result)
        SetCursor(nullptr);
    g_dwLastVerifyEnd = GetTickCount();
    return g_bCloseApproved;
}
