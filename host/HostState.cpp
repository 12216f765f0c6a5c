#include "host/HostState.h"

#include "host/ScreenSaver.h"

HINSTANCE g_hSaverInstance = nullptr;
BOOL g_bOlderWindows = FALSE;
BOOL g_bPreview = FALSE;
UINT g_uAutoPlayMsg = 0;
BOOL g_bCloseApproved = FALSE;
POINT g_ptMouseRef = {0, 0};
VerifyScreenSavePwdFn g_pfnVerifyPassword = nullptr;
