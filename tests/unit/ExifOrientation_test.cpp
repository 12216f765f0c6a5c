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

using namespace std::string_literals;

namespace {

constexpr std::uint16_t kOrientation = 0x0112, kByte = 1, kShort = 3, kLong = 4, kAscii = 2, kRational = 5,
                        kSignedShort = 8;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // a SHORT sits in the field's first two bytes; a BYTE's field holds the value's lowest byte
                         // first, the rest after it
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
            if (e.type == kByte && e.count == 1)
                out += std::string{static_cast<char>(e.value), static_cast<char>(e.value >> 8),
                                   static_cast<char>(e.value >> 16), static_cast<char>(e.value >> 24)};
            else if (e.type == kShort && e.count == 1)
                out += U16(static_cast<std::uint16_t>(e.value)) + U16(0);
            else
                out += U32(e.value);
        }
        return out + U32(nextIfd);
    }
    // A header naming a first IFD at ifdOffset, inside the header itself, and an orientation entry (6) at the
    // first place past the header where entries read from that offset would find one.
    std::string OverlappingHeader(std::uint32_t ifdOffset) const {
        std::string out = (big ? "MM" : "II") + U16(42) + U32(ifdOffset);
        std::size_t entry = ifdOffset + 2;
        while (entry < out.size())
            entry += 12;
        out.resize(entry, '\0');
        return out + U16(kOrientation) + U16(kShort) + U32(1) + U16(6) + U16(0) + U32(0);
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

// Where the orientation entry of BehindCommentToTheReadLimit's layout ends, counted from the start of image.
constexpr std::size_t kCommentedOrientationEnd = kExifOrientationReadLimit - 10;
// A comment, then the Exif segment of a CameraIfd (its orientation the third entry), so that the end of the bytes
// read falls inside the entry after the orientation: the comment's size is what the start of image, the comment's
// header, the Exif segment's header and text, the TIFF header, the entry count and three entries leave.
std::string BehindCommentToTheReadLimit(const std::string& exifOfCameraIfd) {
    return Segment(0xFE, std::string(kCommentedOrientationEnd - (2 + 4 + 4 + 6 + 8 + 2 + 3 * 12), 'c')) +
           exifOfCameraIfd;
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

// The layouts writers leave in front of the image data and around the orientation, in both byte orders.
TEST(ExifOrientationReader, WhatEachWriterLaysOut) {
    const std::string icc = "ICC_PROFILE\0"s;
    const std::string jfxx = Segment(0xE0, "JFXX\0\x10"s + std::string(40, '\x7f'));
    const std::string photoshop = Segment(0xED, "Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\0"s);
    const std::string xmp = Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s);
    const auto iccChunk = [&](int number, int of) {
        return Segment(0xE2, icc + static_cast<char>(number) + static_cast<char>(of) + std::string(300, '\x20'));
    };
    const std::string table = Segment(0xDB, std::string(65, '\x01'));
    const std::string frame = Segment(0xC0, "\x08\0\x10\0\x10\x01\x01\x11\0"s);
    const std::string scan = Segment(0xDA, "\x01\x01\0\0\x3f\0"s);
    const std::string fill = "\xFF\xFF\xFF";
    for (bool big : {false, true}) {
        const Tiff tiff(big);
        const std::string exif = Exif(tiff.Block(CameraIfd(6)));
        const std::string crossing = kStart + BehindCommentToTheReadLimit(exif);
        struct Row {
            const char* what;
            std::string bytes;
            unsigned expected;
        };
        const Row rows[] = {
            {"orientation as LONG", kStart + Exif(tiff.Block(CameraIfd(6, kLong))), 6},
            {"orientation as BYTE", kStart + Exif(tiff.Block(CameraIfd(6, kByte))), 6},
            {"orientation as BYTE, its field's other bytes set",
             kStart + Exif(tiff.Block({{kOrientation, kByte, 1, 0xFFFFFF06}})), 6},
            {"orientation as LONG above 8, 6 in one half",
             kStart + Exif(tiff.Block({{kOrientation, kLong, 1, big ? 0x00010006u : 0x00060001u}})), 0},
            {"orientation as SSHORT", kStart + Exif(tiff.Block(CameraIfd(6, kSignedShort))), 0},
            {"fill bytes before the Exif marker", kStart + fill + exif, 6},
            {"fill bytes before every marker", kStart + fill + kJfif + fill + exif, 6},
            {"JFIF, JFXX, three ICC chunks",
             kStart + kJfif + jfxx + iccChunk(1, 3) + iccChunk(2, 3) + iccChunk(3, 3) + exif, 6},
            {"JFIF, Photoshop, XMP, two ICC chunks",
             kStart + kJfif + photoshop + xmp + iccChunk(1, 2) + iccChunk(2, 2) + exif, 6},
            {"tables and a frame header before it", kStart + table + frame + exif, 6},
            {"twenty comments before it",
             kStart +
                 [&] {
                     std::string comments;
                     for (int i = 0; i < 20; ++i)
                         comments += Segment(0xFE, "comment " + std::to_string(i));
                     return comments;
                 }() +
                 exif,
             6},
            {"last IFD entries past the first 64 KiB", crossing, 6},
            {"orientation entry cut by the end of the bytes read", crossing.substr(0, kCommentedOrientationEnd - 1), 0},
            {"start of scan before it", kStart + frame + scan + exif, 0},
            {"end of image before it", kStart + "\xFF\xD9" + exif, 0},
            {"a second start of image before it", kStart + kStart + exif, 0},
            {"a restart marker before it", kStart + "\xFF\xD0" + exif, 0},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(big ? "MM, " : "II, ") + row.what);
            EXPECT_EQ(Read(row.bytes), row.expected);
        }
    }
}

