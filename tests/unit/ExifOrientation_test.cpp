#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ShowTestFiles.h"
#include "show/ExifOrientation.h"
#include "show/PictureScreenSave.h"
#include "show/Widen.h"
#include "utility/GdiplusInit.h"

namespace {

constexpr std::uint16_t kOrientation = 0x0112, kShort = 3, kLong = 4, kAscii = 2, kRational = 5;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // a SHORT sits in the field's first two bytes
};

// A TIFF block as the Exif segment holds it: header, then the first IFD at ifdOffset (normally 8, right after
// the header), its entries, and a next-IFD pointer.
class Tiff {
public:
    explicit Tiff(bool bigEndian) : big(bigEndian) {}

    std::string Block(const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8, std::uint32_t nextIfd = 0,
                      int declaredEntries = -1) const {
        std::string out = big ? "MM" : "II";
        out += U16(42) + U32(ifdOffset);
        out += U16(static_cast<std::uint16_t>(declaredEntries < 0 ? entries.size() : declaredEntries));
        for (const Entry& e : entries) {
            out += U16(e.tag) + U16(e.type) + U32(e.count);
            out += e.type == kShort && e.count == 1 ? U16(static_cast<std::uint16_t>(e.value)) + U16(0) : U32(e.value);
        }
        return out + U32(nextIfd);
    }

private:
    std::string U16(std::uint16_t v) const {
        const char b[] = {static_cast<char>(v >> 8), static_cast<char>(v)};
        return big ? std::string(b, 2) : std::string{b[1], b[0]};
    }
    std::string U32(std::uint32_t v) const {
        return big ? U16(static_cast<std::uint16_t>(v >> 16)) + U16(static_cast<std::uint16_t>(v))
                   : U16(static_cast<std::uint16_t>(v)) + U16(static_cast<std::uint16_t>(v >> 16));
    }
    bool big;
};

// One JPEG segment: marker, big-endian length (counting itself), payload.
std::string Segment(unsigned char marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} +
           payload;
}

