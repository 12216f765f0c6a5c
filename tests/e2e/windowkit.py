#!/usr/bin/python3
"""The window kit of the end-to-end suites, tools/bench and tools/demo: the window messages they send, the window
helper's calls (tests/helpers/winfo.cpp), a preview parent and its output, the one wait for a window that is shown,
the screenshot and the test picture. It knows no prefix: a Winfo runs the helper through the function it is given,
and the harness gives each prefix one.

"Shown" means what a user would call it: the window is visible, and the window Windows finds at its centre (the one
that gets the mouse there) is it or one of its children, so nothing covers it. A window is found from before its
WM_CREATE, and is visible before Wine has put it on the screen; a suite that waits for anything else says why.
Wine finds the window at a point in its own window tree, not in X's: a preview under Wine 8, which has no X window of
its own and whose drawing never reaches the screen, is shown in this sense; what reaches the screen, screenshots say.

As a program it serves the shell tools, with the helper run by LOADER:
    windowkit.py shown LOADER WINFO [SECONDS]   waits until the saver's full-screen window is shown; prints its fields
    windowkit.py close LOADER WINFO             posts WM_CLOSE to the saver's full-screen window, if there is one
    windowkit.py screenshot PATH                the X screen of DISPLAY as a PNG file
"""

import os
import re
import subprocess
import sys
import time

from PIL import Image, ImageGrab

# Window messages and their parameters --------------------------------------------------------------------------

WM_NULL, WM_ACTIVATE, WM_SETTEXT, WM_CLOSE = 0x0000, 0x0006, 0x000C, 0x0010
WM_ACTIVATEAPP, WM_POWER, WM_CONTEXTMENU, WM_NCACTIVATE = 0x001C, 0x0048, 0x007B, 0x0086
WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP = 0x0100, 0x0101, 0x0104, 0x0105
WM_COMMAND, WM_SYSCOMMAND = 0x0111, 0x0112
WM_MOUSEMOVE = 0x0200
WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK = 0x0201, 0x0202, 0x0203
WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK = 0x0204, 0x0205, 0x0206
WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK = 0x0207, 0x0208, 0x0209
WM_MOUSEWHEEL, WM_MOUSEHWHEEL = 0x020A, 0x020E
WM_POWERBROADCAST = 0x0218
SC_NEXTWINDOW, SC_PREVWINDOW, SC_SCREENSAVE, SC_MONITORPOWER = 0xF040, 0xF050, 0xF140, 0xF170
IDOK, IDCANCEL = 1, 2
VK_A = 0x41

# The saver's full-screen window.
SAVER_CLASS, SAVER_TITLE = "WindowsScreenSaverClass", "Screen Saver"

# The lines the preview parent prints first, in this order, before anything it receives.
PARENT_FIELDS = ("hwnd", "clientwidth", "clientheight", "clientx", "clienty")


def parse_fields(text):
    """The key=value lines of a helper's output as a dict (a later line of the same key wins)."""
    fields = {}
    for line in text.splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            fields[key.strip()] = value.strip()
    return fields


# How long a wait for a window to be shown lasts at most: the window of a program just started comes once Wine has
# started it, which a loaded machine can stretch to tens of seconds. Only a window that never comes takes this
# long: the waits end as soon as it is shown or its process has ended.
START_TIME = 60


