"""The full-screen saver on a desktop of two displays side by side, an 800x600 primary and a 640x480 secondary:
the window covers the whole virtual screen, the picture fills the primary display, the rest of the window stays
black, and the mouse rule holds on the secondary display.
Once with the primary display on the left, once on the right, where the virtual screen starts at x = -640.

Xvfb cannot give Wine two displays (its Xinerama heads all start at 0, 0), so each layout runs on an X server of
its own: Xorg with the dummy driver. Wine before 10 reads the displays from Xinerama: two dummy screens joined by
it. Wine 10 takes each display's place and size from its display settings, which without RandR it gives as the
first display's for every display (the second one came out at 0, 0, 800x600): for it, one dummy screen whose two
RandR outputs show the two displays.

Wine 10 shows a window that covers a whole display on that one display only: its X window gets the rectangle of the
display the window overlaps most, here the primary, and shows the window's top-left part there (Wine's own
"full-screen" mapping of a window's visible rectangle to a monitor), while Windows shows a window sized to the
virtual screen over every display. Under Wine 10 the window is checked in the part Wine shows (with the primary
on the right, a black strip of the secondary's width and the picture's left edge), and the mouse rule
with the WM_MOUSEMOVE that Windows would send to the window under the pointer, which X cannot give Wine where the
window has no X window; both checks are listed as relaxed."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import wait_until
from hostkit import ended_early
from windowkit import WM_MOUSEMOVE, close_enough, make_picture, screenshot

XORG = "/usr/bin/Xorg"
RED, BLUE, GREEN, YELLOW, BLACK = (255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 255, 0), (0, 0, 0)
# The bare root window, so that a spot the saver's window fails to cover cannot pass for black.
ROOT_COLOUR = (255, 0, 255)
PRIMARY, SECONDARY = (800, 600), (640, 480)

SERVER_CONFIG = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
    Option "Xinerama" "true"
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen 0 "primary" {primary_x} 0
    Screen 1 "secondary" {secondary_x} 0
EndSection
{screens}"""

# One screen as wide as both displays; xrandr then shows each display on an output of its own.
RANDR_SERVER_CONFIG = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "screen"
    Driver "{driver}"
    VideoRam 16384
EndSection
Section "Monitor"
    Identifier "screen"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    {primary_mode}
    {secondary_mode}
EndSection
Section "Screen"
    Identifier "screen"
    Device "screen"
    Monitor "screen"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "{primary}"
        Virtual {width} {height}
    EndSubSection
EndSection
"""

SCREEN_CONFIG = """\
Section "Device"
    Identifier "{name}"
    Driver "{driver}"
    VideoRam 16384
EndSection
Section "Monitor"
    Identifier "{name}"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    {modeline}
EndSection
Section "Screen"
    Identifier "{name}"
    Device "{name}"
    Monitor "{name}"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "{mode}"
        Virtual {width} {height}
    EndSubSection
