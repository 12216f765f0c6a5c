#include "utility/ScreenSaveTools.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace {

struct RegKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

} // namespace

bool CScreenSaveTools::DisableScreenSaver() {
    HKEY opened = nullptr;
    // Without the Desktop key the two values have no home: they are skipped rather than written elsewhere.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
        UniqueRegKey desktop(opened);
        static const char blank[] = " ";
        RegSetValueExA(desktop.get(), "SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(blank), sizeof(blank));
        const DWORD inactive = 0;
        RegSetValueExA(desktop.get(), "ScreenSaveActive", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&inactive),
                       sizeof(inactive));
    }
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    return true;
}
