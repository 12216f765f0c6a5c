#include "utility/ScreenSaveTools.h"

#include <windows.h>

#include "utility/Owner.h"

bool CScreenSaveTools::DisableScreenSaver() {
    utility::UniqueRegKey desktop;
    // Without the Desktop key the two values have no home: they are skipped rather than written elsewhere.
    if (utility::OpenUserKey("Control Panel\\Desktop", KEY_ALL_ACCESS, desktop)) {
        static const char blank[] = " ";
        RegSetValueExA(desktop.get(), "SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(blank), sizeof(blank));
        const DWORD inactive = 0;
        RegSetValueExA(desktop.get(), "ScreenSaveActive", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&inactive),
                       sizeof(inactive));
        desktop.reset(); // closed before the change is announced below
    }
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    return true;
}
