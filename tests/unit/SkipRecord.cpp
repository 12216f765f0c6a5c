// Appends a line "build | unit Suite.Name | reason" for every skipped test to the file named by ZEL_SKIP_RECORD
// (a Linux path, reached through drive Z:), so that the test run can list what did not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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
        const std::string path = record[0] == '/' ? std::string("Z:") + record : std::string(record);
        std::FILE* file = std::fopen(path.c_str(), "a");
        if (file == nullptr)
            return;
        std::fprintf(file, "%s | unit %s.%s | %s\n", sizeof(void*) == 4 ? "i686" : "x86_64", info.test_suite_name(),
                     info.name(), reason.empty() ? "no reason given" : reason.c_str());
        std::fclose(file);
    }
};

// Registered before gtest_main's main runs the tests; GoogleTest owns and deletes the listener.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
    return true;
}();

} // namespace
