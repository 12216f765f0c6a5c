#pragma once

#include <windows.h>

// Default handling of the saver window's messages: the rules by which a full-screen saver closes. The picture
// show hands it every message it does not handle itself.
LRESULT DefaultSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether a WM_CLOSE may destroy the window; on older Windows with a password in force it asks for it first.
BOOL ConfirmClose(HWND window);
