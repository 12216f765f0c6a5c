#pragma once

#include <windows.h>

// Screen-saver password hooks of older Windows (platform VER_PLATFORM_WIN32_WINDOWS). On every other platform
// each of these does nothing.

// Loads the verifier of PASSWORD.CPL when "ScreenSaveUsePassword" puts a password in force.
void LoadPasswordSetting();

// Frees PASSWORD.CPL and, when a verifier was in force, tells the system that the saver no longer runs.
void ReleasePasswordLibrary();

// Tells the system whether a screen saver runs (SPI_SCREENSAVERRUNNING).
void SetScreenSaverRunning(BOOL on);

// Lets the user change the screen-saver password through MPR.DLL.
void ChangeSaverPassword(HWND parent);

// Asks the loaded verifier for the password; 1 when no verifier is loaded.
LRESULT VerifySaverPassword(HWND window);