EndSection
"""


def modeline(size):
    width, height = size
    # Any timing the dummy driver accepts will do: 60 Hz with small blanking intervals.
    htotal, vtotal = width + 160, height + 30
    return 'Modeline "%dx%d" %.2f %d %d %d %d %d %d %d %d' % (
        width, height, htotal * vtotal * 60 / 1e6, width, width + 16, width + 112, htotal, height, height + 3,
        height + 7, vtotal)


def mode_name(size):
    return "%dx%d" % size


def screen_config(name, size, driver):
    return SCREEN_CONFIG.format(name=name, driver=driver, modeline=modeline(size), mode=mode_name(size),
                                width=size[0], height=size[1])


def restore_environment(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class XServer:
    """Xorg with the two dummy displays, on a display number it picks itself (-displayfd), so that it never
    takes one that another server holds: two screens joined by Xinerama, or with randr one screen whose first two
    RandR outputs show the displays. tools/deps installs Xorg and its dummy driver, so a server that does not
    start is a fault of this suite or of the set-up: start() fails with Xorg's error lines."""

    def __init__(self, primary_right, driver="dummy", randr=False):
        self.primary_right = primary_right
        self.driver = driver
        self.randr = randr
        self.folder = tempfile.mkdtemp(prefix="zelwp-xorg-")
        self.process = None
        self.display = None

    def errors(self):
        """Xorg's (EE) lines: from its log, or from its output when it ended before it had a log."""
        for name in ("xorg.log", "xorg.out"):
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    # Error lines start with the marker, after the time in the log; the legend of markers does not.
                    lines = [line.rstrip() for line in f if re.match(r"(\[[\s\d.]+\] )?\(EE\)", line)]
            except OSError:
                continue
            if lines:
                return "\n".join(lines[-40:])
        return "(no (EE) lines)"

    def start(self):
        if not os.access(XORG, os.X_OK):
            raise AssertionError("no %s: tools/deps installs it (xserver-xorg-core, xserver-xorg-video-dummy)" % XORG)
        config = os.path.join(self.folder, "xorg.conf")
        primary_x, secondary_x = (SECONDARY[0], 0) if self.primary_right else (0, PRIMARY[0])
        with open(config, "w") as f:
            if self.randr:
                f.write(RANDR_SERVER_CONFIG.format(driver=self.driver, primary_mode=modeline(PRIMARY),
                                                   secondary_mode=modeline(SECONDARY), primary=mode_name(PRIMARY),
                                                   width=PRIMARY[0] + SECONDARY[0], height=PRIMARY[1]))
            else:
                f.write(SERVER_CONFIG.format(primary_x=primary_x, secondary_x=secondary_x,
                                             screens=screen_config("primary", PRIMARY, self.driver) +
                                             screen_config("secondary", SECONDARY, self.driver)))
        # An empty folder of further configuration: only this file counts, not the system's.
        config_folder = os.path.join(self.folder, "conf.d")
        os.makedirs(config_folder)
        read_end, write_end = os.pipe()
        try:
            with open(os.path.join(self.folder, "xorg.out"), "wb") as output:
                self.process = subprocess.Popen(
                    [XORG, "-displayfd", str(write_end), "-config", config, "-configdir", config_folder, "-logfile",
                     os.path.join(self.folder, "xorg.log"), "-noreset", "-nolisten", "tcp", "-sharevts",
                     "-novtswitch"],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=output, stderr=output)
            os.close(write_end)
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([read_end], [], [], 1)[0]:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.endswith(b"\n"):
            try:
                how = "exit status %d" % self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                how = "no display within 30 s"
            # Read before stop(), which removes the folder with the log.
            errors = self.errors()
            self.stop()
            raise AssertionError("Xorg with two dummy displays did not start (%s):\n%s" % (how, errors))
        self.display = ":" + number.decode().strip()
        if self.randr:
            # The second output has no monitor and so no mode of its own until one is added; it gets two, as an
            # output of one size only makes Wine 10 distrust RandR 1.2 and fall back to RandR 1.0's one screen.
            xrandr = ["xrandr", "-display", self.display]
            layout = ["--fb", "%dx%d" % (PRIMARY[0] + SECONDARY[0], PRIMARY[1]), "--output", "DUMMY0", "--mode",
                      mode_name(PRIMARY), "--pos", "%dx0" % primary_x, "--primary", "--output", "DUMMY1", "--mode",
                      mode_name(SECONDARY), "--pos", "%dx0" % secondary_x]
            # Then a query, which probes the outputs: until one does, the second output still counts as
            # disconnected for a client that reads the current state without a probe, as Wine 10 does.
            for args in (["--addmode", "DUMMY1", mode_name(SECONDARY)], ["--addmode", "DUMMY1", mode_name(PRIMARY)],
                         layout, ["--query"]):
                done = subprocess.run(xrandr + args, capture_output=True, text=True)
                if done.returncode:
                    self.stop()
                    raise AssertionError("xrandr %s failed: %s" % (" ".join(args), done.stderr.strip()))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class TwoDisplays:
    """The cases of one layout, mixed into a SaverTestCase per layout: its X server, a prefix on it, and the
    settings naming a picture of four coloured quarters. Unmanaged windows close without waiting for a window
    manager that is not there."""

    primary_right = False
    prefix_unmanaged = True

    @classmethod
    def setUpClass(cls):
        randr = harness.WINE_VERSION >= (10, 0)
        server = XServer(cls.primary_right, randr=randr)
        server.start()
        cls.addClassCleanup(server.stop)
        # The prefix, screenshots and xdotool all take the display from the environment.
        cls.addClassCleanup(restore_environment, "DISPLAY", os.environ.get("DISPLAY"))
        os.environ["DISPLAY"] = server.display
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR], check=True)
        super().setUpClass()
        # On the Xinerama layout Xinerama gives the monitors, not RandR. Wine's display settings through the
        # XF86VidMode extension free memory they do not own on this desktop, which kills Wine's desktop process
        # before it has recorded the second monitor; without them Wine keeps each display at its one mode.
        for value in ("UseXVidMode",) if randr else ("UseXRandR", "UseXVidMode"):
            cls.prefix.reg_add(harness.winekit.X11_DRIVER, value, "N")
        # The desktop process read the display settings when the prefix was made: a new server starts it anew.
        # Wine's own processes, started by the first program, keep that program's output streams open; with none
        # of the suite's, a helper's output ends when the helper does.
        quiet = dict(env=cls.prefix.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, check=True)
        harness.winekit.stop_server(cls.prefix.env)
        subprocess.run([harness.WINESERVER, "-p"], **quiet)
        subprocess.run([harness.WINE, "wineboot"], timeout=120, **quiet)
        picture = os.path.join(cls.prefix.picture_folder(), "quarters.png")
        make_picture(picture, [(RED, BLUE), (GREEN, YELLOW)], cell=(32, 24))
        cls.prefix.write_settings(cls.prefix.win_path(picture))

    def setUp(self):
        # A window left by an earlier case would turn the next start into a second start.
        wait_until(lambda: not self.prefix.winfo.find(), timeout=10)

    # Geometry of the layout, in Windows' coordinates and in X's ----------------------------------------------------

    def monitors(self):
        """(left, top, right, bottom, primary) of each display, in Windows' coordinates."""
        secondary_left = -SECONDARY[0] if self.primary_right else PRIMARY[0]
        return {(0, 0) + PRIMARY + (1,), (secondary_left, 0, secondary_left + SECONDARY[0], SECONDARY[1], 0)}

    def virtual_screen(self):
        left = -SECONDARY[0] if self.primary_right else 0
        return left, 0, left + PRIMARY[0] + SECONDARY[0], PRIMARY[1]

    def to_x(self, x, y):
        """X's root window starts at the virtual screen's top-left corner, as the client area of the saver's
        window, which covers it, does."""
        return x - self.virtual_screen()[0], y - self.virtual_screen()[1]

    def x_window_rect(self, xwindow):
        """(left, top, right, bottom) of an X window, in X's root coordinates; None while it does not exist."""
        out = subprocess.run(["xwininfo", "-id", xwindow], capture_output=True, text=True).stdout
        values = [re.search(r"%s:\s+(-?\d+)" % name, out) for name in ("Absolute upper-left X",
                                                                        "Absolute upper-left Y", "Width", "Height")]
        if None in values:
            return None
        left, top, width, height = (int(value.group(1)) for value in values)
        return left, top, left + width, top + height

    def shown_on_the_primary_only(self, window):
        """Whether Wine shows the saver's window, which must cover the virtual screen, on the primary display alone
        (as Wine 10 does, see above) rather than over both displays; an X window of any other place fails."""
        self.assertEqual(self.virtual_screen(), tuple(int(window[k]) for k in ("left", "top", "right", "bottom")))
        whole = self.to_x(*self.virtual_screen()[:2]) + self.to_x(*self.virtual_screen()[2:])
        primary = self.to_x(0, 0) + self.to_x(*PRIMARY)
        places = (whole, primary) if harness.WINE_VERSION >= (10, 0) else (whole,)

        # Wine gives the window its X window, and that its place, a moment after the window is found: what X shows
        # is what is checked here, so the wait is for the X window, not for Windows' view of it.
        def x_window():
            found = self.prefix.winfo.find().get("xwindow", "0")
            return found if found != "0" else None

        xwindow = wait_until(x_window, timeout=10)
        self.assertTrue(xwindow, "the saver's window has no X window")
        wait_until(lambda: self.x_window_rect(xwindow) in places, timeout=10)
        shown = self.x_window_rect(xwindow)
        self.assertIn(shown, places, "the place of the saver's X window in X's coordinates")
        return shown == primary

    # Wine -----------------------------------------------------------------------------------------------------

    def move_mouse(self, x, y):
        """Moves the pointer to (x, y) in Windows' coordinates and waits until Wine reports it there."""
        harness.xdotool("mousemove", *self.to_x(x, y))
        cursor = self.prefix.winfo.cursor
        self.assertTrue(wait_until(lambda: cursor() == (x, y), timeout=5),
                        "Wine reports the cursor at %s, not %s" % (cursor(), (x, y)))

    # Cases ------------------------------------------------------------------------------------------------------

    def test_wine_reports_both_displays_and_the_window_covers_the_virtual_screen(self):
        fields = self.prefix.winfo("monitors")
        monitors = {tuple(int(v) for v in fields["monitor%d" % i].split()) for i in range(int(fields["count"]))}
        self.assertEqual(self.monitors(), monitors, "the monitors Wine reports")
        metrics = self.prefix.winfo("metrics")
        left, top, right, bottom = self.virtual_screen()
        self.assertEqual((left, top, right - left, bottom - top, PRIMARY[0], PRIMARY[1]),
                         tuple(int(metrics[k]) for k in ("vx", "vy", "vwidth", "vheight", "width", "height")))
        _, window = self.start_shown()
        self.assertEqual(self.virtual_screen(), tuple(int(window[k]) for k in ("left", "top", "right", "bottom")))

    def test_picture_fills_the_primary_display_and_the_rest_stays_black(self):
        _, window = self.start_shown()
        # Spots in the window's client coordinates. The window covers the virtual screen, so the primary display's
        # top-left corner lies at minus the virtual screen's top-left corner: (640, 0) with the primary on the
        # right. The quarters meet at the primary's (400, 300); spots keep 20 pixels from every edge between
        # colours, where the stretch blends them, and black spots on the secondary start 4 pixels past the
        # picture. Wine 10 shows only the window's top-left part, of the primary display's size, on that display:
        # the spots in that part are checked where it shows, the rest of the window is off screen there.
        left, top, right, bottom = self.virtual_screen()
        primary_left, primary_top = self.to_x(0, 0)
        secondary_left = self.to_x(-SECONDARY[0] if self.primary_right else PRIMARY[0], 0)[0]
        primary_only = self.shown_on_the_primary_only(window)
        shown, corner = ((right - left, bottom - top), (0, 0)) if not primary_only else (PRIMARY, self.to_x(0, 0))
        if primary_only:
            harness.record_note(self.id(), "Wine 10 shows the window, over both displays, on the primary one only: "
                                "the spots checked in the window's top-left part shown there, the rest not")
        spots = {(primary_left + x, primary_top + y): ((RED, BLUE), (GREEN, YELLOW))[y >= 300][x >= 400]
                 for x in (20, 380, 420, 780) for y in (20, 280, 320, 580)}
        spots.update({(secondary_left + x, y): BLACK for x in (4, 320, SECONDARY[0] - 4) for y in (20, 280, 476)})
        expected = {(corner[0] + x, corner[1] + y): colour for (x, y), colour in spots.items()
                    if x < shown[0] and y < shown[1]}
        self.assertIn(RED, expected.values(), "the picture's top-left spot is among those shown")
        if not primary_only:
            self.assertEqual(len(spots), len(expected), "every spot is shown")
        first = (corner[0] + primary_left + 20, corner[1] + primary_top + 20)
        wait_until(lambda: close_enough(screenshot().pixel(*first), RED), timeout=30, interval=0.5)
        image = screenshot()
        wrong = {at: (image.pixel(*at), colour) for at, colour in expected.items()
                 if not close_enough(image.pixel(*at), colour)}
        self.assertFalse(wrong, "spot in X's coordinates: (shown, expected)")

    def test_mouse_rule_on_the_secondary_display(self):
        park = (PRIMARY[0] + 200, 240) if not self.primary_right else (-SECONDARY[0] + 300, 240)
        self.move_mouse(*park)
        saver, window = self.start_shown()
        # The mouse messages there go to the window that Windows finds under the pointer: the saver's.
        self.assertEqual(window["hwnd"], self.prefix.winfo.at(*park).get("hwnd"), "the window under the pointer")
        # Where Wine 10 gives the window no X window, X's pointer moves reach none of Wine's windows, and so the
        # WM_MOUSEMOVE after the last move is sent here.
        no_pointer_events = self.shown_on_the_primary_only(window)
        self.assertIsNone(ended_early(self.prefix.winfo, saver, window["hwnd"]),
                          "the saver ended when its window opened under the cursor")
        self.move_mouse(park[0] - 2, park[1] + 2)
        self.assertIsNotNone(self.prefix.winfo.send(window["hwnd"], WM_MOUSEMOVE), "the saver's window is gone")
        self.assertIsNone(ended_early(self.prefix.winfo, saver, window["hwnd"]),
                          "the saver ended after a move of 4 pixels")
        self.move_mouse(park[0] - 3, park[1] + 2)
        if no_pointer_events:
            harness.record_note(self.id(), "Wine 10 shows the window on the primary display only, so X's pointer "
                                "moves on the secondary reach it not: the WM_MOUSEMOVE after the 5-pixel move is "
                                "sent by the suite")
            self.prefix.winfo.post(window["hwnd"], WM_MOUSEMOVE)
        try:
            self.assertEqual(0, saver.wait(10))
        except subprocess.TimeoutExpired:
            self.fail("the saver stayed after a move of 5 pixels")


class ServerStart(unittest.TestCase):
    def test_a_server_that_cannot_start_fails_with_its_error_lines(self):
        # A driver that is not installed: Xorg ends at once, and the failure carries the lines of its log.
        server = XServer(primary_right=False, driver="zelwp-missing")
        self.addCleanup(server.stop)
        with self.assertRaises(AssertionError) as failure:
            server.start()
        self.assertIn('(EE) Failed to load module "zelwp-missing"', str(failure.exception))
        self.assertIsNone(server.display)


class PrimaryLeft(TwoDisplays, harness.SaverTestCase):
    primary_right = False


class PrimaryRight(TwoDisplays, harness.SaverTestCase):
    """The secondary display left of the primary: the virtual screen and the window start at x = -640."""

    primary_right = True


if __name__ == "__main__":
    unittest.main()
