#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "utility/GdiplusInit.h"
#include "utility/Singleton.h"

namespace {

// Set only in the child process of the death test, so that the other tests' singletons stay quiet at exit.
bool g_bTraceDestruction = false;

template <char Name> class Traced : public utility::BasicSingleton<Traced<Name>> {
public:
    static int nConstructed;

protected:
    Traced() { ++nConstructed; }
    ~Traced() override {
        if (g_bTraceDestruction) {
            std::fprintf(stderr, "~%c", Name);
        }
    }
};
template <char Name> int Traced<Name>::nConstructed = 0;

} // namespace

TEST(Singleton, InstanceIsOneObjectBuiltOnce) {
    Traced<'X'>& first = Traced<'X'>::Instance();
    Traced<'X'>& second = Traced<'X'>::Instance();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(Traced<'X'>::nConstructed, 1);
}

TEST(Singleton, DistinctClassesHaveDistinctInstances) {
    void* x = &Traced<'Y'>::Instance();
    void* y = &Traced<'Z'>::Instance();
    EXPECT_NE(x, y);
    EXPECT_EQ(Traced<'Y'>::nConstructed, 1);
    EXPECT_EQ(Traced<'Z'>::nConstructed, 1);
}

// The run-time's exit processing destroys in the reverse order of first use and skips what was never used.
TEST(SingletonDeathTest, ExitProcessingDestroysInReverseOrderOfFirstUse) {
    EXPECT_EXIT(
        {
            g_bTraceDestruction = true;
            Traced<'A'>::Instance();
            Traced<'B'>::Instance();
            Traced<'C'>::Instance();
            Traced<'A'>::Instance();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^~C~B~A$");
}

TEST(GdiplusInit, GdiplusIsUsableAfterFirstUse) {
    utility::BasicGdiplusInit& first = utility::BasicGdiplusInit::Instance();
    EXPECT_EQ(&first, &utility::BasicGdiplusInit::Instance());
    Gdiplus::Bitmap bitmap(4, 4, PixelFormat32bppARGB);
    EXPECT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok);
}
