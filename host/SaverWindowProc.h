#pragma once

#include <windows.h>

// Window procedure of the saver class: prepares and filters every message before the picture show sees it.
LRESULT CALLBACK SaverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
