#pragma once

#include <windows.h>

// Where the screen-saver host and the saver meet. The host owns the process, the window and its message loop; the
// saver supplies what it shows and its configure dialog. Nothing else of the host is the saver's business.

// Supplied by the saver.

// The saver's window procedure. The host hands it every message of the saver window that passes the host's
// filter; whatever it does not handle itself it hands to DefaultSaverProc and returns that result. On WM_DESTROY
// it tears its run down and then posts WM_QUIT, which ends the host's message loop.
LRESULT PictureSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog procedure of the configure dialog.
INT_PTR CALLBACK ConfigureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the window classes the configure dialog needs; non-zero to go on and show the dialog.
BOOL RegisterSaverDialogClasses(HINSTANCE instance);

// True while a thread of the saver's own is at work that the end of the process must not wait for; the host then
// ends the process without letting the libraries clean up, as one of them may have been stopped holding a lock.
bool SaverWorkerBusy();

// Lent by the host.

// Default handling of the saver window's messages: the rules by which a full-screen saver closes.
LRESULT DefaultSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs body(context) on a thread of the saver's own under the guard of the window's messages: a fault in it ends
// the run as a crash, with the crash library's report, as a fault on the window's thread does.
void RunGuardedWork(void (*body)(void*), void* context);

extern BOOL g_bPreview;            // the saver runs as a child of a preview window
extern HINSTANCE g_hSaverInstance; // the saver's module, for its resources and classes