std::string Exif(const std::string& tiff) {
    return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

const std::string kStart = "\xFF\xD8";
const std::string kJfif = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

// The first IFD of a camera: make, model, orientation, resolution, then a pointer to the Exif sub-IFD.
std::vector<Entry> CameraIfd(std::uint16_t orientation, std::uint16_t type = kShort, std::uint32_t count = 1) {
    return {{0x010F, kAscii, 6, 0x100},
            {0x0110, kAscii, 10, 0x106},
            {kOrientation, type, count, orientation},
            {0x011A, kRational, 1, 0x110},
            {0x8769, kLong, 1, 0x120}};
}

unsigned Read(const std::string& bytes) {
    return ExifOrientation(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(ExifOrientationReader, EveryTagValueInBothByteOrders) {
    for (bool big : {false, true}) {
        const Tiff tiff(big);
        for (std::uint16_t value = 0; value <= 10; ++value) {
            SCOPED_TRACE((big ? "MM, value " : "II, value ") + std::to_string(value));
            const unsigned expected = value >= 1 && value <= 8 ? value : 0;
            EXPECT_EQ(Read(kStart + Exif(tiff.Block(CameraIfd(value)))), expected);
            // JFIF's segment first, as some editors write it.
            EXPECT_EQ(Read(kStart + kJfif + Exif(tiff.Block(CameraIfd(value)))), expected);
        }
        EXPECT_EQ(Read(kStart + Exif(tiff.Block(CameraIfd(0xFFFF)))), 0u);
    }
}

TEST(ExifOrientationReader, AnythingOddIsNone) {
    const Tiff ii(false), mm(true);
    const std::string good = kStart + Exif(ii.Block(CameraIfd(6)));
    std::string badMagic = good;
    badMagic[2 + 4 + 6 + 2] = 43;
    std::string badOrder = good;
    badOrder[2 + 4 + 6 + 1] = 'M';
    const std::string app1Xmp = Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>");
    const std::string comment = Segment(0xFE, "a comment");
    // The Exif segment behind a long comment: its entries lie inside the first 64 KiB, or just past them.
    const auto behindComment = [&](std::size_t commentSize) {
        return kStart + Segment(0xFE, std::string(commentSize, 'c')) + Exif(ii.Block(CameraIfd(6)));
    };
    struct Row {
        const char* what;
        std::string bytes;
        unsigned expected;
    };
    const Row rows[] = {
        {"camera layout", good, 6},
        {"XMP and comment segments before it", kStart + app1Xmp + comment + Exif(mm.Block(CameraIfd(3))), 3},
        {"no orientation entry", kStart + Exif(ii.Block({{0x010F, kAscii, 6, 0x100}})), 0},
        {"no entries", kStart + Exif(ii.Block({})), 0},
        {"orientation as LONG", kStart + Exif(ii.Block(CameraIfd(6, kLong))), 0},
        {"orientation count 2", kStart + Exif(mm.Block(CameraIfd(6, kShort, 2))), 0},
        {"orientation count 2^32-1", kStart + Exif(ii.Block(CameraIfd(6, kShort, 0xFFFFFFFF))), 0},
        {"orientation count 0", kStart + Exif(mm.Block(CameraIfd(6, kShort, 0))), 0},
        {"first IFD past the end", kStart + Exif(ii.Block(CameraIfd(6), 0xFFFFFFF0)), 0},
        {"first IFD at 2^32-1", kStart + Exif(mm.Block(CameraIfd(6), 0xFFFFFFFF)), 0},
        {"first IFD pointing at the header", kStart + Exif(ii.Block(CameraIfd(6), 0)), 0},
        {"first IFD pointing into the header", kStart + Exif(mm.Block(CameraIfd(6), 4)), 0},
        {"next IFD pointing at the first", kStart + Exif(ii.Block(CameraIfd(6), 8, 8)), 6},
        {"more entries declared than there are", kStart + Exif(ii.Block(CameraIfd(6), 8, 0, 0xFFFF)), 0},
        {"cut inside the orientation entry", good.substr(0, 2 + 4 + 6 + 8 + 2 + 2 * 12 + 9), 0},
        {"cut inside the entry count", good.substr(0, 2 + 4 + 6 + 8 + 1), 0},
        {"cut inside the TIFF header", good.substr(0, 2 + 4 + 6 + 5), 0},
        {"cut inside the segment header", good.substr(0, 3), 0},
        {"start of image only", kStart, 0},
        {"nothing", "", 0},
        {"bad TIFF magic", badMagic, 0},
        {"mixed byte order mark", badOrder, 0},
        {"not Exif", kStart + Segment(0xE1, std::string("Exix\0\0", 6) + ii.Block(CameraIfd(6))), 0},
        {"Exif header without its zeros", kStart + Segment(0xE1, "Exif" + ii.Block(CameraIfd(6))), 0},
        {"segment length 1", kStart + std::string("\xFF\xE1\x00\x01", 4) + Exif(ii.Block(CameraIfd(6))), 0},
        {"no marker byte", kStart + std::string("\x00\xE1", 2) + Exif(ii.Block(CameraIfd(6))).substr(2), 0},
        {"table before it", kStart + Segment(0xDB, std::string(65, '\x01')) + Exif(ii.Block(CameraIfd(6))), 0},
        {"five segments before it",
         kStart + kJfif + comment + comment + comment + comment + Exif(ii.Block(CameraIfd(6))), 0},
        {"four segments before it", kStart + kJfif + comment + comment + comment + Exif(ii.Block(CameraIfd(6))), 6},
        {"not a JPEG", "\x89PNG\r\n\x1a\n" + Exif(ii.Block(CameraIfd(6))), 0},
        {"inside the first 64 KiB", behindComment(kExifOrientationReadLimit - 200), 6},
        {"past the first 64 KiB", behindComment(kExifOrientationReadLimit - 40), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Read(row.bytes), row.expected);
    }
}

namespace {

constexpr DWORD kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00;
constexpr DWORD kUntouched = 0x808080;

// The stored quadrants (top left, top right, bottom left, bottom right) that each orientation shows as red,
// green / blue, yellow.
struct Stored {
    std::uint16_t orientation;
    DWORD quadrants[4];
};
constexpr Stored kStoredPictures[] = {
    {1, {kRed, kGreen, kBlue, kYellow}}, {2, {kGreen, kRed, kYellow, kBlue}}, {3, {kYellow, kBlue, kGreen, kRed}},
    {4, {kBlue, kYellow, kRed, kGreen}}, {5, {kRed, kBlue, kGreen, kYellow}}, {6, {kGreen, kYellow, kRed, kBlue}},
    {7, {kYellow, kGreen, kBlue, kRed}}, {8, {kBlue, kRed, kYellow, kGreen}},
};

class UprightPhotos : public ::testing::Test {
protected:
    void SetUp() override { utility::BasicGdiplusInit::Instance(); }

    // A JPEG of these quadrants (32 by 24 pixels each) with an Exif segment carrying the orientation, in the
    // given byte order, spliced in right after its start of image.
    std::string Photo(const std::string& name, const Stored& stored, bool big) const {
        const std::string path = scratch.File(name);
        EXPECT_TRUE(SaveQuadrants(path, 32, 24, stored.quadrants, PictureFormat::Jpeg));
        const std::string jpeg = ReadBytes(path);
        WriteBytes(path, jpeg.substr(0, 2) + Exif(Tiff(big).Block(CameraIfd(stored.orientation))) + jpeg.substr(2));
        return path;
    }
    // The drawn quadrants' centres.
    std::vector<DWORD> Quadrants() const {
        return {surface.Pixel(16, 12), surface.Pixel(48, 12), surface.Pixel(16, 36), surface.Pixel(48, 36)};
    }
    void ExpectUpright(const std::vector<DWORD>& drawn) const {
        const DWORD upright[] = {kRed, kGreen, kBlue, kYellow};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(Near(drawn[i], upright[i])) << "quadrant " << i << " is " << std::hex << drawn[i];
    }

    ScratchFolder scratch;
    Surface surface{64, 48, kUntouched};
};

} // namespace

TEST_F(UprightPhotos, EachOrientationIsDrawnUprightInFolderAndSinglePictureModes) {
    for (const Stored& stored : kStoredPictures) {
        for (bool big : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(stored.orientation) + (big ? " MM" : " II"));
            const std::string path = Photo("IMG_000" + std::to_string(stored.orientation) + ".JPG", stored, big);
            CPictureScreenSave folderShow;
            folderShow.vecImages = {path};
            const RECT rect = surface.Rect();
            // Loaded anew at every paint: turned once per load, so every paint shows it upright.
            for (int paint = 0; paint < 2; ++paint) {
                surface.Fill(kUntouched);
                folderShow.Draw(surface.Graphics(), &rect);
                ExpectUpright(Quadrants());
            }
            CPictureScreenSave still;
            still.pImage = std::make_unique<CGdiImage>(CGdiImage::FromImageFile(Widen(path)));
            for (int paint = 0; paint < 2; ++paint) {
                surface.Fill(kUntouched);
                still.Draw(surface.Graphics(), &rect);
                ExpectUpright(Quadrants());
            }
        }
    }
}

TEST_F(UprightPhotos, HostileExifBlockDrawsThePictureAsStored) {
    const Stored upright = kStoredPictures[0];
    const std::string path = scratch.File("hostile.jpg");
    ASSERT_TRUE(SaveQuadrants(path, 32, 24, upright.quadrants, PictureFormat::Jpeg));
    const std::string jpeg = ReadBytes(path);
    const Tiff ii(false);
    const std::string blocks[] = {
        ii.Block(CameraIfd(6), 0xFFFFFFF0),
        ii.Block(CameraIfd(6), 0),
        ii.Block(CameraIfd(6, kShort, 0xFFFFFFFF)),
        ii.Block(CameraIfd(6), 8, 0, 0xFFFF),
    };
    for (const std::string& block : blocks) {
        WriteBytes(path, jpeg.substr(0, 2) + Exif(block) + jpeg.substr(2));
        CPictureScreenSave show;
        show.vecImages = {path};
        const RECT rect = surface.Rect();
        surface.Fill(kUntouched);
        show.Draw(surface.Graphics(), &rect);
        ExpectUpright(Quadrants());
    }
}
