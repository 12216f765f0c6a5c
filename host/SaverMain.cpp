#include "host/SaverMain.h"

#include <commctrl.h>

#include <utility>

#include "crashcatch/CrashCatch.h"
#include "host/CommandLine.h"
#include "host/ExceptionGuard.h"
#include "host/HostState.h"
#include "host/PasswordHooks.h"
#include "host/SaverWindow.h"
#include "host/ScreenSaver.h"
#include "res/resource.h"

namespace {

HWND ValidWindowOrForeground(uint32_t handle) {
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(handle));
    if (window && IsWindow(window))
        return window;
    return GetForegroundWindow();
}

int RunMode(void* tail) {
    const SaverSwitch request = ReadSwitch(static_cast<const char*>(tail));
    switch (request.mode) {
        case SaverMode::FullScreen:
            return RunSaverWindow(nullptr);
        case SaverMode::Preview: {
            HWND parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(request.handle));
            if (!parent || !IsWindow(parent))
                return -1;
            return RunSaverWindow(parent);
        }
        case SaverMode::Configure:
            return static_cast<int>(ShowConfigureDialog(ValidWindowOrForeground(request.handle)));
        case SaverMode::ConfigureWithoutParent:
            return static_cast<int>(ShowConfigureDialog(nullptr));
        case SaverMode::ChangePassword:
            if (!g_bOlderWindows)
                return -1;
            ChangeSaverPassword(ValidWindowOrForeground(request.handle));
            return 0;
        case SaverMode::Unknown:
            break;
    }
    return -1;
}

int RunGuardedBody(void* call) {
    const auto* work = static_cast<const std::pair<void (*)(void*), void*>*>(call);
    work->first(work->second);
    return 0;
}

} // namespace

void EndRunAfterException() {
    SetScreenSaverRunning(FALSE);
    EndSaverProcess(crashcatch::kCrashedExitCode);
}

void EndSaverProcess(UINT exitCode) {
    // ExitProcess waits for the loader's lock, stops the other threads wherever they are and then lets every library
    // clean up, which waits forever for a lock (the heap's, GDI+'s) that a stopped thread held: the worker inside a
    // decode, or the crash library's thread inside the system's process start. Nothing of the saver's runs then.
    // Windows 9x, where the crash library never runs, keeps ExitProcess while the worker is idle.
    if (!g_bOlderWindows || SaverWorkerBusy())
        TerminateProcess(GetCurrentProcess(), exitCode);
    ExitProcess(exitCode);
}

void RunGuardedWork(void (*body)(void*), void* context) {
    std::pair<void (*)(void*), void*> work(body, context);
    int done = 0;
    if (!RunGuarded(RunGuardedBody, &work, &done))
        EndRunAfterException();
}

HWND ParseWindowHandle(const char* text) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(ParseHandleValue(text)));
}

INT_PTR ShowConfigureDialog(HWND parent) {
    if (!RegisterSaverDialogClasses(g_hSaverInstance))
        return 0;
    return DialogBoxParamA(g_hSaverInstance, MAKEINTRESOURCEA(IDD_CONFIGURE), parent, ConfigureDialogProc, 0);
}

int SaverMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);

    g_hSaverInstance = instance;

    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    g_bOlderWindows = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;

    int result = -1;
    if (!RunGuarded(RunMode, tail, &result)) {
        SetScreenSaverRunning(FALSE);
        return static_cast<int>(crashcatch::kCrashedExitCode);
    }
    return result;
}
