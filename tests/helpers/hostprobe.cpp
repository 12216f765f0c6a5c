// Test helper for the host suites: what winfo cannot do for a window of another process. Prints key=value lines.
//   hostprobe class HWND   the window's class: its style, and whether it has a cursor and an icon
//   hostprobe help HWND    sends WM_HELP with a filled HELPINFO, as the system does for F1 (a null lParam cannot
//                          be marshalled to another process); prints the answer, exit code 1 when the window
//                          does not answer (see WhileAnswering.h)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/helpers/WhileAnswering.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_strtoui64(argv[2], nullptr, 0)));
    if (!strcmp(argv[1], "class")) {
        // Unlike GetClassInfo, which looks in the calling process, these read the class of the window itself.
        printf("classstyle=0x%lx\nclasscursor=%d\nclassicon=%d\n",
               static_cast<unsigned long>(GetClassLongPtrA(window, GCL_STYLE)),
               GetClassLongPtrA(window, GCLP_HCURSOR) ? 1 : 0, GetClassLongPtrA(window, GCLP_HICON) ? 1 : 0);
        return 0;
    }
    if (!strcmp(argv[1], "help")) {
        HELPINFO help = {};
        help.cbSize = sizeof(help);
        help.iContextType = HELPINFO_WINDOW;
        help.hItemHandle = window;
        help.MousePos = {10, 20};
        DWORD_PTR result = 0;
        if (!answering::Send(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&help), result))
            return 1;
        printf("result=%lld\n", static_cast<long long>(result));
        return 0;
    }
    return 2;
}
