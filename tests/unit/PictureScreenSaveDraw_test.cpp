#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ShowTestFiles.h"
#include "show/GdiImage.h"
#include "show/PictureLoader.h"
#include "show/PictureScreenSave.h"
#include "show/Widen.h"
#include "utility/GdiplusInit.h"

namespace {

constexpr DWORD kUntouched = 0x808080;
constexpr DWORD kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00, kWhite = 0xffffff;

class SlideDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        utility::BasicGdiplusInit::Instance();
        folder = scratch.Path();
    }
    std::string Picture(const std::string& name) const { return folder + "\\" + name; }
    // Draws the next slide on a fresh surface and gives its centre, or kUntouched when nothing was drawn.
    DWORD DrawNext(CPictureScreenSave& show) {
        surface.Fill(kUntouched);
        const RECT rect = surface.Rect();
        show.Draw(surface.Graphics(), &rect);
        return surface.Pixel(32, 24);
    }

    ScratchFolder scratch;
    std::string folder;
    Surface surface{64, 48, kUntouched};
};

} // namespace

TEST_F(SlideDrawing, SlidesFollowTheListAndWrapWithTheLoaderChosenByPath) {
    ASSERT_TRUE(SaveSolid(Picture("r.png"), kRed, PictureFormat::Png));
    ASSERT_TRUE(SaveSolid(Picture("g.jpg"), kGreen, PictureFormat::Jpeg));
    ASSERT_TRUE(SavePicture(Picture("b.bmp"), 4, 2, {kBlue}, PictureFormat::Bmp));
    // A picture GDI+ could decode, but whose path names no loader.
    ASSERT_TRUE(SaveSolid(Picture("y.gif"), kYellow, PictureFormat::Png));
    // Camera and scanner names: any case, and ".jpeg".
    ASSERT_TRUE(SaveSolid(Picture("IMG_0001.JPG"), kWhite, PictureFormat::Jpeg));
    ASSERT_TRUE(SaveSolid(Picture("photo.jpeg"), kRed, PictureFormat::Jpeg));
    ASSERT_TRUE(SaveSolid(Picture("SCAN.PNG"), kGreen, PictureFormat::Png));
    ASSERT_TRUE(SavePicture(Picture("X.BMP"), 4, 2, {kYellow}, PictureFormat::Bmp));
    CreateDirectoryA(Picture("my.png.folder").c_str(), nullptr);
    // GDI+ decodes by content; the folder's name alone picks the image loader here.
    ASSERT_TRUE(SaveSolid(Picture("my.png.folder\\x.gif"), kYellow, PictureFormat::Png));
    struct Row {
        const char* name;
        DWORD centre;
    };
    const Row rows[] = {
        {"r.png", kRed},       {"g.jpg", kGreen},        {"b.bmp", kBlue},
        {"y.gif", kUntouched}, {"IMG_0001.JPG", kWhite}, {"photo.jpeg", kRed},
        {"SCAN.PNG", kGreen},  {"X.BMP", kYellow},       {"my.png.folder\\x.gif", kYellow},
    };
    CPictureScreenSave show;
    for (const Row& row : rows)
        show.vecImages.push_back(Picture(row.name));
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(rows[i].name) + " in pass " + std::to_string(pass));
            EXPECT_EQ(show.nNextIndex, i);
            EXPECT_TRUE(Near(DrawNext(show), rows[i].centre));
        }
    }
    EXPECT_EQ(show.nNextIndex, 0u);
}

TEST_F(SlideDrawing, SlideIsStretchedOverTheWholeRectangle) {
    // 20 by 30 pixels over 64 by 48: larger in one direction, smaller in the other.
    ASSERT_TRUE(SavePicture(Picture("two.bmp"), 20, 30, {kRed, kBlue}, PictureFormat::Bmp));
    ASSERT_TRUE(SavePicture(Picture("two.png"), 20, 30, {kRed, kBlue}, PictureFormat::Png));
    for (const char* name : {"two.bmp", "two.png"}) {
        SCOPED_TRACE(name);
        CPictureScreenSave show;
        show.vecImages = {Picture(name)};
        DrawNext(show);
        EXPECT_TRUE(Near(surface.Pixel(3, 3), kRed));
        EXPECT_TRUE(Near(surface.Pixel(29, 44), kRed));
        EXPECT_TRUE(Near(surface.Pixel(35, 3), kBlue));
        EXPECT_TRUE(Near(surface.Pixel(60, 44), kBlue));
    }
}

