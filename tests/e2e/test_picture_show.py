"""The picture show as a user sees it: a still picture, the folder slide show with its 7.9 s cadence and playlist
order, restarts on a new first playlist entry, the preview, the log records, and bad pictures and playlists that
must neither crash, hang nor leak."""

import contextlib
import os
import random
import re
import shutil
import statistics
import struct
import time
import unittest
import zlib

import psutil

import harness
import hostkit
from harness import wait_until
from windowkit import WM_NULL, close_enough, make_picture, screenshot

DESKTOP = r"HKCU\Control Panel\Desktop"
RED, GREEN, BLUE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)
SAVER_32 = os.path.join(os.path.dirname(harness.BUILD), "win32", "ZelWallPaper.scr")
TICKS_PER_SLIDE = 79
# The soak's counts. A leak of one handle or GDI object per paint, per tick or per playlist rebuild takes more than
# the slack; the GDI handle table is crowded so that only SPARE_GDI entries stay free, fewer than the paints or
# ticks. Every rebuild restarts the show, so slide changes (the rebuilds and a change every TICKS_PER_SLIDE ticks)
# outnumber the slack too.
SOAK_PAINTS, SOAK_TICKS, SOAK_REBUILDS = 1000, 3000, 100
SPARE_GDI = 200
SLACK = 50
# ANSI code page 1252 byte of the name "été.png"; Wine keeps it as UTF-8 on the Linux side.
ANSI_NAME = b"\xe9t\xe9.png"


def huge_gray_png(path, side=30000):
    """A valid 8-bit grey PNG of side x side pixels: about 1 MB on disk, 3.4 GiB once GDI+ holds it as 32 bits."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    compressor = zlib.compressobj(1)
    row = b"\x00" + b"\x80" * side
    body = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", body) + chunk(b"IEND", b""))


def rss_anon_kb(pid):
    """The process's resident private memory: all it holds in memory but files and shared memory (RssAnon)."""
    memory = psutil.Process(pid).memory_info()
    return (memory.rss - memory.shared) // 1024


