#include "host/SaverEntry.h"

#include <windows.h>

#include "host/SaverMain.h"

namespace {

bool IsAboveSpace(char c) {
    return static_cast<unsigned char>(c) > ' ';
}

// The text after the program name and the blanks behind it.
const char* CommandTail(const char* line) {
    if (*line == '"') {
        line = CharNextA(line);
        while (*line && *line != '"')
            line = CharNextA(line);
        if (*line == '"')
            ++line;
    } else {
        while (IsAboveSpace(*line))
            line = CharNextA(line);
    }
    while (*line && !IsAboveSpace(*line))
        line = CharNextA(line);
    return line;
}

int StartupShowCommand() {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

} // namespace

void SaverEntry() {
    const char* tail = CommandTail(GetCommandLineA());
    const int result = SaverMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(tail), StartupShowCommand());
    // Ends the process here, so the run-time's exit processing never runs: no atexit function and no destructor of
    // a static object is called, and the singletons, GDI+ among them, live to the very end.
    EndSaverProcess(static_cast<UINT>(result));
}
