"""Shared harness of the end-to-end suites: the real saver under Wine on the X display given by DISPLAY. The
build under test is ZEL_BUILD_DIR (build/win64 by default; build/win32 where 32-bit Wine runs, natively or
emulated), ARCH its architecture and BUILDS both builds by architecture; each program runs under the Wine loader
of its own word size.

Each suite gets its own Wine prefix (and so its own application-data folder and registry), made once in
setUpModule/setUpClass with `Prefix.create()` and removed with `prefix.destroy()`. Helpers:
- Prefix.start(*args): starts ZelWallPaper.scr with the given switches; returns a Saver (Popen wrapper).
- Saver.wait(timeout) -> exit code as the saver meant it (signed: 255 from Wine is -1).
- Prefix.helper(name, *args): runs tests' own Windows helper programs (build/helpers/<name>.exe), returns stdout.
- Prefix.reg_query/reg_add/reg_delete: the prefix's registry through Wine's reg.exe.
- Prefix.msiexec(args, log): Windows Installer with a verbose log; z_path(path): a Linux file's Windows path.
- Prefix.write_settings/write_playlist/appdata: the wallpaper application's files.
- screenshot(): the X screen as an Image (width, height, pixel(x, y) -> (r, g, b)).
- xdotool(*args): sends input.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ZEL_BUILD_DIR", os.path.join(REPO, "build", "win64"))
# The Wine programs: the host's Wine, or those the environment names (tools/wine10 runs Wine 10).
WINE = os.environ.get("ZEL_WINE64", "/usr/lib/wine/wine64")
WINE32 = os.environ.get("ZEL_WINE32", "/usr/lib/wine/wine")
WINESERVER = os.environ.get("ZEL_WINESERVER", "/usr/lib/wine/wineserver")
SAVER = os.path.join(BUILD, "ZelWallPaper.scr")
HELPERS = os.path.join(BUILD, "helpers")

SETTINGS_RELATIVE = os.path.join("ZelWallPaper", "WallPaper", "ZELWallPaper.ini")
PLAYLIST_RELATIVE = os.path.join("ZelWallPaper", "screensave", "config.zelss")
LOG_FOLDER_RELATIVE = os.path.join("ZelWallPaper", "WallPaper", "log")


def _runs_32bit():
    """Whether this machine runs 32-bit Windows programs: Wine's 32-bit loader must exist and start. Where it
    does not, suites run the i686 build's files only through static checks."""
    try:
        return subprocess.run([WINE32, "--version"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


RUNS_32BIT = _runs_32bit()


def _wine_version():
    """(major, minor) of the 64-bit Wine in use, from its --version ("wine-10.0 (Debian 10.0~repack-6)")."""
    out = subprocess.run([WINE, "--version"], capture_output=True, text=True, timeout=60).stdout
    match = re.match(r"wine-(\d+)\.(\d+)", out.strip())
    assert match, "no Wine version in %r" % out
    return int(match.group(1)), int(match.group(2))


WINE_VERSION = _wine_version()
NO_32BIT_REASON = "this machine cannot run 32-bit Wine"


def loader(program):
    """The Wine loader for a Windows program: 32-bit Wine for a PE32 image, 64-bit Wine for anything else (PE32+
    images and Wine's own programs such as reg)."""
    try:
        with open(program, "rb") as image:
            head = image.read(4096)
    except OSError:
        return WINE
    if head[:2] != b"MZ":
        return WINE
    pe = int.from_bytes(head[0x3C:0x40], "little")
    return WINE32 if head[pe + 24:pe + 26] == b"\x0b\x01" else WINE


def image_arch(path):
    """"i686" or "x86_64" by the machine field of a PE image's header, or None when there is no such image."""
    try:
        with open(path, "rb") as image:
            head = image.read(4096)
    except OSError:
        return None
    pe = int.from_bytes(head[0x3C:0x40], "little")
    return {b"\x4c\x01": "i686", b"\x64\x86": "x86_64"}.get(head[pe + 4:pe + 6]) if head[:2] == b"MZ" else None


# The build under test and its sibling of the other word size (build/win32 beside build/win64), by architecture.
ARCH = image_arch(SAVER) or "x86_64"
BUILDS = {"x86_64": os.path.join(os.path.dirname(BUILD), "win64"),
          "i686": os.path.join(os.path.dirname(BUILD), "win32"),
          ARCH: BUILD}


def _emulated_32bit():
    """Whether 32-bit programs run here through an emulator rather than natively (tools/runs-32bit)."""
    probe = subprocess.run([os.path.join(REPO, "tools", "runs-32bit")], capture_output=True, text=True)
    return probe.stdout.strip() == "emulated"


# Under QEMU every 32-bit Wine process start costs several times the CPU it does natively: on a loaded two-core
# machine a helper that natively answers in about a second took 3 to 17 s. Deadlines for what the i686 build and
# its helpers do, and the settle times before a "still running" check, are stretched by this factor there, so
# that the checks wait for the same events and stay as strict; nothing else changes.
EMULATED = ARCH == "i686" and RUNS_32BIT and _emulated_32bit()
SLOWDOWN = 4 if EMULATED else 1


# Helpers that deal with the saver only through windows and messages, which the system serves alike to programs of
# either word size.
WINDOW_ONLY_HELPERS = {"winfo"}


def helper_program(name):
    """The helper program of this build; emulated, a window-only helper of the x86_64 build instead, where there
    is one: every emulated process start costs seconds, and the suites start winfo hundreds of times."""
    native = os.path.join(BUILDS["x86_64"], "helpers", name + ".exe")
    if EMULATED and name in WINDOW_ONLY_HELPERS and os.path.exists(native):
        return native
    return os.path.join(HELPERS, name + ".exe")


def signed_exit(code):
    """Wine hands the low byte of the exit code to Linux; the saver's -1 arrives as 255."""
    return code - 256 if code is not None and code >= 128 else code


class Saver:
    def __init__(self, popen):
        self.popen = popen

    def wait(self, timeout=10):
        return signed_exit(self.popen.wait(timeout=timeout * SLOWDOWN))

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.running():
            self.popen.kill()
            self.popen.wait()


class Prefix:
    """One Wine prefix with a persistent wineserver, private HOME and application-data folder."""

    def __init__(self, root, version=None):
        self.root = root
        self.path = os.path.join(root, "prefix")
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=self.path,
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d",
            HOME=os.path.join(root, "home"),
            XDG_CONFIG_HOME=os.path.join(root, "home", ".config"),
            XDG_DATA_HOME=os.path.join(root, "home", ".local", "share"),
            XDG_CACHE_HOME=os.path.join(root, "home", ".cache"),
        )
        self.version = version
        self.saver = SAVER

    @classmethod
    def create(cls, version=None):
        """A new prefix. Under load Wine now and then fails to set one up (a start ends with "DLL not found"):
        the failed prefix is removed and one more is made."""
        for attempt in range(2):
            prefix = cls(tempfile.mkdtemp(prefix="zelwp-e2e-"), version)
            os.makedirs(prefix.env["HOME"], exist_ok=True)
            args = [os.path.join(REPO, "tools", "new-wineprefix"), prefix.path]
            if version:
                args.append(version)
            try:
                subprocess.run(args, env=prefix.env, check=True)
                return prefix
            except subprocess.CalledProcessError:
                prefix.destroy()
                if attempt == 1:
                    raise

    def destroy(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    # Files of the wallpaper application --------------------------------------------------------------------

    @property
    def appdata(self):
        return os.path.join(self.path, "drive_c", "users", os.environ.get("USER", "root"), "AppData", "Roaming")

    def win_path(self, unix_path):
        """The Windows path of a file inside the prefix's drive C."""
        drive_c = os.path.join(self.path, "drive_c")
        rel = os.path.relpath(unix_path, drive_c)
        assert not rel.startswith(".."), unix_path
        return "C:\\" + rel.replace("/", "\\")

    def settings_path(self):
        return os.path.join(self.appdata, SETTINGS_RELATIVE)

    def playlist_path(self):
        return os.path.join(self.appdata, PLAYLIST_RELATIVE)

    def log_folder(self):
        return os.path.join(self.appdata, LOG_FOLDER_RELATIVE)

    def write_settings(self, screensave=None, raw=None):
        """Writes the settings file with the given picture source (a Windows path), or raw bytes."""
        path = self.settings_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if raw is None:
            text = "[wallpaper]\r\n"
            if screensave is not None:
                text += "screensave=%s\r\n" % screensave
            raw = text.encode("latin-1")
        with open(path, "wb") as f:
            f.write(raw)

    def remove_settings(self):
        path = self.settings_path()
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)

    def write_playlist(self, names=None, raw=None):
        """Writes the playlist: each name followed by '#', or raw bytes."""
        path = self.playlist_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if raw is None:
            raw = b"".join((n.encode("latin-1") if isinstance(n, str) else n) + b"#" for n in names)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(raw)
        os.replace(tmp, path)

    def picture_folder(self, name="pictures"):
        folder = os.path.join(self.path, "drive_c", name)
        os.makedirs(folder, exist_ok=True)
        return folder

    # Running programs ---------------------------------------------------------------------------------------

    def start(self, *args, cwd=None):
        popen = subprocess.Popen([loader(self.saver), self.saver] + list(args), env=self.env, cwd=cwd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Saver(popen)

    def run(self, *args, timeout=15):
        """Runs the saver to its end; returns its exit code."""
        return self.start(*args).wait(timeout)

    def helper(self, name, *args, timeout=15, check=True):
        program = helper_program(name)
        result = subprocess.run([loader(program), program] + [str(a) for a in args],
                                env=self.env, capture_output=True, timeout=timeout * SLOWDOWN)
        if check and result.returncode != 0:
            raise AssertionError("helper %s %s failed (%d): %s" % (name, args, result.returncode,
                                                                   result.stdout + result.stderr))
        return result.stdout.decode("latin-1")

    def start_helper(self, name, *args):
        program = helper_program(name)
        return subprocess.Popen([loader(program), program] + [str(a) for a in args],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def wine(self, *args, timeout=30):
        return subprocess.run([loader(args[0])] + list(args), env=self.env, capture_output=True, timeout=timeout)

    def msiexec(self, args, log):
        """Runs msiexec with the arguments (one command-line text) and its verbose log written to `log`; returns
        its whole exit code (Wine passes on only the low byte)."""
        line = 'msiexec %s /l*v "%s"' % (args, z_path(log))
        out = parse_fields(self.helper("launch", "run", r"C:\windows\system32\msiexec.exe",
                                       line.encode("latin-1").hex(), 300000, timeout=330))
        return int(out["exit"])

    # Registry -------------------------------------------------------------------------------------------------

    def reg_query(self, key, value):
        """(type, data) of a registry value as reg.exe prints it, or None when missing."""
        result = self.wine("reg", "query", key, "/v", value)
        for line in result.stdout.decode("latin-1").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == value.lower() and parts[1].startswith("REG_"):
                return parts[1], (parts[2] if len(parts) > 2 else "")
        return None

    def reg_add(self, key, value, data, kind="REG_SZ"):
        result = self.wine("reg", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f")
        assert result.returncode == 0, result

    def reg_delete(self, key, value):
        self.wine("reg", "delete", key, "/v", value, "/f")

    def unmanage_windows(self):
        """Under Wine 8, makes the prefix's windows unmanaged: there every close of a managed window waits 2 s for a
        window manager, which Xvfb lacks. Wine 10 needs no such setting, and an unmanaged full-screen window there
        gets no input and no message from another process (a sent WM_NULL times out, a posted WM_CLOSE stays
        unread), so it is left managed."""
        if WINE_VERSION < (10, 0):
            self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")

    # Windows of the saver -------------------------------------------------------------------------------------

    def find_window(self, cls="WindowsScreenSaverClass", title="Screen Saver", timeout=10):
        """Waits for a top-level window to be shown and to hold the keyboard; returns the winfo helper's fields as
        a dict, or None. A window can be found from before its WM_CREATE, and Wine gives its X window the input
        focus later still: a key pressed before that is lost (an emulated program takes seconds there)."""
        deadline = time.time() + timeout * SLOWDOWN
        while time.time() < deadline:
            fields = parse_fields(self.helper("winfo", "find", cls, title, check=False))
            if fields.get("visible") == "1" and has_keyboard(fields):
                return fields
            time.sleep(0.1)
        return None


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


def z_path(path):
    """The Windows path of a Linux file, through Wine's drive Z."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse_fields(text):
    fields = {}
    for line in text.splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            fields[key.strip()] = value.strip()
    return fields


# Screen and input -----------------------------------------------------------------------------------------------


class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def save_png(self, path):
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        subprocess.run(["convert", "ppm:-", "png:" + path], input=header + self.data, check=True)


def screenshot():
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
    # -strip: the dump's window name would otherwise become a comment line in the PPM header.
    ppm = subprocess.run(["convert", "xwd:-", "-depth", "8", "-strip", "ppm:-"], input=xwd, capture_output=True,
                         check=True).stdout
    # P6 header: magic, width, height, maxval, each followed by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    return Image(int(fields[1]), int(fields[2]), ppm[pos:])


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, check=True).stdout.split()
    return int(out[0]), int(out[1])


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def close_enough(color, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(color, expected))


def wait_until(predicate, timeout=10, interval=0.1):
    deadline = time.time() + timeout * SLOWDOWN
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class SaverTestCase(unittest.TestCase):
    """Base of the suites: one prefix per class, made in setUpClass and destroyed in tearDownClass."""

    prefix_version = None

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix.create(cls.prefix_version)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.destroy()
