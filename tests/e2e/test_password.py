"""The screen-saver password of older Windows: the verifier of PASSWORD.CPL before a full-screen saver closes, the
system's screen-saver-running state, the AutoPlay query and the password change through MPR.DLL; and that other
platforms touch none of it.

The saver runs as a copy in a folder of the prefix with stand-in libraries beside it, since LoadLibraryA looks in
the application's folder first; Wine's built-in mpr is overridden for these runs. The stand-ins append their
calls to calls.log and take their answers from answer.ini, both beside them."""

import os
import shutil
import subprocess
import unittest

import harness
import hostkit
from harness import SaverTestCase
from windowkit import VK_A, WM_CLOSE, WM_KEYDOWN

DESKTOP = r"HKCU\Control Panel\Desktop"
USE_PASSWORD = "ScreenSaveUsePassword"
AUTOPLAY = "QueryCancelAutoPlay"
STANDINS = os.path.join(harness.BUILD, "standins")
# Longer than any row can run (the suite's own time-out): a preview or password parent is ended by its row.
PARENT_LIFETIME = 900


class SaverCopy:
    """A copy of the saver in its own folder on the prefix's drive C, with the chosen stand-in variants beside it
    ("full" with the export, "bare" without it, None for no library at all)."""

    def __init__(self, prefix, name, password_cpl=None, mpr=None):
        self.prefix = prefix
        self.folder = os.path.join(prefix.path, "drive_c", "password-" + name)
        os.makedirs(self.folder, exist_ok=True)
        self.exe = os.path.join(self.folder, "ZelWallPaper.scr")
        shutil.copy(harness.SAVER, self.exe)
        if password_cpl:
            shutil.copy(os.path.join(STANDINS, "password_cpl", password_cpl, "PASSWORD.CPL"), self.folder)
        if mpr:
            shutil.copy(os.path.join(STANDINS, "mpr", mpr, "MPR.DLL"), self.folder)
        self.env = dict(prefix.env)
        self.env["WINEDLLOVERRIDES"] += ";mpr=n"

    def start(self, *args):
        popen = subprocess.Popen([harness.loader(self.exe), self.exe] + [str(a) for a in args], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return harness.Saver(popen)

    def reset(self, **orders):
        """Forgets the recorded calls and gives the stand-ins new orders."""
        for name in ("calls.log", "answer.ini"):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                os.remove(path)
        self.order(**orders)

    def order(self, **orders):
        with open(os.path.join(self.folder, "answer.ini"), "w") as f:
            f.writelines("%s=%s\n" % item for item in orders.items())

    def calls(self):
        """The recorded lines, without their tick counts."""
        path = os.path.join(self.folder, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]

    def ticks(self, prefix):
        """Tick counts of the recorded lines that start with prefix."""
        with open(os.path.join(self.folder, "calls.log")) as f:
            return [int(line[2:].split(" ", 1)[0]) for line in f if line.split(" ", 1)[1].startswith(prefix)]

    def verifications(self):
        return [c for c in self.calls() if c.startswith("VerifyScreenSavePwd hwnd=")]


class PasswordCase(SaverTestCase):
    """Shared steps; every saver started is ended or killed by the test that started it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Without a settings file the saver closes at once.
        cls.prefix.write_settings(screensave="C:\\no-such-picture.bmp")

    def setUp(self):
        self.savers = []

    def tearDown(self):
        self.end_savers()

    def end_savers(self):
        """Kills what a failed step left running, so that the next row starts clean."""
        killed = False
        for saver in self.savers:
            killed = killed or saver.running()
            saver.kill()
        self.savers = []
        if killed:
            self.prefix.helper("passwordprobe", "spioff")

    def set_password(self, kind, data):
        if kind is None:
            self.prefix.reg_delete(DESKTOP, USE_PASSWORD)
        else:
            self.prefix.reg_add(DESKTOP, USE_PASSWORD, data, kind)

    def start_full_screen(self, copy):
        saver, window = self.prefix.start_shown(lambda: self.started(copy, "/s"))
        self.assertIsNotNone(window, "no saver window shown; " + saver.state())
        return saver, window["hwnd"]

    def started(self, copy, *args):
        """The saver copy started with these arguments, ended with the row."""
        saver = copy.start(*args)
        self.savers.append(saver)
        return saver

    def spi_running(self):
        return self.prefix.winfo("spi")["running"] == "1"

    def press_key(self, hwnd):
        self.prefix.winfo.post(hwnd, WM_KEYDOWN, VK_A)

    def send_autoplay(self, hwnd):
        # The helper waits for the answer as long as the saver's thread works (see winfo's send).
        return harness.parse_fields(self.prefix.helper("passwordprobe", "sendregistered", AUTOPLAY, hwnd,
                                                       timeout=600))

    def cursor(self):
        return harness.parse_fields(self.prefix.helper("passwordprobe", "cursorinfo"))["cursor"]

    def open_parent(self):
        """A window to pass as parent, living until the row ends (its clean-up ends it): a parent that closed by
        itself on a clock would end the dialog under a row that runs late."""
        helper, fields = self.prefix.start_parent(200, 150, PARENT_LIFETIME)
        self.addCleanup(helper.stdout.close)
        self.addCleanup(helper.wait, 15 * harness.SLOWDOWN)
        self.addCleanup(helper.kill)
        return fields["hwnd"]

    def assert_still_running(self, saver, hwnd, copy):
        ended = hostkit.ended_early(self.prefix.winfo, saver, hwnd)
        self.assertIsNone(ended, "the saver ended %s; %s" % (ended, copy.calls()))


class OlderWindows(PasswordCase):
    """A prefix reporting Windows 98 (platform id 1)."""

    prefix_version = "win98"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.full = SaverCopy(cls.prefix, "full", password_cpl="full", mpr="full")
        cls.bare = SaverCopy(cls.prefix, "bare", password_cpl="bare", mpr="bare")
        cls.none = SaverCopy(cls.prefix, "none")

    def setUp(self):
        super().setUp()
        self.assertFalse(self.spi_running(), "screen-saver-running state left on")

    def test_password_setting_decides_whether_the_verifier_is_loaded(self):
        rows = [
            ("number 1", "REG_DWORD", "1", True),
            ("number 0", "REG_DWORD", "0", False),
            ('text "1"', "REG_SZ", "1", True),
            ('text "0"', "REG_SZ", "0", True),
            ('text ""', "REG_SZ", "", False),
            ('text "abc" fills the four bytes', "REG_SZ", "abc", True),
            ('text "abcd" is too long', "REG_SZ", "abcd", False),
            ("missing", None, None, False),
            ("five bytes", "REG_BINARY", "0100000000", False),
        ]
        for name, kind, data, in_force in rows:
            with self.subTest(row=name):
                self.end_savers()
                self.set_password(kind, data)
                self.full.reset(answer=1)
                saver, hwnd = self.start_full_screen(self.full)
                if in_force:
                    self.assertEqual(self.full.calls(), ["attach PASSWORD.CPL"])
                    self.assertTrue(self.spi_running())
                else:
                    self.assertEqual(self.full.calls(), [])
                    self.assertFalse(self.spi_running())
                self.press_key(hwnd)
                self.assertEqual(saver.wait(), 0)
                self.assertEqual(len(self.full.verifications()), 1 if in_force else 0, self.full.calls())
                self.assertFalse(self.spi_running())

    def test_refusal_keeps_the_saver_and_quiet_period_then_acceptance_closes(self):
        self.set_password("REG_DWORD", 1)
        # The refusing verifier shows the cursor, as a password dialog would, and leaves two closes behind.
        self.full.reset(answer=0, show_cursor=1, post_close=2)
        saver, hwnd = self.start_full_screen(self.full)
        self.press_key(hwnd)
        self.assertTrue(harness.wait_until(lambda: "VerifyScreenSavePwd answer=0 window=1" in self.full.calls()))
        self.assert_still_running(saver, hwnd, self.full)
        self.assertEqual(self.full.verifications(), ["VerifyScreenSavePwd hwnd=" + hwnd],
                         "the closes right after the refusal must not ask again")
        self.assertEqual(self.cursor(), "0", "cursor not hidden again after the refusal")
        self.assertTrue(self.spi_running())

        # After the quiet period the next input asks again; this time the password is given.
        self.full.order(answer=1)
        self.press_key(hwnd)
        self.assertEqual(saver.wait(), 0)
        self.assertEqual(len(self.full.verifications()), 2)
        first, second = self.full.ticks("VerifyScreenSavePwd hwnd=")
        self.assertGreaterEqual(second - first, 200)
        self.assertEqual(self.full.calls()[-1:], ["detach PASSWORD.CPL free"])
        self.assertFalse(self.spi_running())

    def test_close_during_verification_is_refused(self):
        self.set_password("REG_DWORD", 1)
        # A close sent straight in, and a posted one that the verifier's own message loop dispatches.
        self.full.reset(answer=0, send_close=1, post_close=1, pump_ms=300)
        saver, hwnd = self.start_full_screen(self.full)
        self.press_key(hwnd)
        self.assertTrue(harness.wait_until(lambda: "VerifyScreenSavePwd answer=0 window=1" in self.full.calls()))
        self.assertIn("send_close result=0 window=1", self.full.calls())
        self.assert_still_running(saver, hwnd, self.full)
        self.assertEqual(len(self.full.verifications()), 1, self.full.calls())

        self.full.reset(answer=1)
        self.prefix.winfo.post(hwnd, WM_CLOSE)
        self.assertEqual(saver.wait(), 0)
        self.assertEqual(len(self.full.verifications()), 1)
        self.assertFalse(self.spi_running())

    def test_autoplay_query_closes_and_answers_whether_a_password_is_in_force(self):
        for name, kind, answer in [("password", "REG_DWORD", "1"), ("no password", None, "0")]:
            with self.subTest(row=name):
                self.end_savers()
                self.set_password(kind, 1)
                self.full.reset(answer=1)
                saver, hwnd = self.start_full_screen(self.full)
                self.assertEqual(self.send_autoplay(hwnd)["result"], answer)
                self.assertEqual(saver.wait(), 0)
                self.assertEqual(len(self.full.verifications()), 1 if kind else 0)

    def test_verifier_library_without_its_export_is_freed_and_no_password_applies(self):
        self.set_password("REG_DWORD", 1)
        self.bare.reset(answer=1)
        saver, hwnd = self.start_full_screen(self.bare)
        self.assertEqual(self.bare.calls(), ["attach PASSWORD.CPL", "detach PASSWORD.CPL free"])
        self.assertFalse(self.spi_running())
        self.assertEqual(self.send_autoplay(hwnd)["result"], "0")
        self.assertEqual(saver.wait(), 0)

    def test_preview_loads_no_password(self):
        self.set_password("REG_DWORD", 1)
        self.full.reset(answer=0)
        parent = self.open_parent()
        saver, child = self.prefix.start_shown(lambda: self.started(self.full, "/p", parent),
                                               lambda: self.prefix.winfo.child(parent))
        self.assertTrue(child, "no preview window shown; " + saver.state())
        self.assertFalse(self.spi_running())
        self.prefix.winfo.post(child["hwnd"], WM_CLOSE)
        self.assertEqual(saver.wait(), 0)
        self.assertEqual(self.full.calls(), [])

    def test_change_password_calls_mpr_with_the_parent(self):
        parent = self.open_parent()
        change = "PwdChangePasswordA provider=SCRSAVE parent=%s flags=0 reserved=0" % parent
        rows = [
            ("with the export", self.full, ["attach MPR.DLL", change, "detach MPR.DLL free"]),
            ("without the export", self.bare, ["attach MPR.DLL", "detach MPR.DLL free"]),
            ("no library", self.none, []),
        ]
        for name, copy, expected in rows:
            with self.subTest(row=name):
                copy.reset(answer=5)
                self.assertEqual(copy.start("/a", parent).wait(), 0)
                self.assertEqual(copy.calls(), expected)


class OtherPlatforms(PasswordCase):
    """The default prefix (6.1) with a password set and the stand-ins in place: nothing of it is used."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.full = SaverCopy(cls.prefix, "full", password_cpl="full", mpr="full")
        cls.prefix.reg_add(DESKTOP, USE_PASSWORD, 1, "REG_DWORD")

    def test_full_screen_ignores_password_and_autoplay(self):
        self.full.reset(answer=0)
        saver, hwnd = self.start_full_screen(self.full)
        self.assertFalse(self.spi_running())
        probe = harness.parse_fields(self.prefix.helper("passwordprobe", "atom", AUTOPLAY))
        self.assertEqual(probe["atom"], "0", "the AutoPlay message was registered")
        self.assertEqual(self.send_autoplay(hwnd)["result"], "0")
        self.assert_still_running(saver, hwnd, self.full)
        self.press_key(hwnd)
        self.assertEqual(saver.wait(), 0)
        self.assertEqual(self.full.calls(), [])
        self.assertFalse(self.spi_running())

    def test_change_password_ends_with_minus_one_and_loads_nothing(self):
        self.full.reset(answer=0)
        parent = self.open_parent()
        self.assertEqual(self.full.start("/a", parent).wait(), -1)
        self.assertEqual(self.full.calls(), [])


if __name__ == "__main__":
    unittest.main()
