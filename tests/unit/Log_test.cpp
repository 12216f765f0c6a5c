#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestThread.h"
#include "UtilityTestFiles.h"
#include "utility/Log.h"
#include "utility/Owner.h"
#include "utility/Profile.h"

using utility::BasicLog;

namespace {

// A log of its own per test, beside the process's one instance.
class TestLog : public BasicLog {};

const long kLimit = 5242880;

class LogFile : public ::testing::Test {
protected:
    std::string LogPath() const { return folder.File("screensaver.log"); }
    void WriteFilter(const std::string& content) { WriteBytes(folder.File("log.ini"), content); }
    std::string Content() const { return ReadBytes(LogPath()); }

    ScratchFolder folder;
    TestLog log;
};

std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::string::size_type start = 0, end;
    while ((end = content.find("\r\n", start)) != std::string::npos) {
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, content.size()) << "content does not end in CR LF";
    return lines;
}

std::string TimeText(const SYSTEMTIME& t) {
    std::ostringstream text;
    text << t.wYear << '-' << t.wMonth << '-' << t.wDay << ' ' << t.wHour << ':' << t.wMinute << ':' << t.wSecond;
    return text.str();
}

bool SameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return TimeText(a) == TimeText(b);
}

} // namespace

TEST_F(LogFile, RecordsAreLinesWithLocalTimeAndCrLf) {
    ASSERT_TRUE(log.OpenFile(LogPath()));
    // Retried when the second changes during the write, so that the time text is known exactly.
    for (int attempt = 0; attempt < 5; ++attempt) {
        DeleteFileA(LogPath().c_str());
        log.Close();
        ASSERT_TRUE(log.OpenFile(LogPath()));
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        log.Write(".\\PictureScreenSave", 170, BasicLog::ERR, "strImage = path = %s", "C:\\pics\\a.jpg");
        log.Write(nullptr, 170, BasicLog::WARNING, "n=%d %s", 42, "x");
        GetLocalTime(&after);
        if (!SameSecond(before, after)) {
            continue;
        }
        const std::string time = TimeText(before);
        EXPECT_EQ(Content(), "[ERROR|" + time + "(PictureScreenSave:170)] strImage = path = C:\\pics\\a.jpg\r\n" +
                                 "[WARNING|" + time + "] n=42 x\r\n");
        return;
    }
    FAIL() << "the clock never stayed within one second";
}

