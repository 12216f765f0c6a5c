#include "show/ExifOrientation.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr unsigned kNone = 0;
constexpr std::uint16_t kOrientationTag = 0x0112;
// The orientation is a SHORT by the Exif rules, but the TIFF rules have readers take any unsigned integer type,
// and some writers store it as a LONG or a BYTE.
constexpr std::uint16_t kByteType = 1, kShortType = 3, kLongType = 4;
constexpr std::size_t kIfdEntrySize = 12;
constexpr unsigned char kMarkerStart = 0xFF, kStartOfImage = 0xD8, kExifMarker = 0xE1;

std::uint16_t BigEndian16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Whether a segment of this marker carries a length and may stand before the image data. The start of scan, the
// end of image, a second start of image, the restart and TEM markers (no length) and the reserved codes below
// 0xC0 all end the search.
bool IsSegmentBeforeScan(unsigned char marker) {
    return marker >= 0xC0 && !(marker >= 0xD0 && marker <= 0xDA);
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

    bool Read8(std::size_t offset, std::uint8_t& value) const {
        if (offset >= size)
            return false;
        value = bytes[offset];
        return true;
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

// The value of an orientation entry: one unsigned integer, held in the first bytes of the entry's value field.
unsigned OrientationValue(const TiffBlock& tiff, std::size_t entry) {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    if (!tiff.Read16(entry + 2, type) || !tiff.Read32(entry + 4, count) || count != 1)
        return kNone;
    const std::size_t field = entry + 8;
    std::uint32_t value = 0;
    if (type == kByteType) {
        std::uint8_t byte = 0;
        tiff.Read8(field, byte);
        value = byte;
    } else if (type == kShortType) {
        std::uint16_t shortValue = 0;
        tiff.Read16(field, shortValue);
        value = shortValue;
    } else if (type == kLongType) {
        tiff.Read32(field, value);
    }
    return value >= 1 && value <= 8 ? value : kNone;
}

// Only the first IFD is read and no offset in it is followed, so no layout, however it points, can make this go
// round: every step moves forward through bytes already bounded.
unsigned OrientationInTiff(TiffBlock tiff) {
    std::uint32_t ifd = 0;
    std::uint16_t entries = 0;
    // The first IFD cannot overlap the 8-byte header it is named in.
    if (!tiff.ReadByteOrder() || !tiff.Read32(4, ifd) || ifd < 8 || !tiff.Read16(ifd, entries))
        return kNone;
    // The bytes read may end inside the IFD, where its segment runs past them: the entries that lie wholly
    // inside are read all the same, as the orientation normally comes early among them.
    const std::size_t first = static_cast<std::size_t>(ifd) + 2;
    const std::size_t fitting = std::min<std::size_t>(entries, (tiff.Size() - first) / kIfdEntrySize);
    for (std::size_t i = 0; i < fitting; ++i) {
        const std::size_t entry = first + i * kIfdEntrySize;
        std::uint16_t tag = 0;
        tiff.Read16(entry, tag);
        if (tag == kOrientationTag)
            return OrientationValue(tiff, entry);
    }
    return kNone;
}

} // namespace

unsigned ExifOrientation(const unsigned char* bytes, std::size_t size) {
    size = std::min(size, kExifOrientationReadLimit);
    if (size < 2 || bytes[0] != kMarkerStart || bytes[1] != kStartOfImage)
        return kNone;
    // Every segment before the image data is looked at, whatever writers put before the Exif one; each step
    // moves at least four bytes on, so the walk ends at the end of the bytes read at the latest.
    std::size_t at = 2;
    for (;;) {
        if (at >= size || bytes[at] != kMarkerStart)
            return kNone;
        // Any number of fill bytes may stand before a marker's code.
        while (at + 1 < size && bytes[at + 1] == kMarkerStart)
            ++at;
        if (size - at < 4)
            return kNone;
        const unsigned char marker = bytes[at + 1];
        if (!IsSegmentBeforeScan(marker))
            return kNone;
        const std::size_t length = BigEndian16(bytes + at + 2); // counts its own two bytes
        if (length < 2)
            return kNone;
        const unsigned char* data = bytes + at + 4;
        // A segment may run past the bytes read: its first IFD normally lies near its start all the same.
        const std::size_t available = std::min(length - 2, size - at - 4);
        static const unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
        // The first Exif segment is the one: a broken one is not made good by another after it.
        if (marker == kExifMarker && available >= sizeof kExifHeader &&
            std::equal(kExifHeader, kExifHeader + sizeof kExifHeader, data))
            return OrientationInTiff(TiffBlock(data + sizeof kExifHeader, available - sizeof kExifHeader));
        at += 2 + length;
    }
}
