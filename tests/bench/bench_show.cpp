// Benchmark of the picture show's hot paths, run by tools/bench (never by the tests).
//   bench_show ticks FOLDER                per-tick cost of the playlist change check for 1, 1,000 and 100,000 names
//   bench_show slide PICTURE [ROUNDS]      one slide change (Draw) of PICTURE into a 1920x1080 surface, beside the
//                                          bare GDI+ load and stretched draw of the same file
//   bench_show phases PICTURE WIDTH HEIGHT where a slide change of PICTURE over WIDTH x HEIGHT spends its time: the
//                                          load (with its turn), the stretched draw of the whole picture, its copy
//                                          at the rectangle's size made off the window's thread, and the draw of
//                                          that copy on the window's thread
#include <windows.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "show/GdiImage.h"
#include "show/PictureLoader.h"
#include "show/PictureScreenSave.h"
#include "show/PlaylistChanged.h"
#include "show/PlaylistFile.h"
#include "show/Widen.h"
#include "tests/unit/ShowTestFiles.h"
#include "utility/GdiplusInit.h"

namespace {

double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void WritePlaylist(const std::string& path, int names) {
    std::string bytes;
    char name[64];
    for (int i = 0; i < names; ++i) {
        std::snprintf(name, sizeof(name), "picture%06d.jpg#", i);
        bytes += name;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::exit(1);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Microseconds per call of fn: the median of seven blocks of a fifth of a second each, after a warm-up block.
template <class Fn> double PerCall(Fn fn) {
    std::vector<double> blocks;
    for (int block = 0; block < 8; ++block) {
        int calls = 0;
        const double start = Now();
        double elapsed = 0;
        while (elapsed < 0.2) {
            fn();
            ++calls;
            elapsed = Now() - start;
        }
        if (block > 0)
            blocks.push_back(elapsed * 1e6 / calls);
    }
    return Median(blocks);
}

int Ticks(const char* folder) {
    std::string path;
    if (!PlaylistPath(path))
        return 1;
    std::printf("%-10s %22s %28s\n", "names", "change check (us/tick)", "whole re-read (us/tick)");
    for (int names : {1, 1000, 100000}) {
        WritePlaylist(path, names);
        CPictureScreenSave show;
        show.strImage = folder;
        show.ReadPlaylist();
        bool changed = false;
        const double check = PerCall([&] { changed |= PlaylistChanged(show); });
        // For comparison: a check that reads the whole playlist on every tick.
        const double whole = PerCall([&] {
            CPictureScreenSave other;
            other.ReadPlaylist();
            changed |= other.vecPlaylist.empty() || other.vecPlaylist.front() != show.vecPlaylist.front();
        });
        std::printf("%-10d %22.1f %28.1f%s\n", names, check, whole, changed ? "  (reported a change!)" : "");
    }
    return 0;
}

int Slide(const char* picture, int rounds) {
    utility::BasicGdiplusInit::Instance();
    Surface surface(1920, 1080, 0);
    const RECT rect = surface.Rect();
    CPictureScreenSave show;
    show.vecImages = {picture};
    const std::wstring wide = Widen(picture);
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        double start = Now();
        show.Draw(surface.Graphics(), &rect);
        Gdiplus::DllExports::GdipFlush(surface.Graphics(), Gdiplus::FlushIntentionSync);
        ours.push_back(Now() - start);

        start = Now();
        Gdiplus::GpImage* image = nullptr;
        Gdiplus::DllExports::GdipLoadImageFromFile(wide.c_str(), &image);
        UINT width = 0, height = 0;
        Gdiplus::DllExports::GdipGetImageHeight(image, &height);
        Gdiplus::DllExports::GdipGetImageWidth(image, &width);
        Gdiplus::DllExports::GdipDrawImageRectRect(
            surface.Graphics(), image, 0, 0, 1920, 1080, 0, 0, static_cast<Gdiplus::REAL>(width),
            static_cast<Gdiplus::REAL>(height), Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
        Gdiplus::DllExports::GdipDisposeImage(image);
        Gdiplus::DllExports::GdipFlush(surface.Graphics(), Gdiplus::FlushIntentionSync);
        bare.push_back(Now() - start);
    }
    const double oursMedian = Median(ours) * 1000, bareMedian = Median(bare) * 1000;
    std::printf("slide change, %d rounds, median: Draw %.1f ms, bare GDI+ %.1f ms, overhead %+.2f %%\n", rounds,
                oursMedian, bareMedian, (oursMedian / bareMedian - 1) * 100);
    return 0;
}

int Phases(const char* picture, int width, int height) {
    utility::BasicGdiplusInit::Instance();
    Surface surface(width, height, 0);
    const RECT rect = surface.Rect();
    const std::wstring wide = Widen(picture);
    const auto timed = [&](auto fn) {
        const double start = Now();
        fn();
        Gdiplus::DllExports::GdipFlush(surface.Graphics(), Gdiplus::FlushIntentionSync);
        return (Now() - start) * 1000;
    };
    CGdiImage image;
    const double load = timed([&] { image = CGdiImage::FromFile(wide, LoaderFor(picture)); });
    if (!image.Loaded()) {
        std::printf("%s did not load (%.0f ms)\n", picture, load);
        return 1;
    }
    const double stretch = timed([&] { image.DrawStretched(surface.Graphics(), rect); });
    CGdiImage copy;
    const double prepare = timed([&] { copy = image.StretchedTo(rect); });
    const double draw = timed([&] { copy.DrawStretched(surface.Graphics(), rect); });
    std::printf("load and turn %.0f ms, stretched draw of the whole picture %.0f ms, its copy at %dx%d %.0f ms, draw "
                "of the copy %.1f ms\n",
                load, stretch, width, height, prepare, draw);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "ticks"))
        return Ticks(argv[2]);
    if (argc >= 3 && !std::strcmp(argv[1], "slide"))
        return Slide(argv[2], argc >= 4 ? std::atoi(argv[3]) : 9);
    if (argc >= 5 && !std::strcmp(argv[1], "phases"))
        return Phases(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: bench_show ticks FOLDER | slide PICTURE [ROUNDS] | phases PICTURE WIDTH HEIGHT\n");
    return 2;
}
