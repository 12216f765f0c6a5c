// Test helper: asks Windows Installer whether a package may install, without installing it. Prints key=value lines.
//   msiprobe conditions PACKAGE [NAME=VALUE ...]
//       opens PACKAGE, sets the given properties (as Windows would set them on another system), runs the actions
//       that decide whether the package may install (FindRelatedProducts, LaunchConditions) and prints
//       message=<text> for every error message the installer shows, then result=<Windows Installer error code>
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class MsiHandle {
public:
    MsiHandle() = default;
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    ~MsiHandle() {
        if (h)
            MsiCloseHandle(h);
    }
    MSIHANDLE* out() { return &h; }
    MSIHANDLE get() const { return h; }

private:
    MSIHANDLE h = 0;
};

int WINAPI ShowMessage(LPVOID, UINT type, LPCSTR message) {
    const UINT kind = type & 0xFF000000;
    if (kind != INSTALLMESSAGE_ERROR && kind != INSTALLMESSAGE_FATALEXIT && kind != INSTALLMESSAGE_WARNING)
        return 0;
    std::string text = message ? message : "";
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    printf("message=%s\n", text.c_str());
    fflush(stdout);
    return IDOK;
}

int Conditions(const char* path, int count, char** assignments) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIA(ShowMessage, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_WARNING, nullptr);
    MsiHandle package;
    UINT result = MsiOpenPackageA(path, package.out());
    if (result != ERROR_SUCCESS) {
        printf("open=%u\n", result);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        std::string assignment = assignments[i];
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos)
            return 2;
        MsiSetPropertyA(package.get(), assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1);
    }
    result = MsiDoActionA(package.get(), "FindRelatedProducts");
    if (result == ERROR_SUCCESS)
        result = MsiDoActionA(package.get(), "LaunchConditions");
    printf("result=%u\n", result);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "conditions"))
        return Conditions(argv[2], argc - 3, argv + 3);
    return 2;
}