TEST(ExifOrientationReader, AnythingOddIsNone) {
    const Tiff ii(false), mm(true);
    const std::string good = kStart + Exif(ii.Block(CameraIfd(6)));
    std::string badMagic = good;
    badMagic[2 + 4 + 6 + 2] = 43;
    std::string badOrder = good;
    badOrder[2 + 4 + 6 + 1] = 'M';
    const std::string app1Xmp = Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s);
    const std::string comment = Segment(0xFE, "a comment");
    // The Exif segment behind a long comment: its entries lie inside the first 64 KiB, or just past them.
    const auto behindComment = [&](std::size_t commentSize) {
        return kStart + Segment(0xFE, std::string(commentSize, 'c')) + Exif(ii.Block(CameraIfd(6)));
    };
    // An orientation entry (6), as it stands in an IFD.
    const std::string turnedEntry = ii.Block({{kOrientation, kShort, 1, 6}}).substr(8 + 2, 12);
    // An Exif segment's header with a length below 2, then the Exif block that such a length, taken as a count
    // of bytes, would reach.
    const auto lengthThenExif = [](char length, const std::string& tiff) {
        return kStart + std::string{'\xFF', '\xE1', '\0', length} + "Exif\0\0"s + tiff;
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
        {"orientation count 2", kStart + Exif(mm.Block(CameraIfd(6, kShort, 2))), 0},
        {"orientation count 2^32-1", kStart + Exif(ii.Block(CameraIfd(6, kShort, 0xFFFFFFFF))), 0},
        {"orientation count 0", kStart + Exif(mm.Block(CameraIfd(6, kShort, 0))), 0},
        {"first IFD past the end", kStart + Exif(ii.Block(CameraIfd(6), 0xFFFFFFF0)), 0},
        {"first IFD at 2^32-1", kStart + Exif(mm.Block(CameraIfd(6), 0xFFFFFFFF)), 0},
        {"first IFD pointing at the header, II", kStart + Exif(ii.OverlappingHeader(0)), 0},
        {"first IFD pointing at the header, MM", kStart + Exif(mm.OverlappingHeader(0)), 0},
        {"first IFD pointing at the TIFF magic, II", kStart + Exif(ii.OverlappingHeader(2)), 0},
        {"first IFD pointing at the TIFF magic, MM", kStart + Exif(mm.OverlappingHeader(2)), 0},
        {"first IFD pointing into the header, II", kStart + Exif(ii.OverlappingHeader(4)), 0},
        {"first IFD pointing into the header, MM", kStart + Exif(mm.OverlappingHeader(6)), 0},
        {"next IFD pointing at the first", kStart + Exif(ii.Block(CameraIfd(6), 8, 8)), 6},
        // Only the entries there are are read.
        {"more entries declared than there are", kStart + Exif(ii.Block(CameraIfd(6), 8, 0, 0xFFFF)), 6},
        {"orientation entry past the declared ones", kStart + Exif(ii.Block(CameraIfd(6), 8, 0, 2)), 0},
        {"cut inside the orientation entry", good.substr(0, 2 + 4 + 6 + 8 + 2 + 2 * 12 + 9), 0},
        {"cut inside the entry count", good.substr(0, 2 + 4 + 6 + 8 + 1), 0},
        {"cut inside the TIFF header", good.substr(0, 2 + 4 + 6 + 5), 0},
        {"cut inside the segment header", good.substr(0, 3), 0},
        {"start of image only", kStart, 0},
        {"nothing", "", 0},
        {"bad TIFF magic", badMagic, 0},
        {"mixed byte order mark", badOrder, 0},
        // The first Exif segment is the one.
        {"a broken Exif segment, then a good one",
         kStart + Exif(ii.Block(CameraIfd(6), 0xFFFFFFF0)) + Exif(ii.Block(CameraIfd(6))), 0},
        {"not Exif", kStart + Segment(0xE1, std::string("Exix\0\0", 6) + ii.Block(CameraIfd(6))), 0},
        {"Exif header without its zeros", kStart + Segment(0xE1, "Exif" + ii.Block(CameraIfd(6))), 0},
        {"segment length 1", lengthThenExif('\x01', ii.Block(CameraIfd(6))), 0},
        {"segment length 0", lengthThenExif('\x00', mm.Block(CameraIfd(6))), 0},
        // The IFD declares three entries, its segment ends after the first: a comment's header and 8 bytes, then
        // an orientation entry, stand where the other two would.
        {"entries past their segment's end",
         kStart + Exif(ii.Block({{0x010F, kAscii, 6, 0x100}}, 8, 0, 3).substr(0, 8 + 2 + 12)) +
             Segment(0xFE, std::string(8, '\0') + turnedEntry),
         0},
        {"no marker byte", kStart + std::string("\x00\xE1", 2) + Exif(ii.Block(CameraIfd(6))).substr(2), 0},
        {"table before it", kStart + Segment(0xDB, std::string(65, '\x01')) + Exif(ii.Block(CameraIfd(6))), 6},
        {"five segments before it",
         kStart + kJfif + comment + comment + comment + comment + Exif(ii.Block(CameraIfd(6))), 6},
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
        return Photo(name, stored, Exif(Tiff(big).Block(CameraIfd(stored.orientation))));
    }
    // The same with these segments spliced in.
    std::string Photo(const std::string& name, const Stored& stored, const std::string& segments) const {
        const std::string path = scratch.File(name);
        EXPECT_TRUE(SaveQuadrants(path, 32, 24, stored.quadrants, PictureFormat::Jpeg));
        const std::string jpeg = ReadBytes(path);
        WriteBytes(path, jpeg.substr(0, 2) + segments + jpeg.substr(2));
        return path;
    }
    // Draws the next slide of a folder show of this one picture.
    std::vector<DWORD> DrawnInFolderShow(const std::string& path) {
        CPictureScreenSave show;
        show.vecImages = {path};
        const RECT rect = surface.Rect();
        surface.Fill(kUntouched);
        show.Draw(surface.Graphics(), &rect);
        return Quadrants();
    }
    void ExpectQuadrants(const std::vector<DWORD>& drawn, const DWORD (&expected)[4]) const {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(Near(drawn[i], expected[i])) << "quadrant " << i << " is " << std::hex << drawn[i];
    }
    // The drawn quadrants' centres.
    std::vector<DWORD> Quadrants() const {
        return {surface.Pixel(16, 12), surface.Pixel(48, 12), surface.Pixel(16, 36), surface.Pixel(48, 36)};
    }
    void ExpectUpright(const std::vector<DWORD>& drawn) const { ExpectQuadrants(drawn, kUpright); }

    static constexpr DWORD kUpright[] = {kRed, kGreen, kBlue, kYellow};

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
        ii.OverlappingHeader(4),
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