TEST_F(LogFile, FilterValueChoosesTheLevels) {
    struct Row {
        const char* name;
        const char* ini; // null: no filter file
        const char* written;
    };
    const Row rows[] = {
        {"no filter file", nullptr, "ERROR WARNING ALL"},
        {"8", "[filter]\r\nscreensaver.log=8\r\n", "INFO ALL"},
        {"15", "[filter]\r\nscreensaver.log=15\r\n", "ERROR WARNING TRACE INFO ALL"},
        {"0", "[filter]\r\nscreensaver.log=0\r\n", "ALL"},
        {"-7", "[filter]\r\nscreensaver.log=-7\r\n", "ERROR WARNING ALL"},
        {"abc", "[filter]\r\nscreensaver.log=abc\r\n", "ALL"},
        {"empty", "[filter]\r\nscreensaver.log=\r\n", "ALL"},
        {"huge", "[filter]\r\nscreensaver.log=999999999999999999999999\r\n", "ERROR WARNING TRACE INFO ALL"},
        {"huge negative", "[filter]\r\nscreensaver.log=-999999999999999999999\r\n", "ERROR WARNING ALL"},
        {"other key only", "[filter]\r\nother.log=8\r\n", "ERROR WARNING ALL"},
        {"empty file", "", "ERROR WARNING ALL"},
    };
    const struct {
        int level;
        const char* text;
    } levels[] = {{BasicLog::ERR, "ERROR"}, {BasicLog::WARNING, "WARNING"}, {BasicLog::TRACE, "TRACE"},
                  {BasicLog::INFO, "INFO"}, {BasicLog::ALL, "ALL"},         {0, "NONE"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileA(folder.File("log.ini").c_str());
        if (row.ini) {
            WriteFilter(row.ini);
        }
        DeleteFileA(LogPath().c_str());
        TestLog fresh;
        ASSERT_TRUE(fresh.OpenFile(LogPath()));
        for (const auto& level : levels) {
            fresh.Write(nullptr, 0, level.level, "%s", level.text);
        }
        fresh.Close();
        std::string written;
        for (const std::string& line : Lines(Content())) {
            written += (written.empty() ? "" : " ") + line.substr(line.rfind(' ') + 1);
        }
        EXPECT_EQ(written, row.written);
    }
}

TEST_F(LogFile, WithoutFilterFileTheInfoRecordsLeaveAnEmptyFile) {
    ASSERT_TRUE(log.OpenFile(LogPath()));
    log.Write(".\\PictureScreenSave", 170, BasicLog::INFO, "strImage = path = %s", "C:\\a.jpg");
    EXPECT_EQ(GetFileAttributesA(LogPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(Content(), "");
}

TEST_F(LogFile, OversizedLogIsReplacedOneOfTheLimitIsAppendedTo) {
    struct Row {
        const char* name;
        long size;
        bool kept;
    };
    const Row rows[] = {{"one byte over", kLimit + 1, false}, {"exactly the limit", kLimit, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(LogPath(), std::string(static_cast<std::size_t>(row.size), 'o'));
        TestLog fresh;
        ASSERT_TRUE(fresh.OpenFile(LogPath()));
        fresh.Write(nullptr, 0, BasicLog::ERR, "after");
        fresh.Close();
        const std::string content = Content();
        const std::string::size_type recordAt = row.kept ? static_cast<std::string::size_type>(kLimit) : 0;
        EXPECT_EQ(content.find("[ERROR|"), recordAt);
        EXPECT_EQ(content.size() - content.rfind(" after\r\n"), 8u);
    }
}

TEST_F(LogFile, SecondOpenChangesNothing) {
    WriteFilter("[filter]\r\nscreensaver.log=8\r\n");
    ASSERT_TRUE(log.OpenFile(LogPath()));
    ScratchFolder other;
    WriteBytes(other.File("log.ini"), "[filter]\r\nscreensaver.log=15\r\n");
    EXPECT_FALSE(log.OpenFile(other.File("screensaver.log")));
    EXPECT_FALSE(log.Open());
    EXPECT_EQ(log.Path(), LogPath());
    EXPECT_EQ(log.Mask(), 8);
    log.Write(nullptr, 0, BasicLog::INFO, "still here");
    EXPECT_NE(Content().find("still here"), std::string::npos);
    EXPECT_EQ(GetFileAttributesA(other.File("screensaver.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogFile, WritesWithoutAnOpenLogDoNothing) {
    log.Write(nullptr, 0, BasicLog::ALL, "before open");

    EXPECT_FALSE(log.OpenFile(folder.File("no-such-folder\\screensaver.log")));
    EXPECT_EQ(log.Mask(), 3) << "a failed open loads no filter";
    log.Write(nullptr, 0, BasicLog::ALL, "after failed open");

    WriteBytes(LogPath(), "old\r\n");
    ASSERT_TRUE(log.OpenFile(LogPath()));
    log.Close();
    log.Close();
    log.Write(nullptr, 0, BasicLog::ALL, "after close");
    EXPECT_EQ(Content(), "old\r\n");
}

// A log that another program holds open without sharing it for writing is refused, whoever runs the saver
// (root writes a read-only file all the same); once it is free again, it opens.
TEST_F(LogFile, LogHeldWithoutWriteSharingIsNotOpened) {
    WriteBytes(LogPath(), "old\r\n");
    WriteFilter("[filter]\r\nscreensaver.log=15\r\n");
    {
        const utility::UniqueFileHandle holder(
            CreateFileA(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_FALSE(log.OpenFile(LogPath()));
        EXPECT_EQ(log.Mask(), 3) << "a refused log loads no filter";
        log.Write(nullptr, 0, BasicLog::ALL, "refused");
        log.Close();
    }
    EXPECT_EQ(Content(), "old\r\n");
    ASSERT_TRUE(log.OpenFile(LogPath()));
    log.Write(nullptr, 0, BasicLog::INFO, "free again");
    EXPECT_NE(Content().find("free again"), std::string::npos);
}

TEST_F(LogFile, LongRecordIsCutToOneLine) {
    ASSERT_TRUE(log.OpenFile(LogPath()));
    const std::string message(5000, 'q');
    log.Write(".\\PictureScreenSave", 59, BasicLog::ERR, "image file = %s ", message.c_str());
    const std::vector<std::string> lines = Lines(Content());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1022u);
    EXPECT_EQ(lines[0].back(), 'q');
}

// Concurrent writers never tear or interleave records.
TEST_F(LogFile, ThreadsWritingAtOnceKeepRecordsWhole) {
    ASSERT_TRUE(log.OpenFile(LogPath()));
    const int kThreads = 8, kRecords = 200;
    const std::string padding(300, 'p');
    std::vector<std::unique_ptr<TestThread>> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.push_back(std::make_unique<TestThread>([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                log.Write("x\\Writer", t, BasicLog::ERR, "%d/%d %s", t, r, padding.c_str());
            }
        }));
    }
    writers.clear();
    log.Close();

    std::set<std::string> seen;
    for (const std::string& line : Lines(Content())) {
        ASSERT_EQ(line.rfind("[ERROR|", 0), 0u) << line;
        const std::string::size_type body = line.find(")] ");
        ASSERT_NE(body, std::string::npos) << line;
        const std::string message = line.substr(body + 3);
        const std::string::size_type space = message.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_EQ(message.substr(space + 1), padding);
        seen.insert(message.substr(0, space));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

TEST(LogInstance, CreatedClosedAndDestroyedWhole) {
    BasicLog::DestroyInstance();
    BasicLog::DestroyInstance();
    BasicLog* log = BasicLog::Instance();
    EXPECT_EQ(log, BasicLog::Instance());
    EXPECT_TRUE(log->Path().empty());
    EXPECT_EQ(log->Mask(), 3);
    log->Write(nullptr, 0, BasicLog::ALL, "closed");

    // Open builds its path under the application-data folder; in a test prefix the log folder is missing.
    const std::string expected = utility::AppDataFolder() + "ZelWallPaper\\WallPaper\\log\\screensaver.log";
    const bool folderExists =
        GetFileAttributesA(expected.substr(0, expected.rfind('\\')).c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool opened = log->Open();
    EXPECT_EQ(log->Path(), expected);
    if (!folderExists) {
        EXPECT_FALSE(opened);
    }
    BasicLog::DestroyInstance();
    BasicLog* fresh = BasicLog::Instance();
    EXPECT_TRUE(fresh->Path().empty());
    BasicLog::DestroyInstance();
}
