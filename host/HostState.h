#pragma once

#include <windows.h>

// Process-wide state of the screen-saver host, touched only on the GUI thread. Only g_bPreview is read
// outside the host.
extern HINSTANCE g_hSaverInstance;
extern BOOL g_bOlderWindows; // the platform is VER_PLATFORM_WIN32_WINDOWS
extern BOOL g_bPreview;      // the saver runs as a child of a preview window
extern HWND g_hSaverWnd;
extern UINT g_uAutoPlayMsg; // "QueryCancelAutoPlay", registered on older Windows only
extern BOOL g_bCloseApproved;
extern BOOL g_bVerifying;
extern DWORD g_dwLastVerifyEnd; // tick count at the end of the last password check; kNoVerifyYet when none
extern POINT g_ptMouseRef;      // cursor position the mouse-move rule measures from
extern BYTE g_nAcLineStatus;

using VerifyScreenSavePwdFn = BOOL(WINAPI*)(HWND);
extern VerifyScreenSavePwdFn g_pfnVerifyPassword; // non-null exactly while a screen-saver password is in force

constexpr DWORD kNoVerifyYet = 0xFFFFFFFF;
constexpr BYTE kAcLineStatusUnknown = 255;
