#pragma once

#include <string>

// How a slide's file is opened, chosen by texts anywhere in its full path (byte-exact, first match wins):
// ".png" and ".jpg" by the image loader, ".bmp" by the bitmap loader, anything else not at all.
enum class PictureLoader { Image, Bitmap, None };

PictureLoader LoaderFor(const std::string& path);
