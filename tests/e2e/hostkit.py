"""What the host suites share: a prefix in which the saver stays open, starting it with exact command lines, and
waiting for its windows and its end."""

import subprocess
import time

import harness
import windowkit
from windowkit import WM_NULL

CONFIGURE_TITLE = "ZelWallPaper Screen Saver"
SAVER_NAME = "ZelWallPaper.scr"
# How long a check for "still running" keeps watching after the saver has handled what came before it: longer
# than any close takes here and than a close that waits for a timer of a few seconds.
STAY = 3 * harness.SLOWDOWN


def hex_bytes(data):
    return (data.encode("latin-1") if isinstance(data, str) else data).hex()


def ended_early(winfo, saver, hwnd):
    """Why the saver cannot be called "still running" after what was sent or posted to it before this call, or None.
    Its closes are a WM_CLOSE it posts itself, which comes after the messages sent to it: so the watch starts once a
    first send is answered (the input before it has been taken), and then sends one message at a time for STAY
    seconds, each answered only when the saver's thread runs again, and looks once more after that. A close decided
    at the input, or on a timer it set then, ends the window during the watch, however long the machine makes each
    answer take."""
    if winfo.send(hwnd, WM_NULL) is None:
        return "before it had handled the input"
    answers = 0
    deadline = time.monotonic() + STAY
    while True:
        past = time.monotonic() >= deadline
        if winfo.send(hwnd, WM_NULL) is None or not saver.running():
            return "%.1f s after it had handled the input (%d answers later)" % (
                STAY - (deadline - time.monotonic()), answers)
        answers += 1
        if past:
            return None
        time.sleep(0.1)


def finish(process):
    """Ends a helper process if it still runs and closes its output."""
    if process.poll() is None:
        process.kill()
    process.wait()
    if process.stdout:
        process.stdout.close()


class HostCase(harness.SaverTestCase):
    """The suite's one prefix, with the settings file in place: without it the saver closes itself at once.
    Unmanaged: with a managed window every close of the saver would take Wine's wait for a window manager (and
    a check waiting less would see a close as "not closed"); the messages the saver gets are the same."""

    prefix_shared = True
    prefix_unmanaged = True

    @classmethod
    def prepare_prefix(cls, prefix):
        prefix.write_settings()

    def setUp(self):
        # A saver window left by an earlier case would turn the next full-screen start into a "second start".
        harness.wait_until(lambda: not self.saver_window(), timeout=10)

    # Windows --------------------------------------------------------------------------------------------------

    @property
    def winfo(self):
        return self.prefix.winfo

    def saver_window(self):
        return self.winfo.find().get("hwnd")

    def wait_shown(self, find=None, keyboard=False):
        """The window's fields once it is shown (see windowkit.Winfo.wait_shown); the saver's by default."""
        return self.winfo.wait_shown(find, keyboard=keyboard) or self.fail_unshown(find)

    def wait_visible(self, find, timeout=windowkit.START_TIME):
        """The window's fields once it is visible: for a window that is never shown, as the caller says."""
        fields = self.winfo.wait_visible(find, timeout)
        self.assertTrue(fields, "the window never became visible")
        return fields

    def configure_dialog(self, keyboard=False):
        """The dialog's fields once it is shown and, with keyboard, once keys reach it."""
        def find():
            fields = self.winfo.dialog(CONFIGURE_TITLE)
            # With no window manager, Wine itself gives an activated window the X focus, and an emulated dialog
            # can be activated before its X window is mapped: that focus is then lost, and stays on the owner.
            # Once the dialog is active, do what a window manager does on mapping.
            if keyboard and fields.get("shown") == "1" and not windowkit.has_keyboard(fields) and \
                    self.winfo.foreground() == fields["hwnd"]:
                subprocess.run(["xdotool", "windowfocus", fields["xwindow"]], stderr=subprocess.DEVNULL)
            return fields
        return self.wait_shown(find, keyboard)

    def post(self, hwnd, message, wparam=0, lparam=0):
        self.winfo.post(hwnd, message, wparam, lparam)

    def send(self, hwnd, message, wparam=0, lparam=0):
        """The answer of the window, or None when the send failed (the window is gone)."""
        return self.winfo.send(hwnd, message, wparam, lparam)

    # Runs -------------------------------------------------------------------------------------------------------

    def start(self, *args):
        return self.start_saver(*args)

    def start_full_screen(self, keyboard=False):
        """A running full-screen saver and its window's fields once it is shown (with keyboard, once X input
        reaches it too)."""
        return self.start_shown(keyboard=keyboard)

    def start_helper(self, name, *args):
        process = self.prefix.start_helper(name, *args)
        self.addCleanup(finish, process)
        return process

    def start_parent(self, width=320, height=240, seconds=120):
        """A window of another process to act as preview parent or dialog owner: its process and fields."""
        process, fields = self.prefix.start_parent(width, height, seconds)
        self.addCleanup(finish, process)
        return process, fields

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

    def assertRunning(self, saver, hwnd, what=""):
        """The saver took what came before the call without closing, and stays (see ended_early)."""
        ended = ended_early(self.winfo, saver, hwnd)
        self.assertIsNone(ended, "the saver ended %s %s" % (what, ended))

    def assertEnds(self, saver, code=0, timeout=10):
        self.assertEqual(code, saver.wait(timeout))
