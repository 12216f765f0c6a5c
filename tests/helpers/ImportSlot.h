// Test helpers' way to an image's import slots: finds the slot the loader filled for one function of one library
// and overwrites it. Everything is read and written through the process handle, so it serves another process and
// this one (GetCurrentProcess()) alike.
#pragma once

#include <windows.h>

#include <cstring>

namespace importslot {

template <typename T> bool ReadAt(HANDLE process, ULONG_PTR address, T* value) {
    return ReadProcessMemory(process, reinterpret_cast<void*>(address), value, sizeof(T), nullptr) != FALSE;
}

// Whether the text at address is expected, terminator included. Import names are compared without regard to case,
// as the loader matches library names.
inline bool NameAtIs(HANDLE process, ULONG_PTR address, const char* expected) {
    char name[64] = {};
    const size_t length = strlen(expected);
    return length < sizeof(name) &&
           ReadProcessMemory(process, reinterpret_cast<void*>(address), name, length + 1, nullptr) &&
           name[length] == '\0' && _stricmp(name, expected) == 0;
}

// The address of the import slot for function of library in the image loaded at base, or 0.
inline ULONG_PTR Find(HANDLE process, ULONG_PTR base, const char* library, const char* function) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
    if (!ReadAt(process, base, &dos) || !ReadAt(process, base + dos.e_lfanew, &nt))
        return 0;
    const IMAGE_DATA_DIRECTORY& imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (ULONG_PTR at = base + imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!ReadAt(process, at, &descriptor) || descriptor.Name == 0)
            return 0;
        if (!NameAtIs(process, base + descriptor.Name, library))
            continue;
        const DWORD lookup = descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (ULONG_PTR i = 0;; ++i) {
            IMAGE_THUNK_DATA entry;
            if (!ReadAt(process, base + lookup + i * sizeof(entry), &entry) || entry.u1.AddressOfData == 0)
                break;
            if (IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal))
                continue;
            const ULONG_PTR hint = base + static_cast<ULONG_PTR>(entry.u1.AddressOfData);
            if (NameAtIs(process, hint + sizeof(WORD), function))
                return base + descriptor.FirstThunk + i * sizeof(entry);
        }
    }
}

// Overwrites the pointer at address, whatever the protection of its page.
inline bool WritePointer(HANDLE process, ULONG_PTR address, DWORD_PTR value) {
    void* target = reinterpret_cast<void*>(address);
    DWORD oldProtection = 0;
    if (!VirtualProtectEx(process, target, sizeof(value), PAGE_READWRITE, &oldProtection))
        return false;
    const bool written = WriteProcessMemory(process, target, &value, sizeof(value), nullptr) != FALSE;
    VirtualProtectEx(process, target, sizeof(value), oldProtection, &oldProtection);
    return written;
}

// Points the slot for function of library in image, one of this process's modules, at replacement, keeping what
// the loader put there in original.
template <typename Function>
bool PatchIn(HMODULE image, const char* library, const char* function, Function replacement, Function* original) {
    const HANDLE self = GetCurrentProcess();
    const ULONG_PTR slot = Find(self, reinterpret_cast<ULONG_PTR>(image), library, function);
    if (slot == 0 || !ReadAt(self, slot, original))
        return false;
    return WritePointer(self, slot, reinterpret_cast<DWORD_PTR>(replacement));
}

// The same in this process's main image.
template <typename Function>
bool PatchOwn(const char* library, const char* function, Function replacement, Function* original) {
    return PatchIn(GetModuleHandleW(nullptr), library, function, replacement, original);
}

} // namespace importslot
