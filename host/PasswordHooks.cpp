#include "host/PasswordHooks.h"

#include "host/HostState.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

namespace {

using PwdChangePasswordAFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);

// PASSWORD.CPL while a password is in force.
utility::UniqueModule g_hPasswordLib;

// Non-zero content of "ScreenSaveUsePassword"; the value's type is not looked at, and anything longer than
// four bytes does not fit and counts as no password.
bool PasswordInForce(HKEY desktop) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LONG status =
        RegQueryValueExA(desktop, "ScreenSaveUsePassword", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    return status == ERROR_SUCCESS && data != 0;
}

} // namespace

void LoadPasswordSetting() {
    if (!g_bOlderWindows)
        return;
    if (g_hPasswordLib)
        ReleasePasswordLibrary();

    utility::UniqueRegKey desktop;
    if (!utility::OpenUserKey("Control Panel\\Desktop", KEY_QUERY_VALUE, desktop))
        return;
    if (PasswordInForce(desktop.get())) {
        g_hPasswordLib.reset(LoadLibraryA("PASSWORD.CPL"));
        if (g_hPasswordLib) {
            g_pfnVerifyPassword =
                utility::ProcAddress<VerifyScreenSavePwdFn>(g_hPasswordLib.get(), "VerifyScreenSavePwd");
            if (g_pfnVerifyPassword)
                SetScreenSaverRunning(TRUE);
            else
                ReleasePasswordLibrary();
        }
    }
}

void ReleasePasswordLibrary() {
    if (!g_bOlderWindows || !g_hPasswordLib)
        return;
    // The library goes first; only then are the verifier and the running state cleared.
    g_hPasswordLib.reset();
    if (g_pfnVerifyPassword) {
        g_pfnVerifyPassword = nullptr;
        SetScreenSaverRunning(FALSE);
    }
}

void SetScreenSaverRunning(BOOL on) {
    if (!g_bOlderWindows)
        return;
    UINT previous = 0;
    SystemParametersInfoA(SPI_SCREENSAVERRUNNING, static_cast<UINT>(on), &previous, 0);
}

void ChangeSaverPassword(HWND parent) {
    const utility::UniqueModule mpr(LoadLibraryA("MPR.DLL"));
    if (!mpr)
        return;
    if (auto change = utility::ProcAddress<PwdChangePasswordAFn>(mpr.get(), "PwdChangePasswordA"))
        change("SCRSAVE", parent, 0, nullptr);
}

LRESULT VerifySaverPassword(HWND window) {
    if (!g_pfnVerifyPassword)
        return 1;
    return g_pfnVerifyPassword(window);
}
