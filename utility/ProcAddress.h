#pragma once

#include <windows.h>

#include <type_traits>

namespace utility {

// The export name of module as a function of type Fn (a function pointer type); null when it is not exported. For
// a function the SDK declares, Fn may be decltype(&::Function): unevaluated, so it imports nothing.
template <class Fn> Fn ProcAddress(HMODULE module, const char* name) {
    static_assert(std::is_function_v<std::remove_pointer_t<Fn>> && std::is_pointer_v<Fn>,
                  "Fn is a function pointer type, such as decltype(&::Function)");
    // GetProcAddress returns a generic function pointer; going through void* names the real signature without a
    // cast-function-type warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace utility
