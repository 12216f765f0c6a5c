#include "show/ExifOrientation.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr unsigned kNone = 0;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kIfdEntrySize = 12;
// Segments that may come before the Exif one: JFIF's APP0, and whatever else a writer puts first. The Exif layout
// has it right after the start of image; a few APPn or comment segments before it are tolerated, no more.
constexpr int kSegmentsBeforeExif = 4;

std::uint16_t BigEndian16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The TIFF block inside the Exif segment; every read is checked against its size.
class TiffBlock {
public:
    TiffBlock(const unsigned char* bytes, std::size_t size) : bytes(bytes), size(size) {}

    bool ReadByteOrder() {
        if (size < 8)
            return false;
        if (bytes[0] == 'I' && bytes[1] == 'I')
            littleEndian = true;
        else if (bytes[0] == 'M' && bytes[1] == 'M')
            littleEndian = false;
        else
            return false;
        std::uint16_t magic = 0;
        return Read16(2, magic) && magic == 42;
    }

    bool Read16(std::size_t offset, std::uint16_t& value) const {
        if (offset > size || size - offset < 2)
            return false;
        const unsigned char* p = bytes + offset;
        value = static_cast<std::uint16_t>(littleEndian ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
        return true;
    }

    bool Read32(std::size_t offset, std::uint32_t& value) const {
        if (offset > size || size - offset < 4)
            return false;
        const unsigned char* p = bytes + offset;
        const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
        value = littleEndian ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
        return true;
    }

    std::size_t Size() const { return size; }

private:
    const unsigned char* bytes;
    std::size_t size;
    bool littleEndian = true;
};

// Only the first IFD is read and no offset in it is followed, so no layout, however it points, can make this go
// round: every step moves forward through bytes already bounded.
unsigned OrientationInTiff(TiffBlock tiff) {
    std::uint32_t ifd = 0;
    std::uint16_t entries = 0;
    // The first IFD cannot overlap the 8-byte header it is named in.
    if (!tiff.ReadByteOrder() || !tiff.Read32(4, ifd) || ifd < 8 || !tiff.Read16(ifd, entries))
        return kNone;
    const std::size_t first = static_cast<std::size_t>(ifd) + 2;
    if ((tiff.Size() - first) / kIfdEntrySize < entries)
        return kNone;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = first + i * kIfdEntrySize;
        std::uint16_t tag = 0, type = 0, value = 0;
        std::uint32_t count = 0;
        tiff.Read16(entry, tag);
        if (tag != kOrientationTag)
            continue;
        tiff.Read16(entry + 2, type);
        tiff.Read32(entry + 4, count);
        tiff.Read16(entry + 8, value);
        return type == kShortType && count == 1 && value >= 1 && value <= 8 ? value : kNone;
    }
    return kNone;
}

} // namespace

unsigned ExifOrientation(const unsigned char* bytes, std::size_t size) {
    size = std::min(size, kExifOrientationReadLimit);
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return kNone;
    std::size_t at = 2;
    for (int segment = 0; segment <= kSegmentsBeforeExif; ++segment) {
        if (size - at < 4 || bytes[at] != 0xFF)
            return kNone;
        const unsigned char marker = bytes[at + 1];
        const std::size_t length = BigEndian16(bytes + at + 2); // counts its own two bytes
        if (length < 2)
            return kNone;
        const unsigned char* data = bytes + at + 4;
        // A segment may run past the bytes read: its first IFD normally lies near its start all the same.
        const std::size_t available = std::min(length - 2, size - at - 4);
        if (marker == 0xE1) {
            static const unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
            if (available >= sizeof kExifHeader && std::equal(kExifHeader, kExifHeader + sizeof kExifHeader, data))
                return OrientationInTiff(TiffBlock(data + sizeof kExifHeader, available - sizeof kExifHeader));
        } else if (!(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE) {
            // Image data has begun: the Exif segment comes before any of it.
            return kNone;
        }
        at += 2 + length;
        if (at > size)
            return kNone;
    }
    return kNone;
}
