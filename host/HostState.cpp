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
HMODULE g_hImm = nullptr;
FARPROC g_pfnAssociateContext = nullptr;
HIMC g_hSavedImc = nullptr;
HMODULE g_hPasswordLib = nullptr;
FARPROC g_pfnVerifyPassword = nullptr;
