#include "host/HostState.h"

HINSTANCE g_hSaverInstance = nullptr;
BOOL g_bOlderWindows = FALSE;
BOOL g_bPreview = FALSE;
HWND g_hSaverWnd = nullptr;
UINT g_uAutoPlayMsg = 0;
BOOL g_bCloseApproved = FALSE;
BOOL g_bVerifying = FALSE;
DWORD g_dwLastVerifyEnd = kNoVerifyYet;
POINT g_ptMouseRef = {0, 0};
BYTE g_nAcLineStatus = kAcLineStatusUnknown;
VerifyScreenSavePwdFn g_pfnVerifyPassword = nullptr;
