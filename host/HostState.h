#pragma once

#include <windows.h>

// Process-wide state that several files of the screen-saver host share, touched only on the GUI thread; private
// to the host and its tests. What the host lends the saver (the preview flag, the instance) is declared in
// host/ScreenSaver.h. State that one file alone uses lives in that file.
extern BOOL g_bOlderWindows; // the platform is VER_PLATFORM_WIN32_WINDOWS
extern UINT g_uAutoPlayMsg;  // "QueryCancelAutoPlay", registered on older Windows only
extern BOOL g_bCloseApproved;
extern POINT g_ptMouseRef; // cursor position the mouse-move rule measures from

using VerifyScreenSavePwdFn = BOOL(WINAPI*)(HWND);
extern VerifyScreenSavePwdFn g_pfnVerifyPassword; // non-null exactly while a screen-saver password is in force
