#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crashcatch/DumpFolder.h"
#include "tests/unit/UtilityTestFiles.h"

using namespace crashcatch;

namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A file of the folder, written hoursAgo hours before now.
void Plant(const ScratchFolder& folder, const std::string& name, double hoursAgo) {
    const std::string path = folder.File(name);
    WriteBytes(path, "MDMP");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER stamp = {{now.dwLowDateTime, now.dwHighDateTime}};
    stamp.QuadPart -= static_cast<ULONGLONG>(hoursAgo * 3600.0 * 1e7);
    const FILETIME written = {stamp.LowPart, stamp.HighPart};
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
}

bool Exists(const ScratchFolder& folder, const std::string& name) {
    return GetFileAttributesA(folder.File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST(ReportName, OnlyTheExactShapeIsAReport) {
    const struct {
        const wchar_t* name;
        bool report;
    } rows[] = {
        {L"screensaver-20261218-113005.dmp", true},
        {L"SCREENSAVER-20261218-113005.DMP", true},
        {L"screensaver-mine.dmp", false},
        {L"screensaver-2026.dmp", false},
        {L"screensaver-2026121a-113005.dmp", false},
        {L"screensaver-20261218_113005.dmp", false},
        {L"screensaver-20261218-1130055.dmp", false},
        {L"screensaver-2026121-1130055.dmp", false},
        {L"screensaver-20261218-113005.dmp.txt", false},
        {L"xscreensaver-20261218-113005.dmp", false},
        {L"screensaver-partial-1234.tmp", false},
        {L"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsReportName(row.name), row.report) << std::wstring(row.name).c_str();
    }
    SYSTEMTIME time = {2026, 12, 5, 31, 23, 59, 58, 999};
    wchar_t name[kNameLength + 1];
    FormatReportName(time, name);
    EXPECT_STREQ(name, L"screensaver-20261231-235958.dmp");
    EXPECT_TRUE(IsReportName(name));
}

TEST(DumpFolder, PruningKeepsTheNewestReportsAndEveryFileOfTheUser) {
    ScratchFolder folder;
    std::vector<std::string> reports;
    for (int i = 0; i < kKeptReports + 2; ++i) {
        reports.push_back("screensaver-2026010" + std::to_string(i + 1) + "-000000.dmp");
        Plant(folder, reports.back(), 10.0 - i);
    }
    // Older than every report, so that they would go first were they taken for reports.
    const char* user[] = {"screensaver-mine.dmp", "screensaver-2026.dmp", "screensaver-2026010a-000000.dmp",
                          "notes.txt"};
    for (const char* name : user) {
        Plant(folder, name, 48.0);
    }
    PruneReports((Wide(folder.Path()) + L"\\").c_str());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(Exists(folder, reports[i]), i >= reports.size() - kKeptReports) << reports[i];
    }
    for (const char* name : user) {
        EXPECT_TRUE(Exists(folder, name)) << name;
    }
}

TEST(DumpFolder, OnlyPartialFilesOfWritersThatAreGoneOrStaleAreRemoved) {
    ScratchFolder folder;
    const std::string running = std::to_string(GetCurrentProcessId());
    const struct {
        std::string name;
        double hoursAgo;
        bool kept;
    } rows[] = {
        {"screensaver-partial-" + running + ".tmp", 0.0, true}, // a running writer's, between write and rename
        {"screensaver-partial-4294967292.tmp", 0.0, false},     // no process has this id
        {"screensaver-partial-abc.tmp", 2.0, true},
        {"screensaver-partial-12345678901.tmp", 2.0, true},
        {"screensaver-partial-.tmp", 2.0, true},
        {"screensaver-partial-" + running + "-0123456789abcdef.tmp", 0.0, true},
        {"screensaver-partial-4294967292-0123456789ABCDEF.tmp", 0.0, false},
        {"screensaver-partial-4294967292-0123456789abcdeg.tmp", 2.0, true},
        {"screensaver-partial-4294967292-0123456789abcde.tmp", 2.0, true},
    };
    for (const auto& row : rows) {
        Plant(folder, row.name, row.hoursAgo);
    }
    RemovePartialReports((Wide(folder.Path()) + L"\\").c_str());
    for (const auto& row : rows) {
        EXPECT_EQ(Exists(folder, row.name), row.kept) << row.name;
    }
    // The running writer's file, older than any write may be: its id was reused by the process running now.
    Plant(folder, rows[0].name, 2.0);
    RemovePartialReports((Wide(folder.Path()) + L"\\").c_str());
    EXPECT_FALSE(Exists(folder, rows[0].name));
}

TEST(DumpFolder, EachPartialReportIsANewFileUnderANameOfItsOwn) {
    ScratchFolder folder;
    const std::wstring prefix = L"screensaver-partial-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    wchar_t first[MAX_PATH];
    wchar_t second[MAX_PATH];
    HANDLE a = CreatePartialReport((Wide(folder.Path()) + L"\\").c_str(), first);
    HANDLE b = CreatePartialReport((Wide(folder.Path()) + L"\\").c_str(), second);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_STRNE(first, second);
    for (const wchar_t* path : {first, second}) {
        const std::wstring name = std::wstring(path).substr(folder.Path().size() + 1);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix) << name.c_str();
        EXPECT_EQ(name.size(), prefix.size() + 16 + 4) << name.c_str();
        EXPECT_FALSE(IsReportName(name.c_str()));
    }
    // Deleted by its handle: the name is gone once the handle is closed.
    EXPECT_TRUE(DeletePartialReport(a));
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(second), INVALID_FILE_ATTRIBUTES);
}
