#pragma once

class CPictureScreenSave;

// State of the saver's procedure, PictureSaverProc (declared in host/ScreenSaver.h): it sets the run up on
// WM_CREATE, paints the slides, counts the slide timer's ticks and tears the run down on WM_DESTROY.
extern CPictureScreenSave* g_pScreenSave; // the running picture show, from WM_CREATE to WM_DESTROY
extern int g_nSlideTicks;                 // 100 ms ticks towards the next slide change
