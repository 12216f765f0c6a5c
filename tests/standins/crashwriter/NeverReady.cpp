// Stand-in writer program: alive until the process that started it ends it, and never ready for a crash.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Sleep(INFINITE);
    return 0;
}
