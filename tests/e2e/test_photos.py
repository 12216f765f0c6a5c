"""Pictures as cameras, phones and scanners leave them: names in upper case and ".jpeg" are shown like any other,
and a photo stored turned or mirrored, with an EXIF orientation saying so, is shown upright, full screen and in the
preview, in folder and single-picture modes; a photo with a broken or hostile EXIF block is shown as stored."""

import os
import struct
import unittest

from PIL import Image, ImageOps

import harness
from test_picture_show import BLUE, GREEN, RED, PictureShowCase
from windowkit import close_enough, make_picture, screenshot

YELLOW, WHITE = (255, 255, 0), (255, 255, 255)
# The picture every photo must look like on screen: four quadrants, so that any wrong turn or missing mirror shows.
UPRIGHT = ((RED, GREEN), (BLUE, YELLOW))
UPRIGHT_COLOURS = [colour for row in UPRIGHT for colour in row]
# How each orientation's stored picture is made from the upright one: the inverse of the turn that shows it.
STORED_FROM_UPRIGHT = {
    1: None, 2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180, 4: Image.Transpose.FLIP_TOP_BOTTOM,
    5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_90, 7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_270,
}
ORIENTATION_TAG = 0x0112


def quadrant_centres(left, top, width, height):
    """The centres of the four quadrants of that rectangle: top left, top right, bottom left, bottom right."""
    return [(left + width * (1 + 2 * col) // 4, top + height * (1 + 2 * row) // 4) for row in (0, 1) for col in (0, 1)]


def colours_at(image, points):
    return [image.getpixel(point)[:3] for point in points]


def upright_picture():
    image = Image.new("RGB", (128, 96))
    for row, colours in enumerate(UPRIGHT):
        for col, colour in enumerate(colours):
            image.paste(colour, (col * 64, row * 48, (col + 1) * 64, (row + 1) * 48))
    return image


def save_photo(path, orientation):
    """A JPEG that shows the upright picture once turned by its EXIF orientation; odd orientations little-endian,
    even ones big-endian. Checked against PIL's own reading of the tag."""
    method = STORED_FROM_UPRIGHT[orientation]
    stored = upright_picture() if method is None else upright_picture().transpose(method)
    exif = Image.Exif()
    exif[0x010F] = "ZelCam"
    exif[ORIENTATION_TAG] = orientation
    exif.endian = "<" if orientation % 2 else ">"
    stored.save(path, "JPEG", exif=exif.tobytes(), quality=95)
    with Image.open(path) as saved:
        assert saved.getexif()[ORIENTATION_TAG] == orientation
        turned = ImageOps.exif_transpose(saved)
        assert all(close_enough(a, b) for a, b in zip(colours_at(turned, quadrant_centres(0, 0, *turned.size)),
                                                      UPRIGHT_COLOURS)), path


def ifd_entry(tag, type_, count, field):
    return struct.pack("<HHI", tag, type_, count) + field


# The orientation entry that a reader gone astray would find in each hostile photo: it would turn the photo.
TURNED_ENTRY = ifd_entry(ORIENTATION_TAG, 3, 1, struct.pack("<HH", 6, 0))
MAKE_ENTRY = ifd_entry(0x010F, 2, 6, struct.pack("<I", 0x100))


def exif_segment(tiff):
    return b"\xff\xe1" + struct.pack(">H", len(tiff) + 8) + b"Exif\x00\x00" + tiff


def tiff_header(ifd_offset):
    return b"II*\x00" + struct.pack("<I", ifd_offset)


# Each hostile photo's segments after the start of image, its one fault where the reader reads: an orientation of
# 6 that only a reader past one of its bounds would take.
HOSTILE_SEGMENTS = {
    # The orientation's count is 2^32-1.
    "hostile-count.jpg": exif_segment(tiff_header(8) + struct.pack("<H", 2) + MAKE_ENTRY
                                      + ifd_entry(ORIENTATION_TAG, 3, 0xFFFFFFFF, struct.pack("<HH", 6, 0))
                                      + struct.pack("<I", 0)),
    # The first IFD lies inside the header, at its own offset: entries read from there (4 of them, by the bytes
    # "04 00" of that offset) reach an orientation entry at byte 18.
    "hostile-ifd-in-header.jpg": exif_segment(tiff_header(4) + bytes(10) + TURNED_ENTRY + struct.pack("<I", 0)),
    # The first IFD lies past the end; a second Exif segment after it says 6, but the first one is the one.
    "hostile-ifd-past-end.jpg": exif_segment(tiff_header(0xFFFFFFF0) + bytes(16))
    + exif_segment(tiff_header(8) + struct.pack("<H", 1) + TURNED_ENTRY + struct.pack("<I", 0)),
    # The IFD declares three entries, but its segment ends after the first: a comment segment follows, whose
    # header and first 8 bytes stand where the second entry would, and an orientation entry where the third would.
    "hostile-entries-past-segment.jpg": exif_segment(tiff_header(8) + struct.pack("<H", 3) + MAKE_ENTRY)
    + b"\xff\xfe" + struct.pack(">H", 2 + 8 + len(TURNED_ENTRY)) + bytes(8) + TURNED_ENTRY,
}


def save_hostile_photo(path):
    """A JPEG stored turned (as orientation 6 stores it) with the hostile segments of its name after its start of
    image: it must be shown as stored."""
    plain = path + ".plain.jpg"
    upright_picture().transpose(STORED_FROM_UPRIGHT[6]).save(plain, "JPEG", quality=95)
    with open(plain, "rb") as f:
        jpeg = f.read()
    os.remove(plain)
    with open(path, "wb") as f:
        f.write(jpeg[:2] + HOSTILE_SEGMENTS[os.path.basename(path)] + jpeg[2:])


class PhotoCase(PictureShowCase):
    def shows(self, expected, points, timeout=5):
        """Waits until the screen shows these colours at these points; fails naming what it shows."""
        seen = harness.wait_until(lambda: all(close_enough(a, b) for a, b in
                                              zip(colours_at(screenshot().image, points), expected)), timeout, 0.2)
        self.assertTrue(seen, "expected %s at %s, the screen shows %s"
                        % (expected, points, colours_at(screenshot().image, points)))

    def full_screen_quadrants(self):
        return quadrant_centres(0, 0, 1024, 768)


class CameraNames(PhotoCase):
    def test_a_camera_named_folder_shows_its_pictures_in_turn(self):
        names = ["IMG_0001.JPG", "photo.jpeg", "SCAN.PNG"]
        folder = self.folder("camera")
        for name, colour in zip(names, [RED, GREEN, BLUE]):
            # PIL chooses the format by the extension, whatever its case.
            make_picture(os.path.join(folder, name), [(colour,)])
        self.prefix.write_playlist(["SCAN.PNG"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(BLUE, timeout=30)
        # Only the test's ticks and paints move the show: the new first entry restarts it at its first picture,
        # and every paint shows the next one.
        self.tap(hwnd, "hold")
        self.prefix.write_playlist(names)
        self.step(hwnd, 1, RED)
        for colour in [GREEN, BLUE, RED]:
            self.paint(hwnd)
            self.wait_colour(colour, timeout=5)
        self.assertTrue(self.saver.running())


class UprightPhotos(PhotoCase):
    def photos(self, name):
        folder = self.folder(name)
        for orientation in STORED_FROM_UPRIGHT:
            save_photo(os.path.join(folder, "IMG_%04d.JPG" % orientation), orientation)
        for name in HOSTILE_SEGMENTS:
            save_hostile_photo(os.path.join(folder, name))
        return folder

    def test_every_orientation_is_shown_upright_and_a_hostile_block_as_stored_in_a_folder(self):
        folder = self.photos("photos")
        make_picture(os.path.join(folder, "white.png"), [(WHITE,)])
        self.prefix.write_playlist(["white.png"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(WHITE, timeout=30)
        # A white slide between the photos, so that each photo, upright like the one before, is seen drawn anew.
        playlist = []
        for name in ["IMG_%04d.JPG" % orientation for orientation in STORED_FROM_UPRIGHT] + list(HOSTILE_SEGMENTS):
            playlist += [name, "white.png"]
        playlist.append("IMG_0006.JPG")
        self.tap(hwnd, "hold")
        self.prefix.write_playlist(playlist)
        self.step(hwnd, 1, paints=1)
        points = self.full_screen_quadrants()
        # Stored as orientation 6 stores it; their broken blocks must not turn them.
        as_stored = [GREEN, YELLOW, RED, BLUE]
        for index, name in enumerate(playlist):
            with self.subTest(slide=name):
                if index:
                    self.paint(hwnd)
                expected = [WHITE] * 4 if name == "white.png" else as_stored if name in HOSTILE_SEGMENTS \
                    else UPRIGHT_COLOURS
                self.shows(expected, points)
        self.assertTrue(self.responsive(hwnd))
        self.assertTrue(self.saver.running())

    def test_a_single_turned_photo_is_shown_upright(self):
        folder = self.photos("still-photo")
        # Turned and mirrored at once.
        self.start(self.prefix.win_path(os.path.join(folder, "IMG_0007.JPG")))
        self.shows(UPRIGHT_COLOURS, self.full_screen_quadrants(), timeout=30)
        self.assertTrue(self.saver.running())

    def test_the_preview_shows_turned_photos_upright(self):
        folder = self.photos("preview-photos")
        make_picture(os.path.join(folder, "white.png"), [(WHITE,)])
        self.prefix.write_playlist(["IMG_0006.JPG", "white.png", "IMG_0005.JPG", "white.png"])
        with self.preview(self.prefix.win_path(folder), 160, 120, 120) as (child, fields):
            x, y = int(fields["clientx"]), int(fields["clienty"])
            hwnd = child["hwnd"]
            self.paint(hwnd, 3)
            self.assertTrue(self.responsive(hwnd))
            if harness.WINE_VERSION < (10, 0):
                self.skipTest("Wine %d.%d shows nothing a child of another process's window draws"
                              % harness.WINE_VERSION)
            # Only the test's paints move the show now, each to the next slide: photos and white alternate, so
            # each photo seen upright was drawn anew.
            self.tap(hwnd, "hold")
            points = quadrant_centres(x, y, 160, 120)
            self.paint(hwnd)
            photo_first = harness.wait_until(lambda: all(close_enough(a, b) for a, b in zip(
                colours_at(screenshot().image, points), UPRIGHT_COLOURS)), 3, 0.2)
            for paint in range(4):
                if paint:
                    self.paint(hwnd)
                self.shows(UPRIGHT_COLOURS if (paint % 2 == 0) == bool(photo_first) else [WHITE] * 4, points,
                           timeout=30)


if __name__ == "__main__":
    unittest.main()
