#include "show/ConfigureDialog.h"

#include "res/resource.h"

namespace {

void ShowPictureSource(HWND dialog) {
    SetDlgItemTextA(dialog, IDC_PICTURE_SOURCE, "No picture source is set.");
}

} // namespace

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

BOOL RegisterSaverDialogClasses(HINSTANCE) {
    return TRUE;
}
