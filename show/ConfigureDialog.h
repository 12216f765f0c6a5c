#pragma once

#include <windows.h>

// Dialog procedure of the configure dialog: it shows where the pictures come from; they are chosen in the
// wallpaper application.
INT_PTR CALLBACK ConfigureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the window classes the configure dialog needs (none); non-zero to go on.
BOOL RegisterSaverDialogClasses(HINSTANCE instance);
