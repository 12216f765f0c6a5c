// Appends a line "build | unit Suite.Name | reason" for every skipped test to the file named by ZEL_SKIP_RECORD
// (a Linux path, reached through drive Z:), so that the test run can list what did not run. A record that cannot
// be written fails the run in CI (CI=true), where a skip nobody sees would shrink the run unnoticed; elsewhere it
// is a note.
#include <gtest/gtest.h>

#include "utility/Owner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

class SkipRecorder : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult* result = info.result();
        const char* record = std::getenv("ZEL_SKIP_RECORD");
        if (!result->Skipped() || record == nullptr || *record == '\0')
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            if (result->GetTestPartResult(i).skipped())
                reason += result->GetTestPartResult(i).message();
        }
        for (char& c : reason) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        const std::string row = std::string("unit ") + info.test_suite_name() + "." + info.name();
        const std::string path = record[0] == '/' ? std::string("Z:") + record : std::string(record);
        errno = 0;
        const utility::UniqueFile file(std::fopen(path.c_str(), "a"));
        if (file) {
            std::fprintf(file.get(), "%s | %s | %s\n", sizeof(void*) == 4 ? "i686" : "x86_64", row.c_str(),
                         reason.empty() ? "no reason given" : reason.c_str());
            if (std::fflush(file.get()) == 0 && !std::ferror(file.get()))
                return;
        }
        const std::string why = errno != 0 ? std::strerror(errno) : "write error";
        unwritten += "  " + row + ": " + path + ": " + why + "\n";
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (unwritten.empty())
            return;
        const bool ci = InCi();
        std::fprintf(stderr, "%s: the skip record could not be written for these skipped tests:\n%s",
                     ci ? "FAILED" : "NOTE", unwritten.c_str());
        std::fflush(stderr);
        if (ci)
            std::exit(1);
    }

    std::string unwritten;
};

// Registered before gtest_main's main runs the tests; GoogleTest owns and deletes the listener.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
    return true;
}();

} // namespace
