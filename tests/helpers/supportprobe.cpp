// Test helper for the support library's end-to-end suite. Prints key=value lines.
//   supportprobe appdata            the application-data folder as the saver asks for it (CSIDL_APPDATA, no
//                                   folder creation): ok=0/1, path=...
//   supportprobe values KEY         every value under HKEY_CURRENT_USER\KEY: NAME=TYPE:HEXBYTES, one a line
//   supportprobe hold FILE SECONDS  opens FILE for reading and shares it for reading only, so that no other
//                                   process opens it for writing, whoever runs it; prints held=1 and keeps it
//                                   open for SECONDS
//   supportprobe settingwatch SECONDS
//                                   a hidden top-level window for SECONDS; prints hwnd=..., then for each
//                                   WM_SETTINGCHANGE it receives: setting=WPARAM and the "Control Panel\Desktop"
//                                   values SCRNSAVE.EXE and ScreenSaveActive as they are when it arrives
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/Owner.h"

namespace {

int PrintAppData() {
    char folder[MAX_PATH] = {};
    const BOOL ok = SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE);
    std::printf("ok=%d\npath=%s\n", ok ? 1 : 0, folder);
    return 0;
}

int PrintValues(const char* keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 2;
    }
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof(name), type = 0, dataSize = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::vector<BYTE> data(dataSize + 1);
        nameSize = sizeof(name);
        RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        std::printf("%s=%lu:", name, type);
        for (DWORD i = 0; i < dataSize; ++i) {
            std::printf("%02x", data[i]);
        }
        std::printf("\n");
    }
    RegCloseKey(key);
    return 0;
}

int HoldFile(const char* path, DWORD seconds) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("held=0\nerror=%lu\n", GetLastError());
        return 2;
    }
    std::printf("held=1\n");
    std::fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(file);
    return 0;
}

void PrintDesktopValue(HKEY desktop, const char* name) {
    BYTE data[512] = {};
    DWORD type = 0, size = sizeof(data);
    if (RegQueryValueExA(desktop, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        std::printf(" %s=none", name);
        return;
    }
    std::printf(" %s=%lu:", name, type);
    for (DWORD i = 0; i < size; ++i) {
        std::printf("%02x", data[i]);
    }
}

// Read while the message is being handled, so that what the sender wrote only after announcing is not there yet.
LRESULT CALLBACK SettingWatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTINGCHANGE) {
        std::printf("setting=%llu", static_cast<unsigned long long>(wParam));
        utility::UniqueRegKey desktop;
        if (utility::OpenUserKey("Control Panel\\Desktop", KEY_READ, desktop)) {
            PrintDesktopValue(desktop.get(), "SCRNSAVE.EXE");
            PrintDesktopValue(desktop.get(), "ScreenSaveActive");
        }
        std::printf("\n");
        std::fflush(stdout);
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WatchSettings(UINT seconds) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = SettingWatchProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZelTestSettingWatch";
    RegisterClassA(&wc);
    // Top-level, not message-only: a broadcast reaches only top-level windows.
    const HWND window = CreateWindowA(wc.lpszClassName, "Setting watch", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                      wc.hInstance, nullptr);
    if (window == nullptr) {
        return 2;
    }
    std::printf("hwnd=%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    std::fflush(stdout);
    SetTimer(window, 1, seconds * 1000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    DestroyWindow(window);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "appdata")) {
        return PrintAppData();
    }
    if (argc >= 3 && !std::strcmp(argv[1], "values")) {
        return PrintValues(argv[2]);
    }
    if (argc >= 4 && !std::strcmp(argv[1], "hold")) {
        return HoldFile(argv[2], std::strtoul(argv[3], nullptr, 10));
    }
    if (argc >= 3 && !std::strcmp(argv[1], "settingwatch")) {
        return WatchSettings(std::strtoul(argv[2], nullptr, 10));
    }
    std::fprintf(stderr, "usage: supportprobe appdata | values KEY | hold FILE SECONDS | settingwatch SECONDS\n");
    return 1;
}
