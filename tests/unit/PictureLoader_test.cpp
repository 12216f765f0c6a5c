#include <gtest/gtest.h>

#include <string>

#include "show/PictureLoader.h"

TEST(LoaderChoice, ByTextsAnywhereInThePathIgnoringAsciiCase) {
    struct Row {
        const char* path;
        PictureLoader loader;
    };
    const Row rows[] = {
        {"C:\\DCIM\\100CANON\\IMG_0001.JPG", PictureLoader::Image},
        {"C:\\pics\\DSC01234.JPG", PictureLoader::Image},
        {"C:\\pics\\PXL_20261218_101500.jpg", PictureLoader::Image},
        {"C:\\pics\\photo.jpeg", PictureLoader::Image},
        {"C:\\pics\\photo.JPEG", PictureLoader::Image},
        {"C:\\pics\\SCAN.PNG", PictureLoader::Image},
        {"C:\\pics\\x.Png", PictureLoader::Image},
        {"C:\\pics\\x.bmp", PictureLoader::Bitmap},
        {"C:\\pics\\x.Bmp", PictureLoader::Bitmap},
        {"C:\\pics\\X.BMP", PictureLoader::Bitmap},
        {"C:\\pics\\a.gif", PictureLoader::None},
        {"C:\\pics\\a.GIF", PictureLoader::None},
        {"C:\\pics\\noext", PictureLoader::None},
        {"", PictureLoader::None},
        {"C:\\pics\\IMG_0002.JPE", PictureLoader::Image},
        {"C:\\Downloads\\x.jfif", PictureLoader::Image},
        {"C:\\Downloads\\X.JFIF", PictureLoader::Image},
        {"C:\\pics\\x.jfi", PictureLoader::None},
        {"C:\\pics\\x.pn", PictureLoader::None},
        // Anywhere in the path, folder parts included.
        {"C:\\pics\\my.png.folder\\x.gif", PictureLoader::Image},
        {"C:\\OLD.JPEG.SET\\notes.txt", PictureLoader::Image},
        {"C:\\pics\\x.jpg.txt", PictureLoader::Image},
        {"C:\\x.bmp.folder\\a", PictureLoader::Bitmap},
        // An image text wins over the bitmap text, wherever each stands.
        {"C:\\pics\\x.bmp.jpg", PictureLoader::Image},
        {"C:\\FROM.PNG\\x.bmp", PictureLoader::Image},
        {"C:\\pics.JPEG\\x.BMP", PictureLoader::Image},
        // Only letters fold: a fold by bit (c | 0x20) would read this control byte as '.'.
        {"C:\\pics\\x\x0Epng", PictureLoader::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(LoaderFor(row.path), row.loader);
    }
}
