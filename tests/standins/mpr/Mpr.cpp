// Stand-in for MPR.DLL's password change. Built twice: with "PwdChangePasswordA" (full/) and without it (bare/).
// The call is recorded with all its arguments; its result is "answer" from "answer.ini" (default 0).
#include <windows.h>

#include "tests/standins/StandinFiles.h"

namespace {

HMODULE g_self = nullptr;

} // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    g_self = instance;
    standin::RecordAttachDetach(instance, "MPR.DLL", reason, reserved);
    return TRUE;
}

#ifndef STANDIN_BARE
extern "C" DWORD WINAPI PwdChangePasswordA(LPCSTR provider, HWND parent, DWORD flags, LPVOID reserved) {
    standin::Record(g_self, "PwdChangePasswordA provider=%s parent=%llu flags=%lu reserved=%llu",
                    provider ? provider : "(null)", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(parent)),
                    static_cast<unsigned long>(flags),
                    static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(reserved)));
    return static_cast<DWORD>(standin::Order(g_self, "answer", 0));
}
#endif
