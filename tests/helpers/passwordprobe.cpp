// Test helper of the password suite. Prints key=value lines.
//   passwordprobe atom NAME                   whether NAME is in the global atom table, where registered
//                                             window messages live, without registering it
//   passwordprobe sendregistered NAME HWND    registers the message NAME and sends it to HWND; its result (exit
//                                             code 1 when the window does not answer, see WhileAnswering.h)
//   passwordprobe cursorinfo                  the cursor of the foreground thread (hidden when 0)
//   passwordprobe spioff                      switches SPI_SCREENSAVERRUNNING off (after a saver was killed)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/helpers/WhileAnswering.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* command = argv[1];
    if (!strcmp(command, "atom") && argc >= 3) {
        printf("atom=%u\n", static_cast<unsigned>(GlobalFindAtomA(argv[2])));
        return 0;
    }
    if (!strcmp(command, "sendregistered") && argc >= 4) {
        const UINT message = RegisterWindowMessageA(argv[2]);
        HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_strtoui64(argv[3], nullptr, 0)));
        DWORD_PTR result = 0;
        if (!answering::Send(window, message, 0, 0, result))
            return 1;
        printf("message=%u\nresult=%lld\n", message, static_cast<long long>(result));
        return 0;
    }
    if (!strcmp(command, "cursorinfo")) {
        CURSORINFO info = {};
        info.cbSize = sizeof(info);
        if (!GetCursorInfo(&info))
            return 1;
        printf("cursor=%llu\nshowing=%d\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(info.hCursor)),
               (info.flags & CURSOR_SHOWING) ? 1 : 0);
        return 0;
    }
    if (!strcmp(command, "spioff")) {
        UINT previous = 0;
        return SystemParametersInfoA(SPI_SCREENSAVERRUNNING, FALSE, &previous, 0) ? 0 : 1;
    }
    return 2;
}
