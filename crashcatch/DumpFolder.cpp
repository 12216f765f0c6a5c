#include "crashcatch/DumpFolder.h"

#include <ntsecapi.h>
#include <winternl.h>

#include "crashcatch/CrashBlock.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

// Runs in the writer program, beside dbghelp: fixed buffers and kernel32 only, no C run-time formatting.
namespace crashcatch {

namespace {

constexpr wchar_t kPrefix[] = L"screensaver-";
constexpr wchar_t kSuffix[] = L".dmp";
constexpr int kPrefixLength = sizeof(kPrefix) / sizeof(wchar_t) - 1;
constexpr int kSuffixLength = sizeof(kSuffix) / sizeof(wchar_t) - 1;
constexpr wchar_t kStampShape[] = L"00000000-000000"; // YYYYMMDD-HHMMSS: '0' stands for a digit
constexpr int kStampLength = sizeof(kStampShape) / sizeof(wchar_t) - 1;
static_assert(kNameLength == kPrefixLength + kStampLength + kSuffixLength, "the report name's parts");
constexpr int kCreateAttempts = 3;
constexpr wchar_t kPartialPrefix[] = L"screensaver-partial-";
constexpr wchar_t kPartialSuffix[] = L".tmp";
constexpr int kPartialPrefixLength = sizeof(kPartialPrefix) / sizeof(wchar_t) - 1;
constexpr int kPartialSuffixLength = sizeof(kPartialSuffix) / sizeof(wchar_t) - 1;
constexpr int kProcessIdDigits = 10; // the most a DWORD has
// After the writer's id, '-' and 64 random bits in hexadecimal, so that no file planted beforehand can take the name.
constexpr int kRandomDigits = 16;
constexpr int kPartialNameLength = kPartialPrefixLength + kProcessIdDigits + 1 + kRandomDigits + kPartialSuffixLength;
// FileDispositionInformation's record: the file goes once its last handle is closed.
struct FileDisposition {
    BOOLEAN bDeleteFile;
};
constexpr ULONG kFileDispositionInformation = 13;
// 100 ns units of a FILETIME in a millisecond.
constexpr ULONGLONG kFileTimePerMs = 10000;

wchar_t* PutDigits(wchar_t* out, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool IsHexDigit(wchar_t c) {
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

wchar_t Lower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameText(const wchar_t* text, const wchar_t* lowerText, int length) {
    for (int i = 0; i < length; ++i) {
        if (Lower(text[i]) != lowerText[i]) {
            return false;
        }
    }
    return true;
}

// Appends text to path at length; false when it would not fit.
bool Append(wchar_t (&path)[MAX_PATH], int& length, const wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        if (length + 1 >= MAX_PATH) {
            return false;
        }
        path[length++] = *text;
    }
    path[length] = L'\0';
    return true;
}

// Copies folder and name into path; false when the result would not fit.
bool JoinPath(const wchar_t* folder, const wchar_t* name, wchar_t (&path)[MAX_PATH]) {
    int length = 0;
    return Append(path, length, folder) && Append(path, length, name);
}

ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The writer's process id in a partial report's name, "screensaver-partial-<digits>[-<16 hexadecimal digits>].tmp"
// (without the random part as writers before it named theirs); false for any other name.
bool PartialReportWriter(const wchar_t* name, DWORD& processId) {
    int length = lstrlenW(name);
    if (length < kPartialPrefixLength + kPartialSuffixLength || !SameText(name, kPartialPrefix, kPartialPrefixLength) ||
        !SameText(name + length - kPartialSuffixLength, kPartialSuffix, kPartialSuffixLength)) {
        return false;
    }
    length -= kPartialSuffixLength;
    const int random = length - kRandomDigits - 1;
    if (random > kPartialPrefixLength && name[random] == L'-') {
        for (int i = random + 1; i < length; ++i) {
            if (!IsHexDigit(name[i])) {
                return false;
            }
        }
        length = random;
    }
    const int digits = length - kPartialPrefixLength;
    if (digits < 1 || digits > kProcessIdDigits) {
        return false;
    }
    ULONGLONG value = 0;
    for (int i = kPartialPrefixLength; i < length; ++i) {
        if (!IsDigit(name[i])) {
            return false;
        }
        value = value * 10 + static_cast<ULONGLONG>(name[i] - L'0');
    }
    processId = static_cast<DWORD>(value);
    return value <= MAXDWORD;
}

// Marks the open file for deletion when its last handle closes: the file itself, whatever its name now leads to.
bool DeleteByHandle(HANDLE file) {
    const auto setInformation =
        utility::ProcAddress<decltype(&::NtSetInformationFile)>(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile");
    FileDisposition disposition = {TRUE};
    IO_STATUS_BLOCK status;
    return setInformation != nullptr &&
           setInformation(file, &status, &disposition, sizeof(disposition),
                          static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformation)) >= 0;
}

// Opens the file of that path itself, a link or mount point included, never what it leads to.
HANDLE OpenWithoutFollowing(const wchar_t* path, DWORD access, DWORD disposition, DWORD share) {
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// A plain file with this one name: no link, no reparse point.
bool IsLoneFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 1 &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

wchar_t* PutHex(wchar_t* out, ULONGLONG value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = L"0123456789abcdef"[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

// Whether the process is still running. An id that names no process, or one that ended, is gone.
bool IsRunning(DWORD processId) {
    const utility::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool IsNewer(const FILETIME& a, const wchar_t* aName, const FILETIME& b, const wchar_t* bName) {
    const LONG order = CompareFileTime(&a, &b);
    return order != 0 ? order > 0 : lstrcmpiW(aName, bName) > 0;
}

struct KeptReport {
    FILETIME ftWritten;
    wchar_t szName[MAX_PATH];
};

} // namespace

void FormatReportName(const SYSTEMTIME& time, wchar_t* name) {
    wchar_t* out = name;
    for (int i = 0; i < kPrefixLength; ++i) {
        *out++ = kPrefix[i];
    }
    out = PutDigits(out, time.wYear, 4);
    out = PutDigits(out, time.wMonth, 2);
    out = PutDigits(out, time.wDay, 2);
    *out++ = L'-';
    out = PutDigits(out, time.wHour, 2);
    out = PutDigits(out, time.wMinute, 2);
    out = PutDigits(out, time.wSecond, 2);
    for (int i = 0; i <= kSuffixLength; ++i) {
        *out++ = kSuffix[i];
    }
}

bool IsReportName(const wchar_t* name) {
    if (lstrlenW(name) != kNameLength || !SameText(name, kPrefix, kPrefixLength) ||
        !SameText(name + kPrefixLength + kStampLength, kSuffix, kSuffixLength)) {
        return false;
    }
    for (int i = 0; i < kStampLength; ++i) {
        const wchar_t c = name[kPrefixLength + i];
        if (kStampShape[i] == L'0' ? !IsDigit(c) : c != kStampShape[i]) {
            return false;
        }
    }
    return true;
}

HANDLE CreatePartialReport(const wchar_t* folder, wchar_t (&path)[MAX_PATH]) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        ULONGLONG random = 0;
        if (!RtlGenRandom(&random, sizeof(random))) {
            return INVALID_HANDLE_VALUE;
        }
        wchar_t name[kPartialNameLength + 1];
        wchar_t* out = name;
        for (const wchar_t* text = kPartialPrefix; *text != L'\0'; ++text) {
            *out++ = *text;
        }
        wchar_t digits[kProcessIdDigits];
        int count = 0;
        for (DWORD id = GetCurrentProcessId(); count == 0 || id != 0; id /= 10) {
            digits[count++] = static_cast<wchar_t>(L'0' + id % 10);
        }
        while (count > 0) {
            *out++ = digits[--count];
        }
        *out++ = L'-';
        out = PutHex(out, random, kRandomDigits);
        for (const wchar_t* text = kPartialSuffix; *text != L'\0'; ++text) {
            *out++ = *text;
        }
        *out = L'\0';
        if (!JoinPath(folder, name, path)) {
            return INVALID_HANDLE_VALUE;
        }
        // A new file only, never one that is there already, nor through a link of that name.
        utility::UniqueFileHandle file(
            OpenWithoutFollowing(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, 0));
        if (!file) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return INVALID_HANDLE_VALUE;
        }
        // Linked to from elsewhere since it was made: what is written would be read there too.
        if (!IsLoneFile(file.get())) {
            DeleteByHandle(file.get());
            return INVALID_HANDLE_VALUE;
        }
        return file.release();
    }
    return INVALID_HANDLE_VALUE;
}

bool DeletePartialReport(HANDLE file) {
    return DeleteByHandle(file);
}

bool PublishReport(const wchar_t* folder, const wchar_t* partial) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        wchar_t name[kNameLength + 1];
        FormatReportName(now, name);
        wchar_t path[MAX_PATH];
        if (!JoinPath(folder, name, path)) {
            return false;
        }
        // Without MOVEFILE_REPLACE_EXISTING: a report of the same second is never replaced.
        if (MoveFileExW(partial, path, 0)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return false;
        }
        Sleep(1000 - now.wMilliseconds + 10);
    }
    return false;
}

void RemovePartialReports(const wchar_t* folder) {
    wchar_t path[MAX_PATH];
    if (!JoinPath(folder, L"screensaver-partial-*.tmp", path)) {
        return;
    }
    WIN32_FIND_DATAW found;
    const utility::UniqueFindHandle search(FindFirstFileW(path, &found));
    if (!search) {
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG staleBefore = FileTimeValue(now) - kReportBoundMs * kFileTimePerMs;
    do {
        DWORD writer = 0;
        wchar_t victim[MAX_PATH];
        // A running writer's file, closed between its write and its rename, stays; one older than any write may
        // be goes all the same, as its id may now name another process.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && PartialReportWriter(found.cFileName, writer) &&
            (!IsRunning(writer) || FileTimeValue(found.ftLastWriteTime) < staleBefore) &&
            JoinPath(folder, found.cFileName, victim)) {
            // The name itself goes, a link of that name included, never what it leads to.
            const utility::UniqueFileHandle file(OpenWithoutFollowing(
                victim, DELETE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
            if (file) {
                DeleteByHandle(file.get());
            }
        }
    } while (FindNextFileW(search.get(), &found));
}

void PruneReports(const wchar_t* folder) {
    wchar_t path[MAX_PATH];
    if (!JoinPath(folder, L"screensaver-*.dmp", path)) {
        return;
    }
    WIN32_FIND_DATAW found;
    const utility::UniqueFindHandle search(FindFirstFileW(path, &found));
    if (!search) {
        return;
    }
    // The newest reports seen so far; whatever falls out of this set is deleted at once.
    KeptReport kept[kKeptReports];
    int nKept = 0;
    do {
        // The wildcard also matches short 8.3 names, so the long name is checked again.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsReportName(found.cFileName)) {
            continue;
        }
        if (nKept < kKeptReports) {
            kept[nKept].ftWritten = found.ftLastWriteTime;
            lstrcpynW(kept[nKept].szName, found.cFileName, MAX_PATH);
            ++nKept;
            continue;
        }
        int oldest = 0;
        for (int i = 1; i < nKept; ++i) {
            if (IsNewer(kept[oldest].ftWritten, kept[oldest].szName, kept[i].ftWritten, kept[i].szName)) {
                oldest = i;
            }
        }
        const wchar_t* victim = found.cFileName;
        if (IsNewer(found.ftLastWriteTime, found.cFileName, kept[oldest].ftWritten, kept[oldest].szName)) {
            victim = kept[oldest].szName;
        }
        wchar_t victimPath[MAX_PATH];
        if (JoinPath(folder, victim, victimPath)) {
            DeleteFileW(victimPath);
        }
        if (victim != found.cFileName) {
            kept[oldest].ftWritten = found.ftLastWriteTime;
            lstrcpynW(kept[oldest].szName, found.cFileName, MAX_PATH);
        }
    } while (FindNextFileW(search.get(), &found));
}

} // namespace crashcatch
