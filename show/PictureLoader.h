#pragma once

#include <string>

// How a slide's file is opened, chosen by texts anywhere in its full path, ASCII case ignored: ".png" and the JPEG
// names ".jpg", ".jpeg", ".jpe" and ".jfif" by the image loader, ".bmp" by the bitmap loader (an image text anywhere
// wins), anything else not at all.
enum class PictureLoader { Image, Bitmap, None };

PictureLoader LoaderFor(const std::string& path);
