#pragma once

#include <windows.h>

// The closing rules behind DefaultSaverProc (declared in host/ScreenSaver.h), private to the host and its tests.

// Whether a WM_CLOSE may destroy the window; on older Windows with a password in force it asks for it first.
BOOL ConfirmClose(HWND window);

// Remembers the AC-line status now, against which a later power-status change is judged.
void RememberAcLineStatus();

// State of the closing rules, here rather than in HostState.h because no other file uses it; the unit tests set
// it up directly.
extern BOOL g_bVerifying;       // a password verification request is under way
extern DWORD g_dwLastVerifyEnd; // tick count at the end of the last password check; kNoVerifyYet when none
extern BYTE g_nAcLineStatus;    // the AC-line status last seen; kAcLineStatusUnknown when it could not be read

constexpr DWORD kNoVerifyYet = 0xFFFFFFFF;
constexpr BYTE kAcLineStatusUnknown = 255;
