#pragma once

#include <windows.h>

namespace utility {

// The export name of module as a function of type Fn (a function pointer type); null when it is not exported.
template <class Fn> Fn ProcAddress(HMODULE module, const char* name) {
    // GetProcAddress returns a generic function pointer; going through void* names the real signature without a
    // cast-function-type warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace utility
