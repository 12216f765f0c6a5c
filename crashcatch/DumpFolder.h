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

// A report is written under a name of its own that no report name matches, "screensaver-partial-<writer's process
// id>.tmp", and renamed only once complete: a writer ended during the write leaves no report. Creates that file in
// folder (which ends with '\'); returns it open and unshared, or INVALID_HANDLE_VALUE; path receives its path.
HANDLE CreatePartialReport(const wchar_t* folder, wchar_t (&path)[MAX_PATH]);

// Gives the complete, closed report at partial its name in folder, after the local time. When that name is taken
// (another crash in the same second) it waits for the next second, a few times at most, so every name keeps the
// pattern. False when it could not; the partial file is then left to the caller.
bool PublishReport(const wchar_t* folder, const wchar_t* partial);

// Deletes the partial reports of writers that were ended during their write. One still being written is open
// without sharing and stays.
void RemovePartialReports(const wchar_t* folder);

// Deletes all reports in folder (which ends with '\') but the kKeptReports newest by last write time.
void PruneReports(const wchar_t* folder);

} // namespace crashcatch
