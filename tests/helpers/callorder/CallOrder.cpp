// Test library, copied beside a copy of the saver as its crash-report library. Its CCInit, called while the saver
// window is created and before the saver looks at its settings, points the saver image's import slots of
// RegSetValueExA and SystemParametersInfoA at recorders of its own: each call is recorded, in the order the saver
// makes them, in "callorder.txt" beside this library, and then made as the saver asked.
//   patched                                    the slots were rewritten
//   RegSetValueExA name=NAME                   a registry value written
//   SystemParametersInfoA action=N flags=N     a system parameter set (flags: SPIF_UPDATEINIFILE 1, SENDCHANGE 2)
#include <windows.h>

#include <cstdio>

#include "tests/helpers/BesideModule.h"
#include "tests/helpers/ImportSlot.h"

namespace {

HANDLE g_record = INVALID_HANDLE_VALUE;
decltype(&RegSetValueExA) g_setValue;
decltype(&SystemParametersInfoA) g_setParameter;

void Record(const char* line, int length) {
    DWORD written = 0;
    if (length > 0)
        WriteFile(g_record, line, static_cast<DWORD>(length), &written, nullptr);
}

LSTATUS WINAPI RecordSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    char line[MAX_PATH];
    Record(line, snprintf(line, sizeof(line), "RegSetValueExA name=%.200s\n", name != nullptr ? name : ""));
    return g_setValue(key, name, reserved, type, data, size);
}

BOOL WINAPI RecordSetParameter(UINT action, UINT number, void* value, UINT flags) {
    char line[80];
    Record(line, snprintf(line, sizeof(line), "SystemParametersInfoA action=%u flags=%u\n", action, flags));
    return g_setParameter(action, number, value, flags);
}

} // namespace

// The crash-report library's entry. Stays loaded only on success.
extern "C" bool WINAPI CCInit(DWORD, DWORD, DWORD, DWORD) {
    wchar_t record[MAX_PATH];
    if (!beside::PathBeside(beside::ModuleHolding(reinterpret_cast<const void*>(&CCInit)), L"callorder.txt", record))
        return false;
    g_record =
        CreateFileW(record, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_record == INVALID_HANDLE_VALUE)
        return false;
    if (!importslot::PatchOwn("advapi32.dll", "RegSetValueExA", &RecordSetValue, &g_setValue) ||
        !importslot::PatchOwn("user32.dll", "SystemParametersInfoA", &RecordSetParameter, &g_setParameter))
        return false;
    static const char patched[] = "patched\n";
    Record(patched, sizeof(patched) - 1);
    return true;
}