def wait_until(predicate, timeout=10, interval=0.1):
    """predicate()'s first true value within timeout seconds, or its value at the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def has_keyboard(fields):
    """Whether xdotool's keys reach the window of these winfo fields: its X window has the input focus or, with
    the focus on the root window or following the pointer (PointerRoot, as Wine leaves it for a full-screen
    window), is under the pointer."""
    xwindow = fields.get("xwindow", "0")
    focus = subprocess.run(["xdotool", "getwindowfocus", "-f"], capture_output=True, text=True).stdout.strip()
    root = re.search(r"Window id: (0x[0-9a-f]+)", subprocess.run(["xwininfo", "-root"], capture_output=True,
                                                                 text=True).stdout)
    if focus == "1" or (root and focus == str(int(root.group(1), 16))):
        location = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
        focus = parse_fields(location).get("WINDOW")
    return xwindow != "0" and focus == xwindow


class Winfo:
    """The window helper's calls. run(args, timeout, check) runs it with these arguments and returns its output;
    with check, a failed run raises. Deadlines of the waits are stretched by slowdown."""

    def __init__(self, run, slowdown=1):
        self.run = run
        self.slowdown = slowdown

    def text(self, *args, timeout=15, check=True):
        return self.run([str(a) for a in args], timeout, check)

    def __call__(self, *args, timeout=15, check=True):
        """The fields the helper prints for these arguments; empty when it finds no window."""
        return parse_fields(self.text(*args, timeout=timeout, check=check))

    def find(self, cls=SAVER_CLASS, title=SAVER_TITLE):
        """The top-level window of that class and title ("-" for any); by default the saver's full-screen one."""
        return self("find", cls, title)

    def child(self, parent):
        return self("child", parent)

    def dialog(self, title):
        return self("dialog", title)

    def at(self, x, y):
        """The window Windows finds at that screen point."""
        return self("at", x, y)

    def foreground(self):
        return self("foreground").get("hwnd")

    def cursor(self):
        fields = self("cursor")
        return int(fields["x"]), int(fields["y"])

    def post(self, hwnd, message, wparam=0, lparam=0):
        self.text("post", hwnd, hex(message), hex(wparam), lparam)

    def send(self, hwnd, message, wparam=0, lparam=0, timeout=600):
        """The window's answer, or None when the send failed (the window is gone, or its thread stopped working).
        The helper waits as long as the window's thread goes on working; the time-out only ends a helper that
        somehow never returns."""
        out = self("send", hwnd, hex(message), hex(wparam), lparam, timeout=timeout, check=False)
        return int(out["result"]) if "result" in out else None

    def wait_shown(self, find=None, timeout=START_TIME, keyboard=False, running=None):
        """The fields find() gives (the saver's full-screen window by default) once they show the window shown, or
        None: at the deadline or, given running (whether the process that should show the window still runs), once
        that process has ended. With keyboard, also once xdotool's keys reach it: Wine gives its X window the input
        focus later still, and a key pressed before that is lost."""
        find = find or self.find
        deadline = time.monotonic() + timeout * self.slowdown
        while True:
            # Whether the process ran is taken before the look, so that a window shown just before its end counts.
            ran = running is None or running()
            fields = find()
            if fields.get("shown") == "1" and (not keyboard or has_keyboard(fields)):
                return fields
            if not ran or time.monotonic() >= deadline:
                return None
            time.sleep(0.1)

    def wait_visible(self, find, timeout=START_TIME):
        """The fields find() gives once the window is visible, or None at the deadline: only for a window that is
        never shown (covered, or of no size), as the caller says. It is found from before its WM_CREATE, and
        CreateWindowEx sets WS_VISIBLE only after that."""
        def visible():
            fields = find()
            return fields if fields.get("visible") == "1" else None
        return wait_until(visible, timeout * self.slowdown, 0.1)


def read_parent(process):
    """The fields the preview parent (winfo parent, started with its output on a pipe) prints first: its window
    and its client area's size and screen place. Read line by line, so that what it receives later stays in the
    pipe."""
    fields = {}
    while not all(name in fields for name in PARENT_FIELDS):
        line = process.stdout.readline()
        if not line:
            raise AssertionError("the preview parent ended after printing %s" % fields)
        fields.update(parse_fields(line.decode("latin-1")))
    return fields


# Screen and pictures --------------------------------------------------------------------------------------------


class Screenshot:
    """An RGB image of the screen."""

    def __init__(self, image):
        self.image = image
        self.width, self.height = image.size

    def pixel(self, x, y):
        return self.image.getpixel((x, y))

    def save_png(self, path):
        self.image.save(path, "PNG")


def screenshot():
    """The X screen of DISPLAY."""
    return Screenshot(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB"))


def close_enough(color, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(color, expected))


def make_picture(path, rows, cell=(64, 48)):
    """Writes a picture of blocks of flat colour, each block cell (width, height) pixels: rows of (r, g, b)
    colours, top to bottom. Its format follows the file's extension (.png, .jpg, .bmp: a 24-bit BMP)."""
    width, height = cell
    image = Image.new("RGB", (width * len(rows[0]), height * len(rows)))
    for y, row in enumerate(rows):
        for x, colour in enumerate(row):
            image.paste(colour, (x * width, y * height, (x + 1) * width, (y + 1) * height))
    image.save(path)


def _main(args):
    if args[:1] == ["screenshot"] and len(args) == 2:
        screenshot().save_png(args[1])
        return 0
    if args[:1] in (["shown"], ["close"]) and len(args) >= 3:
        loader, program = args[1:3]

        def run(helper_args, timeout, check):
            return subprocess.run([loader, program] + helper_args, capture_output=True, timeout=timeout,
                                  check=check).stdout.decode("latin-1")
        winfo = Winfo(run)
        if args[0] == "close":
            hwnd = winfo.find().get("hwnd")
            if hwnd:
                # Unchecked: the window may have gone meanwhile, which is what was asked.
                winfo.text("post", hwnd, hex(WM_CLOSE), 0, 0, check=False)
            return 0
        fields = winfo.wait_shown(timeout=float(args[3]) if len(args) > 3 else START_TIME)
        if not fields:
            print("the saver's window was not shown in time", file=sys.stderr)
            return 1
        print("".join("%s=%s\n" % item for item in fields.items()), end="")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
