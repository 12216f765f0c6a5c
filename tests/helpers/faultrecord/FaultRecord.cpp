// Test library that the crashsaver helper loads into a running saver: it records the saver's first fault as the
// process itself receives it, ahead of every handler of the saver, so that a report can be held against it.
#include <windows.h>

namespace {

// The record file, open from StartRecording until the process ends.
HANDLE g_file = INVALID_HANDLE_VALUE;
LONG volatile g_recorded;

char* PutNumber(char* out, DWORD value, DWORD base) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// Writes "code=0x<code> thread=<id>" for the first exception of severity "error", with one system call.
volatile int g_depthStep = 1;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return depth > 0 ? Recurse(depth + g_depthStep) + page[0] : 0;
}

LONG CALLBACK RecordFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000) != 0xC0000000 || InterlockedExchange(&g_recorded, 1) != 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    char line[64];
    char* out = line;
    for (const char* text = "code=0x"; *text != '\0'; ++text) {
        *out++ = *text;
    }
    out = PutNumber(out, code, 16);
    for (const char* text = " thread="; *text != '\0'; ++text) {
        *out++ = *text;
    }
    out = PutNumber(out, GetCurrentThreadId(), 10);
    *out++ = '\n';
    DWORD written = 0;
    WriteFile(g_file, line, static_cast<DWORD>(out - line), &written, nullptr);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

// Where crashsaver points the saver's call of DefWindowProcA for a stack overflow: recurses without end on the
// calling thread, whatever the arguments.
extern "C" LRESULT WINAPI Overflow(HWND, UINT, WPARAM, LPARAM) {
    return Recurse(g_depthStep);
}

// A thread routine, started in the saver: creates the record file path (UTF-16) and installs the recorder first
// in line. Returns 1 when recording, 0 otherwise.
extern "C" DWORD WINAPI StartRecording(void* path) {
    if (g_file != INVALID_HANDLE_VALUE) {
        return 0;
    }
    g_file = CreateFileW(static_cast<const wchar_t*>(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return g_file != INVALID_HANDLE_VALUE && AddVectoredExceptionHandler(1, RecordFault) != nullptr ? 1 : 0;
}
