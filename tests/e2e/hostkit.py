"""What the host suites share: a prefix in which the saver stays open, starting it with exact command lines, and
waiting for its windows and its end."""

import atexit
import subprocess
import time

import harness

WM_CLOSE = 0x0010
WM_COMMAND = 0x0111
WM_NULL = 0x0000
IDOK, IDCANCEL = 1, 2
CONFIGURE_TITLE = "ZelWallPaper Screen Saver"
SAVER_NAME = "ZelWallPaper.scr"
# Longer than any close takes here (about 0.2 s natively); the time a check for "still running" waits before it
# looks.
SETTLE = 0.8 * harness.SLOWDOWN


def hex_bytes(data):
    return (data.encode("latin-1") if isinstance(data, str) else data).hex()


def finish(process):
    """Ends a helper process if it still runs and closes its output."""
    if process.poll() is None:
        process.kill()
    process.wait()
    if process.stdout:
        process.stdout.close()


class HostCase(harness.SaverTestCase):
    """The suite's one prefix (made once per process, since each takes seconds), with the settings file in place:
    without it the saver closes itself at once."""

    shared = None

    @classmethod
    def setUpClass(cls):
        if HostCase.shared is None:
            HostCase.shared = harness.Prefix.create()
            atexit.register(HostCase.shared.destroy)
            HostCase.shared.write_settings()
            # Xvfb runs no window manager, and Wine then waits 2 s for one whenever it hides a managed window, so
            # every close of the saver would take 2 s (and a check waiting less would see a close as "not closed").
            # Unmanaged windows close at once; the messages the saver gets are the same. (Wine 8 only: see
            # Prefix.unmanage_windows.)
            HostCase.shared.unmanage_windows()
        cls.prefix = HostCase.shared

    @classmethod
    def tearDownClass(cls):
        pass

    def setUp(self):
        # A saver window left by an earlier case would turn the next full-screen start into a "second start".
        harness.wait_until(lambda: not self.saver_window(), timeout=10)

    # Windows --------------------------------------------------------------------------------------------------

    def winfo(self, *args, check=True):
        return harness.parse_fields(self.prefix.helper("winfo", *args, check=check))

    def saver_window(self):
        return self.winfo("find", "WindowsScreenSaverClass", "Screen Saver").get("hwnd")

    def wait_window(self, find, timeout=15):
        fields = harness.wait_until(lambda: find() or None, timeout=timeout, interval=0.05)
        self.assertTrue(fields, "the window never appeared")
        return fields

    def full_screen_window(self):
        """The window's fields once it is shown."""
        fields = self.prefix.find_window(timeout=15)
        self.assertTrue(fields, "the window never appeared")
        return fields

    def configure_dialog(self, keyboard=False):
        """The dialog's fields once it is shown and, with keyboard, once keys reach it. It is found from before its
        WM_INITDIALOG has filled in its controls: it is shown only after that."""
        def ready():
            fields = self.winfo("dialog", CONFIGURE_TITLE)
            if fields.get("visible") != "1":
                return None
            if not keyboard or harness.has_keyboard(fields):
                return fields
            # With no window manager, Wine itself gives an activated window the X focus, and an emulated dialog
            # can be activated before its X window is mapped: that focus is then lost, and stays on the owner.
            # Once the dialog is active, do what a window manager does on mapping.
            if self.winfo("foreground").get("hwnd") == fields["hwnd"]:
                subprocess.run(["xdotool", "windowfocus", fields["xwindow"]], stderr=subprocess.DEVNULL)
            return None
        return self.wait_window(ready)

    def post(self, hwnd, message, wparam=0, lparam=0):
        self.prefix.helper("winfo", "post", hwnd, hex(message), hex(wparam), lparam)

    def send(self, hwnd, message, wparam=0, lparam=0):
        """The answer of the window, or None when the send failed (the window is gone)."""
        out = self.winfo("send", hwnd, hex(message), hex(wparam), lparam, check=False)
        return int(out["result"]) if "result" in out else None

    # Runs -------------------------------------------------------------------------------------------------------

    def start(self, *args):
        saver = self.prefix.start(*args)
        self.addCleanup(saver.kill)
        return saver

    def start_full_screen(self):
        """A running full-screen saver and its window's fields."""
        saver = self.start("/s")
        return saver, self.full_screen_window()

    def start_helper(self, name, *args):
        process = self.prefix.start_helper(name, *args)
        self.addCleanup(finish, process)
        return process

    def start_parent(self, width=320, height=240):
        """A window of another process to act as preview parent or dialog owner; returns its handle."""
        process = self.start_helper("winfo", "parent", width, height, 120)
        return harness.parse_fields(process.stdout.readline().decode())["hwnd"]

    def launch(self, command_line, saver=None):
        """Starts the saver with exactly these command-line bytes (program name included) through the launch
        helper, which prints the exit code; finish with launched_exit()."""
        return self.start_helper("launch", "run", harness.z_path(saver or self.prefix.saver), hex_bytes(command_line),
                                 20000 * harness.SLOWDOWN)

    def launched_exit(self, process, timeout=25):
        out, _ = process.communicate(timeout=timeout * harness.SLOWDOWN)
        fields = harness.parse_fields(out.decode("latin-1"))
        self.assertIn("exit", fields, out)
        self.assertNotEqual("timeout", fields["exit"], "the saver did not end")
        return int(fields["exit"])

    def assertRunning(self, saver, what=""):
        time.sleep(SETTLE)
        self.assertTrue(saver.running(), "the saver ended " + what)

    def assertEnds(self, saver, code=0, timeout=10):
        self.assertEqual(code, saver.wait(timeout))
