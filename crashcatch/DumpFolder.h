#pragma once

#include <windows.h>

// The crash reports of one log folder: "screensaver-YYYYMMDD-HHMMSS.dmp", stamped with the local time.
namespace crashcatch {

// How many reports a folder keeps, so that a crash loop cannot fill the disk.
constexpr int kKeptReports = 5;

// Writes the report name for the given local time into name (at least 32 units).
void FormatReportName(const SYSTEMTIME& time, wchar_t* name);

// True for a name that the report pattern "screensaver-*.dmp" matches (case-insensitive).
bool IsReportName(const wchar_t* name);

// Creates a new report file in folder (which ends with '\'), named after the local time. When that name is
// taken (another crash in the same second) it waits for the next second, a few times at most, so every name
// keeps the pattern. Returns the open file, or INVALID_HANDLE_VALUE; path receives the file's path.
HANDLE CreateReportFile(const wchar_t* folder, wchar_t (&path)[MAX_PATH]);

// Deletes all reports in folder (which ends with '\') but the kKeptReports newest by last write time.
void PruneReports(const wchar_t* folder);

} // namespace crashcatch
