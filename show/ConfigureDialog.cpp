#include "host/ScreenSaver.h"

#include <string>

#include "res/resource.h"
#include "show/AppDataFiles.h"
#include "utility/Profile.h"

namespace {

// The picture or folder the wallpaper application chose for the screen saver, as its settings file says.
std::string PictureSource() {
    std::string path;
    if (!WallpaperSettingsPath(path))
        return {};
    utility::BasicProfile& profile = utility::BasicProfile::Instance();
    profile.strPath = path;
    std::string source;
    profile.ReadScreenSavePath(source);
    return source;
}

void ShowPictureSource(HWND dialog) {
    const std::string source = PictureSource();
    SetDlgItemTextA(dialog, IDC_PICTURE_SOURCE, source.empty() ? "No picture source is set." : source.c_str());
}

} // namespace

// The dialog shows where the pictures come from; they are chosen in the wallpaper application.
INT_PTR CALLBACK ConfigureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            ShowPictureSource(dialog);
            return TRUE; // focus goes to the default button
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:     // OK button, Enter
                case IDCANCEL: // Escape, close box
                    EndDialog(dialog, LOWORD(wParam));
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// The dialog uses standard controls only.
BOOL RegisterSaverDialogClasses(HINSTANCE) {
    return TRUE;
}
