#pragma once

#include <windows.h>

class CPictureScreenSave;

// The screen saver's own window procedure: sets the run up on WM_CREATE, paints the slides, counts the slide
// timer's ticks and tears the run down on WM_DESTROY; everything else goes to DefaultSaverProc.
LRESULT PictureSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

extern CPictureScreenSave* g_pScreenSave; // the running picture show, from WM_CREATE to WM_DESTROY
extern UINT_PTR g_nTimerId;
extern int g_nSlideTicks; // 100 ms ticks towards the next slide change
extern RECT g_rcPaint;