TEST_F(UprightPhotos, WritersLayoutsAndAJpegNamedBmpAreDrawnUpright) {
    const Stored& turned = kStoredPictures[5];
    ASSERT_EQ(turned.orientation, 6);
    const Tiff ii(false), mm(true);
    // The file must be read up to the end of its first 64 KiB, which falls past the orientation entry.
    const std::string crossing = BehindCommentToTheReadLimit(Exif(ii.Block(CameraIfd(6))));
    struct Row {
        const char* name;
        std::string segments;
    };
    const Row rows[] = {
        {"long.jpg", Exif(mm.Block(CameraIfd(6, kLong)))},
        {"byte.jpg", Exif(ii.Block(CameraIfd(6, kByte)))},
        {"fill-table.jpg", "\xFF\xFF" + Segment(0xDB, std::string(65, '\x01')) + "\xFF" + Exif(mm.Block(CameraIfd(6)))},
        {"crossing.jpg", crossing},
        // The bitmap loader's, by its name: GDI+ decodes it by its content, a JPEG, and as a JPEG it is turned.
        {"photo.bmp", Exif(ii.Block(CameraIfd(6)))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectUpright(DrawnInFolderShow(Photo(row.name, turned, row.segments)));
    }
}

namespace {

// GdipImageRotateFlip, but the calls whose numbers (from 1) are in failingCalls fail and change nothing.
unsigned g_rotateCalls = 0;
std::vector<unsigned> g_failingCalls;
Gdiplus::GpStatus WINGDIPAPI RotateFlipFailing(Gdiplus::GpImage* image, Gdiplus::RotateFlipType type) {
    ++g_rotateCalls;
    for (const unsigned failing : g_failingCalls) {
        if (failing == g_rotateCalls)
            return Gdiplus::OutOfMemory;
    }
    return Gdiplus::DllExports::GdipImageRotateFlip(image, type);
}

} // namespace

TEST_F(UprightPhotos, AFailedTurnStepLeavesThePictureAsStored) {
    struct Row {
        std::uint16_t orientation;
        std::vector<unsigned> failingCalls;
        bool kept; // false: the picture is let go, as one that could not be loaded
    };
    const Row rows[] = {
        {5, {2}, true},    // flip, then the turn fails: the flip is undone
        {7, {2}, true},    // the same with the other turn
        {7, {1}, true},    // the flip fails: no turn follows
        {7, {2, 3}, false} // the flip cannot be undone
    };
    for (const Row& row : rows) {
        const Stored& stored = kStoredPictures[row.orientation - 1];
        SCOPED_TRACE("orientation " + std::to_string(row.orientation) + ", failing call " +
                     std::to_string(row.failingCalls.back()));
        // No Exif segment: loaded as stored, then turned through the failing steps.
        const std::string path = scratch.File("stored.jpg");
        ASSERT_TRUE(SaveQuadrants(path, 32, 24, stored.quadrants, PictureFormat::Jpeg));
        CPictureScreenSave still;
        still.pImage = std::make_unique<CGdiImage>(CGdiImage::FromImageFile(Widen(path)));
        g_rotateCalls = 0;
        g_failingCalls = row.failingCalls;
        still.pImage->TurnUpright(row.orientation, &RotateFlipFailing);
        EXPECT_EQ(still.pImage->Loaded(), row.kept);
        if (!row.kept)
            continue;
        const RECT rect = surface.Rect();
        surface.Fill(kUntouched);
        still.Draw(surface.Graphics(), &rect);
        ExpectQuadrants(Quadrants(), stored.quadrants);
    }
}
