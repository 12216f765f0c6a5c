#pragma once

#include <cstddef>

// At most this many bytes from a file's start are read for its orientation.
constexpr std::size_t kExifOrientationReadLimit = 64 * 1024;

// The orientation tag (0x0112) of the first IFD of a JPEG's first APP1 "Exif" segment, 1 to 8 as the tag defines
// them, from the first bytes of the file (only the first kExifOrientationReadLimit of them are looked at). The
// segments before the image data are searched in any number and order. 0 for no tag, a value out of range and
// anything that is not laid out as expected.
unsigned ExifOrientation(const unsigned char* bytes, std::size_t size);
