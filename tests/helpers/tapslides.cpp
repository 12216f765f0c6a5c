// Test helper: taps a running saver window's slides through slidetap.dll, loaded into the saver from this
// helper's folder.
//   tapslides HWND RECORD run|hold   RECORD: the file that gets a line "paint ticks=N" for every paint and
//                                    "tick us=T" for every tick of the window's own slide timer, T its time in
//                                    microseconds (the first call names it; later calls only switch)
//                                    run: the window's own slide-timer ticks reach it; hold: they are kept from it
// Prints "tapped=1" on success.
//   tapslides HWND gdi SPARE         takes up the saver process's free GDI handle table entries but SPARE (the
//                                    regions taken before given back first); prints free=N, the entries it
//                                    found free
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/helpers/RemoteLibrary.h"
#include "tests/helpers/slidetap/SlideTap.h"
#include "utility/Owner.h"

namespace {

utility::UniqueHandle OpenSaver(ULONGLONG window) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(window)), &pid) == 0)
        return utility::UniqueHandle();
    return utility::UniqueHandle(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_READ |
                                                 PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
                                             FALSE, pid));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[2], "gdi") == 0) {
        utility::UniqueHandle process = OpenSaver(_strtoui64(argv[1], nullptr, 0));
        const DWORD spare = strtoul(argv[3], nullptr, 10);
        const DWORD found =
            process.valid() ? remote::RunInProcess(process.get(), L"slidetap.dll", "SpareGdi", &spare, sizeof(spare))
                            : 0;
        if (found == 0)
            return 1;
        printf("free=%lu\n", static_cast<unsigned long>(found - 1));
        return 0;
    }
    if (argc < 4 || (strcmp(argv[3], "run") != 0 && strcmp(argv[3], "hold") != 0)) {
        fprintf(stderr, "usage: tapslides HWND RECORD run|hold | tapslides HWND gdi SPARE\n");
        return 2;
    }
    SlideTapRequest request = {};
    request.window = _strtoui64(argv[1], nullptr, 0);
    request.hold = strcmp(argv[3], "hold") == 0;
    if (MultiByteToWideChar(CP_ACP, 0, argv[2], -1, request.record, MAX_PATH) == 0)
        return 1;
    utility::UniqueHandle process = OpenSaver(request.window);
    if (!process.valid())
        return 1;
    if (remote::RunInProcess(process.get(), L"slidetap.dll", "TapSlides", &request, sizeof(request)) != 1)
        return 1;
    printf("tapped=1\n");
    return 0;
}
