#include <windows.h>

#include "host/SaverEntry.h"

// The run-time's start-up code calls this; everything happens in SaverEntry, which ends the process itself.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SaverEntry();
}
