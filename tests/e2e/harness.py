"""Shared harness of the end-to-end suites: the real saver under Wine on the X display given by DISPLAY. The
build under test is ZEL_BUILD_DIR (build/win64 by default; build/win32 where 32-bit Wine runs, natively or
emulated), ARCH its architecture and BUILDS both builds by architecture; each program runs under the Wine loader
of its own word size.

The Wine environment, prefixes included, comes from tools/lib/winekit.py and PE images are read through
tools/lib/peimage.py. A suite's test classes derive from SaverTestCase, which gives each class a prefix (and so its own
application-data folder and registry) as its prefix_* attributes ask, or one that the suite's classes share.
Helpers:
- Prefix.start(*args): starts ZelWallPaper.scr with the given switches; returns a Saver (Popen wrapper).
- Saver.wait(timeout) -> exit code as the saver meant it (signed: 255 from Wine is -1).
- Prefix.helper(name, *args): runs tests' own Windows helper programs (build/helpers/<name>.exe), returns stdout.
- Prefix.winfo: the window kit's calls of the window helper in this prefix, its wait for a shown window among them
  (tests/e2e/windowkit.py, which also holds the message constants); Prefix.start_parent: a preview parent.
- Prefix.reg_query/reg_add/reg_delete: the prefix's registry through Wine's reg.exe.
- Prefix.msiexec(args, log): Windows Installer with a verbose log; z_path(path): a Linux file's Windows path.
- Prefix.write_settings/write_playlist/appdata: the wallpaper application's files (tools/lib/wallpaper.py).
- windowkit.screenshot(): the X screen as an RGB image of python3-pil (width, height, pixel(x, y) -> (r, g, b)),
  and windowkit.make_picture(): a test picture of flat colours.
- xdotool(*args): sends input.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools", "lib"))
import builds  # noqa: E402
import peimage  # noqa: E402
import wallpaper  # noqa: E402
import winekit  # noqa: E402
import windowkit  # noqa: E402
from windowkit import parse_fields  # noqa: E402

BUILD = os.environ.get("ZEL_BUILD_DIR", os.path.join(REPO, "build", "win64"))
WINE = winekit.WINE64
WINE32 = winekit.WINE32
WINESERVER = winekit.WINESERVER
SAVER = os.path.join(BUILD, "ZelWallPaper.scr")
HELPERS = os.path.join(BUILD, "helpers")
WRITER = "ZelCrashWriter.exe"

LOG_FOLDER_RELATIVE = wallpaper.LOG_FOLDER


def _runs_32bit():
    """Whether this machine runs 32-bit Windows programs: Wine's 32-bit loader must exist and start. Where it
    does not, suites run the i686 build's files only through static checks. A loader that does not answer in
    time is a fault of the run, not a machine without 32-bit Wine: the suite fails with the reason. In CI (CI=true)
    so does a loader that is missing or does not start, as its rows would otherwise become skips."""
    started = subprocess.run([os.path.join(REPO, "tools", "lib", "wine-starts"), WINE32], capture_output=True)
    if started.returncode == 124:
        raise RuntimeError("32-bit Wine did not answer %s --version in time, so it is unknown whether the i686 build "
                           "runs here" % WINE32)
    if started.returncode != 0 and winekit.IN_CI:
        raise RuntimeError("32-bit Wine %s --version ended with %d in CI: %r" % (
            WINE32, started.returncode, (started.stdout + started.stderr)[-200:]))
    return started.returncode == 0


RUNS_32BIT = _runs_32bit()
# (major, minor) of the Wine in use: Wine 8 and Wine 10 differ in what reaches the screen.
WINE_VERSION = winekit.wine_version()
NO_32BIT_REASON = "this machine cannot run 32-bit Wine"


def loader(program):
    """The Wine loader for a Windows program: 32-bit Wine for a PE32 image, 64-bit Wine for anything else (PE32+
    images and Wine's own programs such as reg)."""
    return WINE32 if peimage.is_pe32(program) else WINE


# The build under test and its sibling of the other word size (build/win32 beside build/win64), by architecture.
ARCH = peimage.image_arch(SAVER) or "x86_64"
BUILDS = {**{build.arch: os.path.join(os.path.dirname(BUILD), build.folder) for build in builds.BUILDS}, ARCH: BUILD}


def _emulated_32bit():
    """Whether 32-bit programs run here through an emulator rather than natively (tools/lib/runs-32bit)."""
    probe = subprocess.run([os.path.join(REPO, "tools", "lib", "runs-32bit")], capture_output=True, text=True)
    return probe.stdout.strip() == "emulated"


# Under QEMU every 32-bit Wine process start costs several times the CPU it does natively, and a loaded two-core
# machine stretches that further. Deadlines for what the i686 build and its helpers do, and the settle times before
# a "still running" check, are stretched by this factor there, so that the checks wait for the same events and stay
# as strict; nothing else changes.
EMULATED = ARCH == "i686" and RUNS_32BIT and _emulated_32bit()
SLOWDOWN = 4 if EMULATED else 1


# Helpers that deal with the saver only through windows and messages, which the system serves alike to programs of
# either word size.
WINDOW_ONLY_HELPERS = {"winfo"}
# What a helper writes to its error stream first, once Wine has started it (see Prefix.helper).
STARTED_LINES = {"winfo": b"winfo: started"}


def helper_program(name):
    """The helper program of this build; emulated, a window-only helper of the x86_64 build instead, where there
    is one: every emulated process start costs seconds, and the suites start winfo hundreds of times."""
    native = os.path.join(BUILDS["x86_64"], "helpers", name + ".exe")
    if EMULATED and name in WINDOW_ONLY_HELPERS and os.path.exists(native):
        return native
    return os.path.join(HELPERS, name + ".exe")


# The exit code of a Wine start that never ran the program.
WINE_NOT_STARTED = 1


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

    def state(self):
        """For a failure message: whether the saver runs, or how it ended."""
        return "it runs" if self.running() else "it ended with exit code %d" % signed_exit(self.popen.returncode)

    def kill(self):
        if self.running():
            self.popen.kill()
            self.popen.wait()


class Prefix:
    """One Wine prefix with a persistent wineserver, private HOME and application-data folder. A 32-bit prefix
    (win32) runs everything under 32-bit Wine, its helpers those of the i686 build."""

    def __init__(self, root, win32=False):
        self.root = root
        self.path = os.path.join(root, "prefix")
        self.env = winekit.environment(self.path, os.path.join(root, "home"))
        self.win32 = win32
        self.saver = SAVER
        self.winfo = windowkit.Winfo(lambda args, timeout, check: self.helper("winfo", *args, timeout=timeout,
                                                                              check=check), SLOWDOWN)

    @classmethod
    def create(cls, version=None, unmanaged=False, win32=False):
        """A new prefix (see winekit.create_prefix). Under load Wine now and then fails to set one up (a start ends
        with "DLL not found", or never ends): the failed prefix is removed and one more is made."""
        for attempt in range(2):
            prefix = cls(tempfile.mkdtemp(prefix="zelwp-e2e-"), win32)
            try:
                prefix.env = winekit.create_prefix(prefix.env, version, unmanaged, win32)
                return prefix
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
                prefix.destroy()
                if attempt == 1:
                    raise

    def destroy(self):
        winekit.stop_server(self.env)
        shutil.rmtree(self.root, ignore_errors=True)

    def loader(self, program):
        return WINE32 if self.win32 else loader(program)

    # Files of the wallpaper application --------------------------------------------------------------------

    @property
    def appdata(self):
        return winekit.appdata(self.path)

    def win_path(self, unix_path):
        """The Windows path of a file inside the prefix's drive C."""
        drive_c = os.path.join(self.path, "drive_c")
        rel = os.path.relpath(unix_path, drive_c)
        assert not rel.startswith(".."), unix_path
        return "C:\\" + rel.replace("/", "\\")

    def settings_path(self):
        return os.path.join(self.appdata, wallpaper.SETTINGS)

    def playlist_path(self):
        return os.path.join(self.appdata, wallpaper.PLAYLIST)

    def log_folder(self):
        return os.path.join(self.appdata, wallpaper.LOG_FOLDER)

    def write_settings(self, screensave=None, raw=None):
        """Writes the settings file with the given picture source (a Windows path), or raw bytes."""
        path = self.settings_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if raw is None:
            raw = wallpaper.settings_bytes(screensave)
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
            raw = wallpaper.playlist_bytes(names)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(raw)
        os.replace(tmp, path)

    def picture_folder(self, name="pictures"):
        folder = os.path.join(self.path, "drive_c", name)
        os.makedirs(folder, exist_ok=True)
        return folder

    # Running programs ---------------------------------------------------------------------------------------

    def use_saver_copy(self, folder, library):
        """From now on runs a copy of the saver it runs now in folder (inside the prefix), with library (of the
        saver's build) copied beside it as its crash-report library; gives the saver it ran before."""
        for source, name in [(self.saver, "ZelWallPaper.scr"),
                             (library, "ZelCrashCatch.dll")]:
            shutil.copy(source, os.path.join(folder, name))
        before, self.saver = self.saver, os.path.join(folder, "ZelWallPaper.scr")
        return before


    def start(self, *args, cwd=None):
        popen = subprocess.Popen([self.loader(self.saver), self.saver] + list(args), env=self.env, cwd=cwd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Saver(popen)

    def start_shown(self, start, find=None, keyboard=False):
        """The saver start() starts, and its window's fields once shown (see windowkit.Winfo.wait_shown; None when
        it was never shown). A full-screen or preview saver ends by itself with 0 or -1, never with 1: that code
        before its window was shown is Wine's, which on a loaded machine now and then does not start a process
        (exit code 1, nothing printed), and that start alone is made once more. start() registers the clean-up of
        the saver it starts."""
        for attempt in range(2):
            saver = start()
            fields = self.winfo.wait_shown(find, keyboard=keyboard, running=saver.running)
            if fields or saver.running() or signed_exit(saver.popen.returncode) != WINE_NOT_STARTED or attempt:
                return saver, fields
            record_load("saver start", "Wine did not start it (exit code 1): started once more")

    def run(self, *args, timeout=15):
        """Runs the saver to its end; returns its exit code."""
        return self.start(*args).wait(timeout)

    def helper_program(self, name):
        if self.win32:
            return os.path.join(BUILDS["i686"], "helpers", name + ".exe")
        return helper_program(name)

    def helper(self, name, *args, timeout=15, check=True):
        """Runs the helper to its end and returns its output. A helper that says on its error stream that it has
        started (STARTED_LINES) and failed without saying so never ran: Wine did not start it, which a loaded
        machine now and then does (exit code 1, nothing printed). That start alone is made once more."""
        program = self.helper_program(name)
        started = STARTED_LINES.get(name)
        for attempt in range(2):
            result = subprocess.run([self.loader(program), program] + [str(a) for a in args],
                                    env=self.env, capture_output=True, timeout=timeout * SLOWDOWN)
            if result.returncode == 0 or not started or started in result.stderr:
                break
            if attempt == 0:
                record_load("helper " + name, "Wine did not start it (exit code %d, %r): started once more"
                            % (result.returncode, (result.stdout + result.stderr)[-200:]))
        if check and result.returncode != 0:
            raise AssertionError("helper %s %s failed (%d): %s" % (name, args, result.returncode,
                                                                   result.stdout + result.stderr))
        return result.stdout.decode("latin-1")

    def start_helper(self, name, *args):
        program = self.helper_program(name)
        return subprocess.Popen([self.loader(program), program] + [str(a) for a in args],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def start_parent(self, width=320, height=240, seconds=120):
        """A preview parent of that client size, living for that many seconds at most: its process, with the rest
        of its output (what it receives) on its pipe, and its fields (see windowkit.read_parent)."""
        process = self.start_helper("winfo", "parent", width, height, seconds)
        try:
            return process, windowkit.read_parent(process)
        except BaseException:
            process.kill()
            process.wait()
            process.stdout.close()
            raise

    def wine(self, *args, timeout=30):
        return subprocess.run([self.loader(args[0])] + list(args), env=self.env, capture_output=True, timeout=timeout)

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


def z_path(path):
    """The Windows path of a Linux file, through Wine's drive Z."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Screen and input -----------------------------------------------------------------------------------------------


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, check=True).stdout.split()
    return int(out[0]), int(out[1])


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def writer_processes(prefix):
    """The Linux ids of the crash writer processes running in the prefix: the writer program, started with the
    prefix's WINEPREFIX."""
    commands = {process.pid: " ".join(process.info["cmdline"] or []).lower()
                for process in winekit.prefix_processes(prefix.path)}
    return [pid for pid, command in commands.items() if WRITER.lower() in command]


def wait_until(predicate, timeout=10, interval=0.1):
    """windowkit.wait_until with the deadline stretched where 32-bit programs run emulated."""
    return windowkit.wait_until(predicate, timeout * SLOWDOWN, interval)


_shared_prefixes = {}


def shared_prefix(version=None, unmanaged=False, win32=False, prepare=None):
    """The one prefix of these options for every class of the suite that shares one (made once, since each takes
    seconds, with prepare(prefix) run on it then), removed when the suite's process ends."""
    key = (version, unmanaged, win32)
    if key not in _shared_prefixes:
        prefix = Prefix.create(version, unmanaged, win32)
        atexit.register(prefix.destroy)
        if prepare:
            prepare(prefix)
        _shared_prefixes[key] = prefix
    return _shared_prefixes[key]


class SaverTestCase(unittest.TestCase):
    """Base of the suites' Wine cases: cls.prefix, made in setUpClass as the prefix_* attributes say and removed
    after the class, or with prefix_shared the suite's one prefix of those options (see shared_prefix), prepared
    by prepare_prefix when it is made."""

    prefix_version = None  # the Windows version Wine reports, such as "winxp"
    prefix_unmanaged = False  # Wine manages no window: no window manager runs on Xvfb
    prefix_win32 = False  # a 32-bit prefix run by 32-bit Wine
    prefix_shared = False

    @classmethod
    def prepare_prefix(cls, prefix):
        """Sets a new prefix up for the class's cases."""

    @classmethod
    def setUpClass(cls):
        options = (cls.prefix_version, cls.prefix_unmanaged, cls.prefix_win32)
        if cls.prefix_shared:
            cls.prefix = shared_prefix(*options, prepare=cls.prepare_prefix)
        else:
            cls.prefix = Prefix.create(*options)
            cls.addClassCleanup(cls.prefix.destroy)
            cls.prepare_prefix(cls.prefix)

    def start_saver(self, *args):
        """The saver started with these arguments, killed at the row's end if it still runs."""
        saver = self.prefix.start(*args)
        self.addCleanup(saver.kill)
        return saver

    def start_shown(self, *args, find=None, keyboard=False):
        """The saver started with these arguments (full screen by default; see Prefix.start_shown) and its window's
        fields once shown; a window never shown fails the row."""
        saver, fields = self.prefix.start_shown(lambda: self.start_saver(*(args or ("/s",))), find, keyboard)
        return saver, fields or self.fail_unshown(find, saver)

    def fail_unshown(self, find=None, saver=None):
        """Fails the row on a window that was never shown, saying how the saver ended or what Windows finds at the
        window's centre."""
        if saver and not saver.running():
            self.fail("the window was never shown: " + saver.state())
        found = (find or self.prefix.winfo.find)()
        at = {}
        if "left" in found:
            at = self.prefix.winfo.at((int(found["left"]) + int(found["right"])) // 2,
                                      (int(found["top"]) + int(found["bottom"])) // 2)
        self.fail("the window was never shown: %s; at its centre: %s" % (found or "not found", at))


# Skips and notes of the run ---------------------------------------------------------------------------------------

SKIP_RECORD = os.environ.get("ZEL_SKIP_RECORD")
_recorded = set()


def record_skip(row, reason):
    """Appends "build | row | reason" to the file ZEL_SKIP_RECORD names (tools/test lists them at the end of the
    run and holds them against tests/expected_skips.txt), once per row and reason. Every skipped row comes here; so
    do notes on a check that ran relaxed. Keep reasons free of figures that vary from run to run. A record
    that cannot be written fails the row in CI (CI=true) and is a note on stderr elsewhere."""
    line = "%s | %s | %s" % (ARCH, row, " ".join(str(reason).split()))
    if not SKIP_RECORD or line in _recorded:
        return
    _recorded.add(line)
    try:
        with open(SKIP_RECORD, "a") as record:
            record.write(line + "\n")
    except OSError as error:
        # In CI a skip that the run's list does not show would shrink the run unnoticed: the row fails instead.
        message = "the skip record %s cannot be written (%s): %s" % (SKIP_RECORD, error.strerror, line)
        if winekit.IN_CI:
            raise RuntimeError(message) from None
        print("NOTE: " + message, file=sys.stderr)


def record_note(row, what):
    """A check of the row that ran relaxed or in part: listed with the skips."""
    record_skip(row, "note: " + what)


def record_load(row, what):
    """What the machine's load decides (a Wine start made once more, a time measured): listed with the skips, but
    left out when tools/test holds them against the expected list."""
    record_skip(row, "load: " + what)


_add_skip = unittest.TestResult.addSkip


def _add_recorded_skip(self, test, reason):
    try:
        record_skip(test.id(), reason)
    except RuntimeError:
        self.addError(test, sys.exc_info())
        return
    _add_skip(self, test, reason)


# Every suite imports this module before unittest runs it: skipTest, the skip decorators and SkipTest raised in a
# set-up all end in addSkip.
unittest.TestResult.addSkip = _add_recorded_skip
