#include "host/PasswordHooks.h"

#include "host/HostState.h"

namespace {

using VerifyScreenSavePwdFn = BOOL(WINAPI*)(HWND);
using PwdChangePasswordAFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);

// Non-zero content of "ScreenSaveUsePassword"; the value's type is not looked at, and anything longer than
// four bytes does not fit and counts as no password.
bool PasswordInForce(HKEY desktop) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LONG status =
        RegQueryValueExA(desktop, "ScreenSaveUsePassword", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    return status == ERROR_SUCCESS && data != 0;
}

template <class Fn> Fn ProcAs(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

void LoadPasswordSetting() {
    if (!g_bOlderWindows)
        return;
    if (g_hPasswordLib)
        ReleasePasswordLibrary();

    HKEY desktop = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &desktop) != ERROR_SUCCESS)
        return;
    if (PasswordInForce(desktop)) {
        g_hPasswordLib = LoadLibraryA("PASSWORD.CPL");
        if (g_hPasswordLib) {
            g_pfnVerifyPassword = GetProcAddress(g_hPasswordLib, "VerifyScreenSavePwd");
            if (g_pfnVerifyPassword)
                SetScreenSaverRunning(TRUE);
            else
                ReleasePasswordLibrary();
        }
    }
    RegCloseKey(desktop);
}

void ReleasePasswordLibrary() {
    if (!g_bOlderWindows || !g_hPasswordLib)
        return;
    FreeLibrary(g_hPasswordLib);
    g_hPasswordLib = nullptr;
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
    HMODULE mpr = LoadLibraryA("MPR.DLL");
    if (!mpr)
        return;
    if (auto change = ProcAs<PwdChangePasswordAFn>(mpr, "PwdChangePasswordA"))
        change("SCRSAVE", parent, 0, nullptr);
    FreeLibrary(mpr);
}

LRESULT VerifySaverPassword(HWND window) {
    if (!g_pfnVerifyPassword)
        return 1;
    auto verify = reinterpret_cast<VerifyScreenSavePwdFn>(reinterpret_cast<void*>(g_pfnVerifyPassword));
    return verify(window);
}
