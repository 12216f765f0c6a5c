#include <windows.h>

namespace {

// In the first 64 KiB, which Windows never maps; read at run time so the compiler keeps the faulting store.
volatile ULONG_PTR g_unmappedAddress = 0x10;

} // namespace

// Faults with an access violation, as a crash library with a bug in its start-up would.
extern "C" bool WINAPI CCInit(DWORD, DWORD, DWORD, DWORD) {
    *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1;
    return true;
}
