// Test helper: stands in for the system's crash dialog, as the debugger Windows starts for a program's unhandled
// exception (the prefix's AeDebug "Debugger" value).
//   errordialog PID EVENT RECORD   appends "dialog=<program's file name>" to the file RECORD; for the crash
//                                  library's writer it then stays for a while, as a dialog that nobody answers
//                                  behind a full-screen window would; for any other program it ends at once, so
//                                  that the system ends that program as it would without a debugger.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>

#include "utility/Owner.h"

using utility::UniqueFileHandle;
using utility::UniqueHandle;

namespace {

constexpr DWORD kUnansweredMs = 150000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const DWORD pid = strtoul(argv[1], nullptr, 10);
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    char name[MAX_PATH] = "unknown";
    if (process) {
        GetModuleBaseNameA(process.get(), nullptr, name, MAX_PATH);
    }
    const UniqueFileHandle record(CreateFileA(argv[3], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    char line[MAX_PATH + 16];
    const int length = snprintf(line, sizeof(line), "dialog=%s\n", name);
    DWORD written = 0;
    if (record && length > 0) {
        WriteFile(record.get(), line, static_cast<DWORD>(length), &written, nullptr);
    }
    if (lstrcmpiA(name, "ZelCrashWriter.exe") == 0) {
        Sleep(kUnansweredMs);
    }
    return 0;
}
