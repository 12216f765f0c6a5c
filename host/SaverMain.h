#pragma once

#include <windows.h>

// Prepares the host and runs the mode the command tail asks for; the result becomes the process exit code.
int SaverMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int showCommand);

// What the exception guard's handler does where it cannot return -1 to the entry: tells the system that no saver
// runs any more and ends the process with -1.
[[noreturn]] void EndRunAfterException();

// Ends the process with exitCode. While a thread of the saver's own is at work it is ended outright, so that the
// end never waits for that work nor for a lock the stopped thread may hold.
[[noreturn]] void EndSaverProcess(UINT exitCode);

// The decimal window handle at the start of text; 0 when text does not start with a digit.
HWND ParseWindowHandle(const char* text);

// Shows the configure dialog; returns its result, -1 when it cannot be shown, 0 when the dialog classes fail.
INT_PTR ShowConfigureDialog(HWND parent);