// The worker's copy of a slide at its rectangle's size draws, over that rectangle, as the whole picture stretched
// over it does; nothing outside the rectangle is touched.
TEST_F(SlideDrawing, CopyAtTheRectangleSizeDrawsAsThePictureStretchedOverIt) {
    ASSERT_TRUE(SavePicture(Picture("bands.png"), 21, 30, {kRed, kGreen, kBlue}, PictureFormat::Png));
    const CGdiImage picture = CGdiImage::FromFile(Widen(Picture("bands.png")), PictureLoader::Image);
    ASSERT_TRUE(picture.Loaded());
    const RECT rect = {0, 0, 42, 24};
    const CGdiImage copy = picture.StretchedTo(rect);
    ASSERT_TRUE(copy.Loaded());
    struct Point {
        int x, y;
        DWORD colour;
    };
    const Point points[] = {{5, 3, kRed},    {7, 20, kRed},        {21, 12, kGreen},     {36, 3, kBlue},
                            {36, 20, kBlue}, {50, 12, kUntouched}, {21, 40, kUntouched}, {60, 44, kUntouched}};
    for (const CGdiImage* drawn : {&picture, &copy}) {
        SCOPED_TRACE(drawn == &copy ? "the copy" : "the picture");
        surface.Fill(kUntouched);
        drawn->DrawStretched(surface.Graphics(), rect);
        for (const Point& point : points) {
            SCOPED_TRACE(std::to_string(point.x) + "," + std::to_string(point.y));
            EXPECT_TRUE(Near(surface.Pixel(point.x, point.y), point.colour));
        }
    }
}

TEST_F(SlideDrawing, BadFilesDrawNothingAndTheShowMovesOn) {
    ASSERT_TRUE(SavePicture(Picture("good.png"), 64, 48, {kRed, kGreen, kBlue}, PictureFormat::Png));
    ASSERT_TRUE(SavePicture(Picture("good.jpg"), 64, 48, {kRed, kGreen, kBlue}, PictureFormat::Jpeg));
    ASSERT_TRUE(SaveSolid(Picture("deleted.png"), kRed, PictureFormat::Png));
    const std::string png = ReadBytes(Picture("good.png"));
    const std::string jpg = ReadBytes(Picture("good.jpg"));
    WriteBytes(Picture("zero.jpg"), "");
    WriteBytes(Picture("cut.png"), png.substr(0, png.size() / 2));
    WriteBytes(Picture("header.png"), png.substr(0, 40));
    WriteBytes(Picture("cut.jpg"), jpg.substr(0, jpg.size() / 3));
    std::string noise = jpg.substr(0, 20);
    for (int i = 0; i < 4000; ++i)
        noise += static_cast<char>(i * 131 + 7);
    WriteBytes(Picture("noise.jpg"), noise);
    WriteBytes(Picture("text.bmp"), "BM not a bitmap");
    CreateDirectoryA(Picture("x.png").c_str(), nullptr);
    const char* names[] = {"zero.jpg", "cut.png", "header.png",  "cut.jpg", "noise.jpg",
                           "text.bmp", "x.png",   "deleted.png", "none.jpg"};
    CPictureScreenSave show;
    for (const char* name : names)
        show.vecImages.push_back(Picture(name));
    show.vecImages.push_back(Picture("good.png"));
    DeleteFileA(Picture("deleted.png").c_str());
    for (int pass = 0; pass < 3; ++pass) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            DrawNext(show); // a partly decoded picture may draw what it has; it must only come back
        }
        EXPECT_EQ(show.nNextIndex, std::size(names));
        EXPECT_NE(DrawNext(show), kUntouched);
        EXPECT_EQ(show.nNextIndex, 0u);
    }
}

TEST_F(SlideDrawing, EmptyListDrawsNothingAndKeepsTheIndex) {
    CPictureScreenSave show;
    EXPECT_EQ(DrawNext(show), kUntouched);
    EXPECT_EQ(show.nNextIndex, 0u);
}

TEST_F(SlideDrawing, SinglePictureIsDrawnOnEveryPaint) {
    ASSERT_TRUE(SaveSolid(Picture("one.jpg"), kGreen, PictureFormat::Jpeg));
    CPictureScreenSave show;
    show.pImage = std::make_unique<CGdiImage>(CGdiImage::FromImageFile(Widen(Picture("one.jpg"))));
    show.vecImages = {Picture("ignored.png")};
    for (int paint = 0; paint < 3; ++paint)
        EXPECT_TRUE(Near(DrawNext(show), kGreen));
    EXPECT_EQ(show.nNextIndex, 0u);

    show.pImage = std::make_unique<CGdiImage>(CGdiImage::FromImageFile(Widen(Picture("none.jpg"))));
    EXPECT_FALSE(show.pImage->Loaded());
    EXPECT_EQ(DrawNext(show), kUntouched);
}

TEST(Widening, AnsiTextBecomesUtf16) {
    EXPECT_EQ(Widen(""), L"");
    EXPECT_EQ(Widen("C:\\pics\\a.jpg"), L"C:\\pics\\a.jpg");
    // Every byte of a single-byte code page comes back as it went in.
    CPINFO info = {};
    GetCPInfo(CP_ACP, &info);
    if (info.MaxCharSize != 1)
        GTEST_SKIP() << "the ANSI code page has several bytes a character";
    const std::string narrow = "\xe9t\xe9\xa0\xff.jpg";
    const std::wstring wide = Widen(narrow);
    ASSERT_EQ(wide.size(), narrow.size());
    char back[32] = {};
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, back, sizeof(back), nullptr, nullptr);
    EXPECT_EQ(std::string(back), narrow);
}
