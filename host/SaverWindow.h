#pragma once

#include <windows.h>

// Opens the saver window (full screen when parent is null, else the preview inside parent) and runs its message
// loop. Returns the exit code of the WM_QUIT that ended the loop; 0 when another full-screen saver runs or no
// window could be created.
int RunSaverWindow(HWND parent);
