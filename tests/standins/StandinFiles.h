#pragma once

// Shared by the stand-in libraries: every event is appended as one line to "calls.log" beside the library, and
// each call reads the test's orders from "answer.ini" beside it ("key=value" lines), so one run can change its
// answers between calls.

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

// The path of a file in this library's folder.
inline void PathBeside(HMODULE self, const char* name, char* out, size_t size) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, sizeof(path));
    char* slash = strrchr(path, '\\');
    if (slash)
        slash[1] = '\0';
    snprintf(out, size, "%s%s", path, name);
}

// Appends one line with the tick count to "calls.log"; opened per line, so the test can read it at any time.
inline void Record(HMODULE self, const char* format, ...) {
    char line[512];
    int length = snprintf(line, sizeof(line), "t=%lu ", static_cast<unsigned long>(GetTickCount()));
    va_list args;
    va_start(args, format);
    length += vsnprintf(line + length, sizeof(line) - 2 - static_cast<size_t>(length), format, args);
    va_end(args);
    if (length > static_cast<int>(sizeof(line)) - 2)
        length = sizeof(line) - 2;
    line[length++] = '\n';

    char path[MAX_PATH];
    PathBeside(self, "calls.log", path, sizeof(path));
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

// The number given for key in "answer.ini", or fallback when the file or the key is missing.
inline long Order(HMODULE self, const char* key, long fallback) {
    char path[MAX_PATH];
    PathBeside(self, "answer.ini", path, sizeof(path));
    FILE* file = fopen(path, "r");
    if (!file)
        return fallback;
    long value = fallback;
    const size_t keyLength = strlen(key);
    char line[128];
    while (fgets(line, sizeof(line), file)) {
        if (!strncmp(line, key, keyLength) && line[keyLength] == '=')
            value = strtol(line + keyLength + 1, nullptr, 0);
    }
    fclose(file);
    return value;
}

// Records loading and freeing; a detach at process exit (reserved non-null) is told apart from FreeLibrary.
inline void RecordAttachDetach(HMODULE self, const char* name, DWORD reason, void* reserved) {
    if (reason == DLL_PROCESS_ATTACH)
        Record(self, "attach %s", name);
    else if (reason == DLL_PROCESS_DETACH)
        Record(self, "detach %s %s", name, reserved ? "exit" : "free");
}

} // namespace standin
