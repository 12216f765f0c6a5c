// Test helper: counts the kernel handles a process holds, from the system's list of all handles
// (NtQuerySystemInformation), which Wine keeps; its GetProcessHandleCount on another process answers 0.
//   handlecount PID    prints handles=N, or exits with 1 when the list cannot be had
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "utility/ProcAddress.h"

namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: handlecount PID\n");
        return 2;
    }
    const ULONG_PTR pid = std::strtoul(argv[1], nullptr, 0);
    // ntdll is in every process from its start: GetModuleHandle lends it, nothing to free.
    const auto query =
        utility::ProcAddress<QuerySystemInformation>(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (query == nullptr)
        return 1;
    std::vector<BYTE> buffer(1 << 20);
    LONG status;
    // The list grows while it is asked for: ask again with room to spare until it fits.
    while ((status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                           nullptr)) == kStatusInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status < 0)
        return 1;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    unsigned long count = 0;
    for (ULONG_PTR i = 0; i < list->count; ++i)
        count += list->entries[i].processId == pid ? 1 : 0;
    std::printf("handles=%lu\n", count);
    return 0;
}
