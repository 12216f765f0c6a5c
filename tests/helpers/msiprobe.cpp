// Test helper: asks Windows Installer whether a package may install, without installing it. Prints key=value lines.
//   msiprobe conditions PACKAGE [NAME=VALUE ...]
//       opens PACKAGE, sets the given properties (as Windows would set them on another system), finds the installed
//       versions of the product (FindRelatedProducts) and prints message=<text> for every launch condition that
//       fails, with the text Windows Installer shows for it; then runs LaunchConditions and prints
//       result=<its Windows Installer error code>
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "utility/Owner.h"

namespace {

using UniqueMsiHandle = utility::BasicOwner<MSIHANDLE, &MsiCloseHandle>; // a number; 0 is none

// The text Windows Installer shows for a launch condition that fails: its description, formatted.
std::string Formatted(MSIHANDLE package, const char* text) {
    const UniqueMsiHandle record(MsiCreateRecord(0));
    MsiRecordSetStringA(record.get(), 0, text);
    char buffer[1024] = {};
    DWORD size = sizeof(buffer);
    MsiFormatRecordA(package, record.get(), buffer, &size);
    return buffer;
}

void PrintFailedConditions(MSIHANDLE package) {
    const UniqueMsiHandle database(MsiGetActiveDatabase(package));
    UniqueMsiHandle view;
    if (MsiDatabaseOpenViewA(database.get(), "SELECT `Condition`, `Description` FROM `LaunchCondition`", view.put()) !=
            ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS)
        return;
    for (;;) {
        UniqueMsiHandle row;
        if (MsiViewFetch(view.get(), row.put()) != ERROR_SUCCESS)
            break;
        char condition[512] = {}, description[512] = {};
        DWORD size = sizeof(condition);
        MsiRecordGetStringA(row.get(), 1, condition, &size);
        size = sizeof(description);
        MsiRecordGetStringA(row.get(), 2, description, &size);
        if (MsiEvaluateConditionA(package, condition) == MSICONDITION_FALSE)
            printf("message=%s\n", Formatted(package, description).c_str());
    }
}

int Conditions(const char* path, int count, char** assignments) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    UniqueMsiHandle package;
    UINT result = MsiOpenPackageA(path, package.put());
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
    if (result == ERROR_SUCCESS) {
        PrintFailedConditions(package.get());
        result = MsiDoActionA(package.get(), "LaunchConditions");
    }
    printf("result=%u\n", result);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "conditions"))
        return Conditions(argv[2], argc - 3, argv + 3);
    return 2;
}
