// Test programs' way to a file of their own folder.
#pragma once

#include <windows.h>

#include <cwchar>

namespace beside {

// The module that holds address (a function of a test library), or null.
inline HMODULE ModuleHolding(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// The path of the file name in the folder of module (null: the program's own); false when it does not fit.
inline bool PathBeside(HMODULE module, const wchar_t* name, wchar_t (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    wchar_t* slash = length > 0 && length < MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
    if (slash == nullptr || (slash + 1 - path) + lstrlenW(name) >= MAX_PATH)
        return false;
    lstrcpyW(slash + 1, name);
    return true;
}

} // namespace beside
