#pragma once

#include <windows.h>

// The crash reports of one log folder: "screensaver-YYYYMMDD-HHMMSS.dmp", stamped with the local time.
namespace crashcatch {

// How many reports a folder keeps, so that a crash loop cannot fill the disk.
constexpr int kKeptReports = 5;

// The length of a report name, "screensaver-YYYYMMDD-HHMMSS.dmp".
constexpr int kNameLength = 31;

// Writes the report name for the given local time into name (kNameLength + 1 units).
void FormatReportName(const SYSTEMTIME& time, wchar_t* name);

// True for a report name exactly: "screensaver-", eight digits, '-', six digits, ".dmp" (letters in any case).
// Any other file of the log folder is the user's.
bool IsReportName(const wchar_t* name);

// A report is written under a name of its own that no report name matches, "screensaver-partial-<writer's process
// id>-<64 random bits in hexadecimal>.tmp", and renamed only once complete: a writer ended during the write leaves no
// report. Creates a new file of that name in folder (which ends with '\'), never through a link and never one that
// is there already; returns it open, unshared and with delete access, or INVALID_HANDLE_VALUE; path receives its
// path.
HANDLE CreatePartialReport(const wchar_t* folder, wchar_t (&path)[MAX_PATH]);

// Deletes the partial report open as file once it is closed; false when it could not be marked.
bool DeletePartialReport(HANDLE file);

// Gives the complete, closed report at partial its name in folder, after the local time. When that name is taken
// (another crash in the same second) it waits for the next second, a few times at most, so every name keeps the
// pattern. False when it could not; the partial file is then left to the caller.
bool PublishReport(const wchar_t* folder, const wchar_t* partial);

// Deletes the partial reports of writers that were ended during their write: of writers that are gone, or older
// than the report's bound. One still being written is open without sharing and stays, and so does one a running
// writer has closed and not yet renamed. Each goes by its own handle, opened without following a link.
void RemovePartialReports(const wchar_t* folder);

// Deletes all reports in folder (which ends with '\') but the kKeptReports newest by last write time.
void PruneReports(const wchar_t* folder);

} // namespace crashcatch