class PictureShowCase(harness.SaverTestCase):
    """Cases on the shared prefix; each makes its own picture folder and stops its saver."""

    prefix_shared = True

    def setUp(self):
        self.saver = None
        self.prefix.saver = harness.SAVER
        shutil.rmtree(self.prefix.log_folder(), ignore_errors=True)

    def tearDown(self):
        if self.saver:
            self.saver.kill()

    def folder(self, name, pictures=()):
        """A fresh picture folder C:\\<name> with (file name, colour or None for special content) pictures."""
        path = os.path.join(self.prefix.path, "drive_c", name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for file_name, colour in pictures:
            make_picture(os.path.join(path, file_name), [(colour,)])
        return path

    def start(self, source, *args, keyboard=False):
        """Starts the saver on this picture source; full screen (no args), returns its window once shown and, with
        keyboard, once X's keys reach it."""
        self.prefix.write_settings(source)
        if args:
            self.start_saver(*args)
            return None
        return self.start_shown(keyboard=keyboard)[1]["hwnd"]

    def start_saver(self, *args):
        """Starts the saver as self.saver."""
        self.saver = super().start_saver(*args)
        return self.saver

    @contextlib.contextmanager
    def preview(self, source, width, height, seconds):
        """Starts the saver's preview of this picture source in a preview parent of that client size, which lives
        for that many seconds at most; gives the fields of the preview window, once shown, and of the parent. The
        parent ends with the block."""
        parent, fields = self.prefix.start_parent(width, height, seconds)
        try:
            self.prefix.write_settings(source)
            child = self.start_shown("/p", fields["hwnd"], find=lambda: self.prefix.winfo.child(fields["hwnd"]))[1]
            yield child, fields
        finally:
            parent.kill()
            parent.wait()
            parent.stdout.close()

    def centre(self):
        return screenshot().pixel(512, 384)

    def wait_colour(self, colour, timeout=15, at=(512, 384)):
        seen = wait_until(lambda: close_enough(screenshot().pixel(*at), colour) and colour, timeout, 0.2)
        self.assertTrue(seen, "expected %s at %s, screen shows %s" % (colour, at, screenshot().pixel(*at)))

    def stays(self, colour, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(close_enough(self.centre(), colour), "%s changed to %s" % (colour, self.centre()))
            time.sleep(0.2)

    def ticks(self, hwnd, count=TICKS_PER_SLIDE):
        self.prefix.winfo.text("ticks", hwnd, count, timeout=600)

    def paint(self, hwnd, count=1):
        self.prefix.winfo.text("paint", hwnd, count, timeout=600)

    def responsive(self, hwnd):
        return self.prefix.winfo.send(hwnd, WM_NULL) is not None

    def spare_gdi(self, hwnd):
        """Crowds the saver's GDI handle table to SPARE_GDI free entries; returns how many were free before."""
        out = self.prefix.helper("tapslides", hwnd, "gdi", SPARE_GDI, timeout=120)
        return int(harness.parse_fields(out)["free"])

    def handles(self, pid):
        return int(harness.parse_fields(self.prefix.helper("handlecount", pid))["handles"])

    def tap(self, hwnd, mode):
        """Taps the saver window's slides (tests/helpers/tapslides.cpp): "run" records its paints, "hold" also
        keeps its own timer's ticks from it, so that only the test's ticks and paints move the show."""
        self.prefix.helper("tapslides", hwnd, self.prefix.win_path(self.tap_record()), mode, timeout=60)

    def tap_record(self):
        return os.path.join(self.prefix.path, "drive_c", "slidetap.txt")

    def tapped(self, kind):
        """The recorded values of one kind of line: "paint", for each paint the ticks the window's own slide
        timer gave it since the paint before; "tick", for each of those ticks the time it came, in microseconds;
        "drawn", one for each slide handed back decoded (its value 0)."""
        with open(self.tap_record()) as f:
            return [int(line.split("=")[1]) if "=" in line else 0 for line in f if line.split()[:1] == [kind]]

    def tapped_paints(self):
        return self.tapped("paint")

    def wait_ticks(self, count=2):
        """Waits until the tapped window's own timer has given it `count` more ticks. The tap records a tick as it
        comes in, so with two seen the first has been handled whole: whatever a tick reads (the playlist) has been
        read since the call, however slowly the machine runs."""
        seen = len(self.tapped("tick"))
        self.assertTrue(wait_until(lambda: len(self.tapped("tick")) >= seen + count, 60),
                        "the window's slide timer gave it no %d ticks" % count)

    def wait_painted(self, count):
        """Waits until the tapped window has recorded `count` paints since its start. The system makes a paint only
        once the window's queue holds nothing else: what came before it (a close posted while the saver started,
        a picture tried) has been handled, however slowly the machine runs."""
        self.assertTrue(wait_until(lambda: len(self.tapped_paints()) >= count, 60),
                        "the window recorded %d paints, not %d" % (len(self.tapped_paints()), count))

    def tapped_from_start(self, folder, build=harness.BUILD):
        """Runs a copy of the saver in `folder` with slidetap.dll of its build as its crash-report library, which taps
        the window while it is created, before the slide timer starts; its record lies beside it."""
        self.prefix.use_saver_copy(folder, os.path.join(build, "helpers", "slidetap.dll"))
        self.tap_record = lambda: os.path.join(folder, "slidetap.txt")

    def step(self, hwnd, ticks, colour=None, paints=None):
        """Sends the ticks, which must give this many paints (one with a colour, else none), the last showing
        the colour."""
        if paints is None:
            paints = 0 if colour is None else 1
        before = len(self.tapped_paints())
        self.ticks(hwnd, ticks)
        # The ticks only invalidate the window: its paint comes after the helper has returned, and the paints are
        # counted once the window has nothing left to paint.
        self.prefix.winfo.text("settle", hwnd, timeout=600)
        if colour is not None:
            self.wait_colour(colour, timeout=5)
        self.assertTrue(self.responsive(hwnd))
        self.assertEqual(len(self.tapped_paints()) - before, paints, "paints after %d ticks" % ticks)


class StillPicture(PictureShowCase):
    def test_picture_fills_the_primary_display_stretched(self):
        folder = self.folder("still")
        make_picture(os.path.join(folder, "bands.png"), [(RED, BLUE)], cell=(32, 48))
        self.start(self.prefix.win_path(os.path.join(folder, "bands.png")))
        # Away from the middle, where the stretch blends the two bands, and a little off the edges, which GDI+'s
        # interpolation fades.
        for at, colour in [((20, 20), RED), ((400, 384), RED), ((20, 748), RED), ((624, 20), BLUE), ((1004, 748), BLUE)]:
            self.wait_colour(colour, at=at)
        self.assertTrue(self.saver.running())

    def test_preview_draws_into_its_own_client_area(self):
        folder = self.folder("preview")
        make_picture(os.path.join(folder, "bands.png"), [(RED, BLUE)], cell=(32, 48))
        with self.preview(self.prefix.win_path(os.path.join(folder, "bands.png")), 160, 120, 60) as (child, fields):
            x, y = int(fields["clientx"]), int(fields["clienty"])
            self.assertEqual((int(child["left"]), int(child["top"]), int(child["right"]), int(child["bottom"])),
                             (x, y, x + 160, y + 120))
            self.paint(child["hwnd"], 3)
            self.assertTrue(self.responsive(child["hwnd"]))
            # Wine 8 gives a child of another process's window no X window of its own, so nothing it draws reaches
            # the screen; Wine 10 gives it one, as Windows shows every window's pixels.
            if harness.WINE_VERSION < (10, 0):
                self.skipTest("Wine %d.%d shows nothing a child of another process's window draws"
                              % harness.WINE_VERSION)
            self.wait_colour(RED, at=(x + 10, y + 60), timeout=30)
            self.wait_colour(BLUE, at=(x + 150, y + 60))
            self.wait_colour(RED, at=(x + 2, y + 117))
            outside = screenshot().pixel(x + 170, y + 60)
            self.assertFalse(close_enough(outside, RED) or close_enough(outside, BLUE), outside)


class FolderShow(PictureShowCase):
    def test_first_slide_stays_79_ticks_from_start(self):
        folder = self.folder("first", [("red.png", RED), ("green.png", GREEN)])
        self.prefix.write_playlist(["red.png", "green.png"])
        self.tapped_from_start(folder)
        self.start(self.prefix.win_path(folder))
        # The first paint shows red and the second green; between the start of the timer and the second paint
        # the window got its own ticks only, however late they came.
        self.assertTrue(wait_until(lambda: len(self.tapped_paints()) >= 2, 30), self.tapped_paints())
        paints = self.tapped_paints()
        self.assertEqual(paints[0] + paints[1], TICKS_PER_SLIDE, paints)
        self.wait_colour((RED, GREEN)[(len(paints) - 1) % 2], timeout=5)

    def test_slide_timer_ticks_every_100_ms(self):
        folder = self.folder("period", [("red.png", RED)])
        self.prefix.write_playlist(["red.png"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(RED, timeout=30)
        # Held, the window's own ticks only get their time taken, so that a slow (emulated) saver keeps up with
        # them; the middle one of the gaps between them is the timer's period, whatever tick the system drops.
        self.tap(hwnd, "hold")
        self.assertTrue(wait_until(lambda: len(self.tapped("tick")) > 40, 30), self.tapped("tick"))
        times = self.tapped("tick")
        gaps = sorted(b - a for a, b in zip(times, times[1:]))
        period = statistics.median(gaps) / 1000
        print("slide timer: period %.1f ms, the middle of %d gaps from %.1f to %.1f ms"
              % (period, len(gaps), gaps[0] / 1000, gaps[-1] / 1000))
        self.assertTrue(90 <= period <= 110, "the slide timer ticks every %.1f ms" % period)

    def test_playlist_pictures_in_order_every_79_ticks_wrapping(self):
        folder = self.folder("show", [("red.png", RED), ("green.jpg", GREEN), ("blue.bmp", BLUE)])
        with open(os.path.join(folder, "note.txt"), "w") as f:
            f.write("no picture")
        playlist = ["red.png", "nothing.png", "green.jpg", "note.txt", "blue.bmp"]
        self.prefix.write_playlist(playlist)
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(RED, timeout=30)
        # The tap starts a new record. Its first paint ends a slide begun before the tap; the second a whole one.
        self.tap(hwnd, "run")
        self.assertTrue(wait_until(lambda: len(self.tapped_paints()) >= 2, 30), self.tapped_paints())
        self.assertEqual(self.tapped_paints()[1], TICKS_PER_SLIDE, self.tapped_paints())

        # From here only the test's ticks move the show. A new first entry restarts it at once at its first
        # picture; then 78 ticks change nothing and the 79th shows the next picture, in playlist order.
        self.tap(hwnd, "hold")
        for first, colour in [(["blue.bmp"], BLUE), (playlist, RED)]:
            self.prefix.write_playlist(first)
            self.step(hwnd, 1, colour)
        # nothing.png is skipped; note.txt has no loader, draws nothing and leaves green on the screen.
        for colour in [GREEN, GREEN, BLUE, RED]:
            self.step(hwnd, TICKS_PER_SLIDE - 1)
            self.step(hwnd, 1, colour)
        self.assertTrue(self.saver.running())

    def test_a_new_first_entry_restarts_the_show_at_once_later_entries_do_not(self):
        folder = self.folder("restart", [("red.png", RED), ("green.jpg", GREEN), ("blue.bmp", BLUE)])
        self.prefix.write_playlist(["red.png", "green.jpg", "blue.bmp"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(RED, timeout=30)
        # Only the test's ticks move the show: each change is seen at the first tick after it.
        self.tap(hwnd, "hold")
        self.prefix.write_playlist(["blue.bmp", "red.png", "green.jpg"])
        self.step(hwnd, 1, BLUE)
        self.step(hwnd, TICKS_PER_SLIDE, RED)
        # Behind the first entry: the show stays on red and goes on to green, the next picture of the list it had.
        # A restart would show blue at once; a new list without a restart would show red again.
        self.prefix.write_playlist(["blue.bmp", "green.jpg", "red.png"])
        self.step(hwnd, 1)
        self.assertTrue(close_enough(self.centre(), RED), self.centre())
        self.step(hwnd, TICKS_PER_SLIDE - 2)
        self.step(hwnd, 1, GREEN)
        # A first entry that names no picture: the show restarts once and then runs through what exists.
        self.prefix.write_playlist(["gone.png", "red.png", "green.jpg"])
        self.step(hwnd, 1, RED)
        self.step(hwnd, TICKS_PER_SLIDE, GREEN)
        self.step(hwnd, TICKS_PER_SLIDE, RED)

    def test_a_first_picture_written_after_the_playlist_is_shown_when_it_arrives(self):
        folder = self.folder("late", [("red.png", RED)])
        staging = self.folder("late-staging", [("green.png", GREEN), ("blue.png", BLUE)])
        self.prefix.write_playlist(["red.png"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_colour(RED, timeout=30)
        # The wallpaper application writes the playlist, then copies its first picture; each file arrives whole.
        # First with the rest of the playlist on show, then with every name missing. Only the test's ticks move
        # the show: the picture must come with the first tick after its arrival, not with the slide's 79th.
        self.tap(hwnd, "hold")
        for names, before, colour in [(["green.png", "red.png"], RED, GREEN), (["blue.png"], None, BLUE)]:
            self.prefix.write_playlist(names)
            # The new first entry restarts the show with what exists: red, or nothing at all.
            self.step(hwnd, 1, before, paints=1)
            self.step(hwnd, 3)
            os.replace(os.path.join(staging, names[0]), os.path.join(folder, names[0]))
            self.step(hwnd, 1, colour)
        self.assertTrue(self.saver.running())

    def test_folder_without_playlist_pictures_switches_the_saver_off_and_stays_black(self):
        folder = self.folder("empty")
        outside = self.folder("outside", [("red.png", RED)])
        self.prefix.write_playlist(["gone.png", "..\\outside\\red.png", self.prefix.win_path(outside) + "\\red.png"])
        self.prefix.reg_add(DESKTOP, "SCRNSAVE.EXE", r"C:\windows\system32\mine.scr")
        self.tapped_from_start(folder)
        hwnd = self.start(self.prefix.win_path(folder), keyboard=True)  # a key ends it
        self.wait_painted(1)
        ended = hostkit.ended_early(self.prefix.winfo, self.saver, hwnd)
        self.assertIsNone(ended, "the saver ended on its own, %s" % ended)
        self.assertNotEqual(self.prefix.reg_query(DESKTOP, "SCRNSAVE.EXE"), ("REG_SZ", r"C:\windows\system32\mine.scr"))
        self.assertTrue(close_enough(self.centre(), BLACK), self.centre())
        harness.xdotool("key", "space")
        self.assertEqual(self.saver.wait(15), 0)

    def test_log_records_of_the_show_when_info_is_enabled(self):
        folder = self.folder("logged", [("red.png", RED)])
        self.prefix.write_playlist(["red.png"])
        os.makedirs(self.prefix.log_folder(), exist_ok=True)
        with open(os.path.join(self.prefix.log_folder(), "log.ini"), "wb") as f:
            f.write(b"[filter]\r\nscreensaver.log=8\r\n")
        log = os.path.join(self.prefix.log_folder(), "screensaver.log")
        source = self.prefix.win_path(folder)
        self.start(source)
        self.wait_colour(RED, timeout=30)
        self.saver.kill()
        with open(log, "rb") as f:
            records = f.read()
        prefix = rb"^\[INFO\|[\d: -]+\(PictureScreenSave:"
        for line, message in [(b"170", b"strImage = path = "), (b"177", b"strImage = dir = ")]:
            self.assertRegex(records, re.compile(prefix + line + rb"\)\] " + re.escape(message + source.encode())
                                                 + rb"\r$", re.M))
        self.assertRegex(records, re.compile(prefix + rb"59\)\] image file = " +
                                             re.escape(source.encode() + b"\\red.png ") + rb"\r$", re.M))

        os.remove(log)
        picture = source + "\\red.png"
        self.start(picture)
        self.wait_colour(RED, timeout=30)
        self.saver.kill()
        with open(log, "rb") as f:
            records = f.read()
        self.assertIn(b"(PictureScreenSave:170)] strImage = path = " + picture.encode() + b"\r\n", records)
        self.assertNotIn(b":177)", records)
        self.assertNotIn(b":59)", records)


class BadInput(PictureShowCase):
    def test_bad_pictures_and_playlists_never_stop_the_show(self):
        folder = self.folder("bad", [("good.png", RED), ("ok.png", GREEN), ("ok.jpg", BLUE)])
        with open(os.path.join(folder, "ok.png"), "rb") as f:
            png = f.read()
        with open(os.path.join(folder, "ok.jpg"), "rb") as f:
            jpg = f.read()
        os.rename(os.path.join(folder, "ok.png"), os.path.join(folder, ANSI_NAME.decode("cp1252")))
        open(os.path.join(folder, "a.jpg"), "wb").close()
        for name, data in [("cut.png", png[:len(png) // 2]), ("cut.jpg", jpg[:len(jpg) // 3]),
                           ("bad.jpg", jpg[:20] + bytes(random.Random(1).randrange(256) for _ in range(3000)))]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(folder, "x.png"))
        shutil.copy(os.path.join(folder, "good.png"), os.path.join(folder, "gone.png"))
        names = [b"good.png", b"a.jpg", b"cut.png", b"cut.jpg", b"bad.jpg", b"x.png", ANSI_NAME, b"gone.png",
                 b"good.png"]
        self.prefix.write_playlist(names)
        hwnd = self.start(self.prefix.win_path(folder), keyboard=True)  # a key ends it
        self.wait_colour(RED, timeout=30)
        # Slide by slide, as many paints as the list is long, with the show's own timer held so that each paint
        # moves it on by exactly one: the bad files draw nothing, the ANSI name draws green. Each slide is looked at
        # once the saver has handed it back decoded.
        self.tap(hwnd, "hold")
        for _ in range(len(names)):
            if close_enough(self.centre(), GREEN):
                break
            drawn = len(self.tapped("drawn"))
            self.paint(hwnd)
            self.assertTrue(wait_until(lambda: len(self.tapped("drawn")) > drawn, 60), "the slide was never decoded")
        self.assertTrue(close_enough(self.centre(), GREEN), "the picture with the ANSI name was not shown")
        os.remove(os.path.join(folder, "gone.png"))
        self.paint(hwnd, 2)
        self.wait_colour(RED, timeout=5)
        self.assertTrue(self.responsive(hwnd))
        self.tap(hwnd, "run")

        # Several MB of random bytes, then a playlist rewritten in place while the show reads it every tick.
        rng = random.Random(2)
        self.prefix.write_playlist(raw=bytes(rng.randrange(256) for _ in range(4 * 1024 * 1024)))
        self.wait_ticks()
        self.assertTrue(self.responsive(hwnd), "the saver stopped answering after a random playlist")
        stop = time.monotonic() + 4
        path = self.prefix.playlist_path()
        while time.monotonic() < stop:
            first = rng.choice([b"good.png", b"gone.png", ANSI_NAME])
            with open(path, "wb") as f:
                for _ in range(200):
                    f.write(first + b"#" + b"cut.png#x.png#" * 50)
                    f.flush()
        self.assertTrue(self.responsive(hwnd), "the saver stopped answering after playlist rewrites")
        # The last rewrite may have begun with "gone.png" already, and an unchanged first entry restarts nothing:
        # pass through a first entry none of the rewrites used, so that the next playlist is a change.
        self.prefix.write_playlist([b"x.png"])
        self.wait_ticks()
        self.prefix.write_playlist([b"gone.png", b"good.png"])
        self.wait_colour(RED, timeout=10)
        self.assertTrue(self.saver.running())
        harness.xdotool("key", "space")
        self.assertEqual(self.saver.wait(15), 0)

    @unittest.skipUnless(os.path.exists(SAVER_32), "the i686 build is missing")
    @unittest.skipUnless(harness.RUNS_32BIT, harness.NO_32BIT_REASON)
    def test_picture_too_large_for_a_32_bit_process_draws_nothing_and_the_show_goes_on(self):
        folder = self.folder("huge", [("green.png", GREEN)])
        huge_gray_png(os.path.join(folder, "huge.png"))
        self.prefix.saver = SAVER_32
        self.tapped_from_start(folder, os.path.dirname(SAVER_32))
        self.prefix.write_playlist(["huge.png", "green.png"])
        hwnd = self.start(self.prefix.win_path(folder))
        self.wait_painted(1)
        self.assertTrue(self.responsive(hwnd))
        self.assertTrue(close_enough(self.centre(), BLACK), self.centre())
        self.ticks(hwnd)
        self.wait_colour(GREEN, timeout=10)
        # Answered after the green paint: the next paint recorded is the huge picture's.
        self.assertTrue(self.responsive(hwnd))
        painted = len(self.tapped_paints())
        self.ticks(hwnd)
        self.wait_painted(painted + 1)
        self.assertTrue(self.responsive(hwnd))
        self.assertTrue(close_enough(self.centre(), GREEN), self.centre())
        self.saver.kill()

        # A copy of its own, whose record no ending saver still holds.
        self.tapped_from_start(self.folder("huge-single"), os.path.dirname(SAVER_32))
        hwnd = self.start(self.prefix.win_path(os.path.join(folder, "huge.png")))
        self.wait_painted(1)
        self.assertTrue(self.responsive(hwnd))
        self.assertTrue(close_enough(self.centre(), BLACK), self.centre())

    def soak_folder(self, name):
        """A picture folder of the soak and its playlist, written: pictures of each kind, a cut one and a gone one."""
        folder = self.folder(name, [("red.png", RED), ("green.jpg", GREEN), ("blue.bmp", BLUE)])
        with open(os.path.join(folder, "red.png"), "rb") as f:
            png = f.read()
        with open(os.path.join(folder, "cut.png"), "wb") as f:
            f.write(png[:len(png) // 2])
        playlist = ["red.png", "cut.png", "green.jpg", "gone.png", "blue.bmp"]
        self.prefix.write_playlist(playlist)
        return folder, playlist

    def soak(self, window, playlist, shown_at=None, paints=SOAK_PAINTS):
        """Paints, ticks and playlist rebuilds between two counts of the saver's handles and spare GDI entries, with
        its GDI handle table crowded first: neither may move by SLACK. Then, the table still crowded, a new first
        entry is drawn at once, twice over; seen on the screen at shown_at, where the window's pixels reach it."""
        hwnd, pid = window["hwnd"], window["pid"]
        # Only the test's ticks and paints move the show; a first round lets the saver make what it keeps.
        self.tap(hwnd, "hold")
        self.paint(hwnd, 20)
        self.ticks(hwnd, 2 * TICKS_PER_SLIDE)
        free = self.spare_gdi(hwnd)
        before = self.handles(pid)
        self.paint(hwnd, paints)
        self.ticks(hwnd, SOAK_TICKS)
        # Each rewrite brings a new first entry, which the next tick reads: the list is built again.
        for rebuild in range(SOAK_REBUILDS):
            self.prefix.write_playlist(playlist[1 - rebuild % 2:] + playlist[:1 - rebuild % 2])
            self.ticks(hwnd, 1)
        after = self.handles(pid)
        spare = self.spare_gdi(hwnd)
        print("soak: %d paints, %d ticks and %d rebuilds (%d slide changes): %d handles before, %d after; of %d "
              "free GDI entries %d left spare, %d of them free after"
              % (paints, SOAK_TICKS, SOAK_REBUILDS, SOAK_TICKS // TICKS_PER_SLIDE + SOAK_REBUILDS, before,
                 after, free, SPARE_GDI, spare))
        self.assertGreater(free, SPARE_GDI)
        self.assertGreater(spare, SPARE_GDI - SLACK, "GDI objects leaked")
        self.assertLess(after - before, SLACK, "handles leaked")
        for names, colour in [(["blue.bmp"], BLUE), (["red.png"], RED)]:
            self.prefix.write_playlist(names)
            self.ticks(hwnd, 1)
            self.paint(hwnd)
            if shown_at:
                self.wait_colour(colour, at=shown_at, timeout=10)
        self.assertTrue(self.responsive(hwnd))

    def test_paints_and_playlist_ticks_leak_no_handle_and_no_gdi_object(self):
        folder, playlist = self.soak_folder("leaks")
        started = time.monotonic()
        with self.preview(self.prefix.win_path(folder), 64, 48, 900) as (child, fields):
            # Wine 8 shows nothing a child of another process's window draws; the GDI count stands in.
            x, y = int(fields["clientx"]), int(fields["clienty"])
            self.soak(child, playlist, (x + 32, y + 24) if harness.WINE_VERSION >= (10, 0) else None)
            print("soak: %.0f s from start to end" % (time.monotonic() - started))
            if harness.WINE_VERSION < (10, 0):
                harness.record_note(self.id(), "Wine %d.%d shows no preview pixels: drawing after the soak is "
                                    "judged by the GDI count only" % harness.WINE_VERSION)

    def test_full_screen_paints_and_playlist_rebuilds_leak_no_handle_and_no_gdi_object(self):
        if harness.EMULATED:
            self.skipTest("emulated: a full-screen paint of the i686 build costs CI's time budget; the x86_64 build "
                          "and a native i686 run soak the full-screen window")
        folder, playlist = self.soak_folder("fullsoak")
        started = time.monotonic()
        self.start(self.prefix.win_path(folder))
        window = self.prefix.winfo.find()
        self.wait_colour(RED, timeout=30)
        # A full-screen paint stretches a picture over the whole display: fewer of them, still more than the spare
        # GDI entries and the slack together, so that one object leaked per paint fails.
        self.soak(window, playlist, (512, 384), paints=SPARE_GDI + 2 * SLACK)
        print("soak: %.0f s from start to end" % (time.monotonic() - started))
        self.assertTrue(self.saver.running())

    def test_thousand_slide_changes_keep_memory_flat(self):
        folder = self.folder("soak", [("red.png", RED), ("green.jpg", GREEN), ("blue.bmp", BLUE)])
        open(os.path.join(folder, "a.jpg"), "wb").close()
        with open(os.path.join(folder, "red.png"), "rb") as f:
            png = f.read()
        with open(os.path.join(folder, "cut.png"), "wb") as f:
            f.write(png[:len(png) // 2])
        os.makedirs(os.path.join(folder, "x.png"))
        self.prefix.write_playlist(["red.png", "a.jpg", "green.jpg", "cut.png", "x.png", "blue.bmp", "gone.png"])
        # The preview paints only its small client area, so a thousand slides take seconds, not minutes.
        with self.preview(self.prefix.win_path(folder), 64, 48, 600) as (shown, fields):
            child = shown["hwnd"]
            self.paint(child, 200)
            before = rss_anon_kb(self.saver.popen.pid)
            self.paint(child, 1000)
            after = rss_anon_kb(self.saver.popen.pid)
            print("soak: private memory %d kB before, %d kB after 1000 slides" % (before, after))
            self.assertLess(after - before, 2048)
            self.assertTrue(self.saver.running())


if __name__ == "__main__":
    unittest.main()
