#include <windows.h>
#include <dbghelp.h>

namespace {

// In the first 64 KiB, which Windows never maps; read at run time so the compiler keeps the faulting store.
volatile ULONG_PTR g_unmappedAddress = 0x10;

} // namespace

// Starts a report as the real one would, then gives up: with an error, or with a fault of its own.
extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                         PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
    DWORD written = 0;
    WriteFile(file, "MDMP", 4, &written, nullptr);
    if (GetEnvironmentVariableW(L"ZEL_DBGHELP_FAULT", nullptr, 0) != 0) {
        *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
