#include "show/PictureLoader.h"

PictureLoader LoaderFor(const std::string& path) {
    if (path.find(".png") != std::string::npos || path.find(".jpg") != std::string::npos)
        return PictureLoader::Image;
    if (path.find(".bmp") != std::string::npos)
        return PictureLoader::Bitmap;
    return PictureLoader::None;
}
