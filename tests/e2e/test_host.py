"""The saver as the system starts it: every row of the switch table with its exit code, odd and hostile command
lines, the full-screen window and a second start, the configure dialog, and the exception guard.

Command lines go through the launch helper, which hands CreateProcessA the exact bytes: Wine's own argument
quoting would turn a tail such as "-/ s" into a quoted one, and could not pass an unclosed quote at all."""

import os
import shutil
import unittest

import harness
from hostkit import CONFIGURE_TITLE, HostCase, SAVER_NAME
from windowkit import IDCANCEL, IDOK, WM_CLOSE, WM_COMMAND

FULL, CONFIGURE = "full screen", "configure"
WIN32_BUILD = harness.BUILDS["i686"]


class Launching(HostCase):
    def run_line(self, command_line, expected, saver=None):
        """Starts the saver with these exact bytes, checks what it does, ends it, and returns its exit code."""
        process = self.launch(command_line, saver)
        if expected == FULL:
            self.post(self.wait_shown()["hwnd"], WM_CLOSE)
        elif expected == CONFIGURE:
            self.post(self.configure_dialog()["hwnd"], WM_COMMAND, IDCANCEL)
        return self.launched_exit(process)

    def check_rows(self, rows, name=SAVER_NAME.encode()):
        for tail, expected in rows:
            with self.subTest(tail=tail[:40], length=len(tail)):
                self.setUp()
                code = self.run_line(name + b" " + tail, expected)
                self.assertEqual({FULL: 0, CONFIGURE: IDCANCEL}.get(expected, expected), code)


class SwitchTable(Launching):
    def test_full_screen_switches(self):
        self.check_rows([(tail, FULL) for tail in (b"/S", b"-s", b"s", b"-/ s", b"/Screen", b"/screensaver /p 12")])

    def test_switches_that_end_with_minus_one(self):
        parent = self.start_parent()[1]["hwnd"].encode()
        self.check_rows([
            (b"/x", -1),
            (b"/1", -1),
            (b"/p", -1),
            (b"/p 0", -1),
            (b"/p:" + parent, -1),  # ':' stops the digits, though the window exists
            (b"/p -" + parent, -1),
            (b"/p\t" + parent, -1),
            (b"/\ts", -1),  # only ' ', '-' and '/' are separators
            (b"/p 4294967295", -1),  # no such window
            (b"/a " + parent, -1),  # change password: older Windows only
        ])

    def test_preview_switches(self):
        parent = self.start_parent()[1]["hwnd"]
        for tail in ("/p %s", "/p%s", "/P    %s", "/l %s", "-L%s", "/p %s trailing"):
            with self.subTest(tail=tail):
                self.setUp()
                process = self.launch(("%s " + tail) % (SAVER_NAME, parent))
                child = self.wait_shown(lambda: self.winfo.child(parent))
                self.assertEqual("Preview", child["title"])
                self.post(child["hwnd"], WM_CLOSE)
                self.assertEqual(0, self.launched_exit(process))
                harness.wait_until(lambda: not self.winfo.child(parent), timeout=5)

    def test_configure_switches_and_the_dialog_parent(self):
        owner = self.start_parent()[1]["hwnd"]
        foreground = self.winfo.foreground()
        self.assertEqual(owner, foreground)
        rows = [
            ("", "0", IDOK),
            ("/", "0", IDCANCEL),
            (" - ", "0", "Escape"),
            ("/c:%s" % owner, owner, "Return"),
            ("/C:%s" % owner, owner, IDCANCEL),
            ("/c", foreground, IDOK),
            ("/c %s" % owner, foreground, IDCANCEL),  # no ':', so the foreground window
            ("/c:0", foreground, IDOK),
            ("/c:4294967295", foreground, IDCANCEL),  # not a window
        ]
        for tail, parent, close in rows:
            with self.subTest(tail=tail):
                self.setUp()
                self.assertEqual(foreground, self.winfo.foreground())
                process = self.launch("%s %s" % (SAVER_NAME, tail))
                dialog = self.configure_dialog(keyboard=not isinstance(close, int))
                self.assertEqual(parent, dialog["parent"])
                if isinstance(close, int):
                    self.post(dialog["hwnd"], WM_COMMAND, close)
                else:
                    harness.xdotool("key", close)
                expected = close if isinstance(close, int) else {"Escape": IDCANCEL, "Return": IDOK}[close]
                self.assertEqual(expected, self.launched_exit(process))
                # The owner takes the foreground back once the dialog has gone.
                harness.wait_until(lambda: self.winfo.foreground() == foreground, timeout=5)


class ConfigureDialog(Launching):
    def dialog_text(self):
        process = self.launch(SAVER_NAME + " /c")
        hwnd = self.configure_dialog()["hwnd"]
        dialog = self.winfo.text("dialog", CONFIGURE_TITLE)
        self.post(hwnd, WM_COMMAND, IDOK)
        self.assertEqual(IDOK, self.launched_exit(process))
        return dialog

    def test_dialog_says_where_pictures_are_chosen_and_has_ok(self):
        dialog = self.dialog_text()
        self.assertIn("title=" + CONFIGURE_TITLE, dialog)
        self.assertIn("control=1 Button OK", dialog)
        self.assertIn("chosen in the ZelWallPaper application", dialog)
        self.assertIn("control=2004 Static No picture source is set.", dialog)

    def test_dialog_shows_the_picture_source(self):
        self.addCleanup(self.prefix.write_settings)
        self.prefix.write_settings(r"C:\pictures\holiday")
        self.assertIn(r"control=2004 Static C:\pictures\holiday", self.dialog_text())


class OddCommandLines(Launching):
    def test_odd_tails_end_with_a_defined_result(self):
        self.check_rows([
            (b"", CONFIGURE),
            (b"--//  -/", CONFIGURE),
            (b"/" * 5000, CONFIGURE),
            (b"/c:99999999999999999999", CONFIGURE),
            (b"/?", -1),
            (b"/h", -1),
            (b"/x" + b"y" * 5000, -1),
            (b"/\xe9", -1),
            (b"\xff\xfe", -1),
            (b"/\x80s", -1),
            (b"/p \xb2\xb3", -1),
            (b"/p 99999999999999999999", -1),
            (b"/p " + b"9" * 5000, -1),
            (b"/s" + b"x" * 5000, FULL),
            (b"\t/s", FULL),  # blanks and control characters after the program name are skipped
            (b"\x01\x1f /s", FULL),
        ])

    def test_program_names(self):
        rows = [
            (b'"C:\\Program Files\\Zel Saver\\ZelWallPaper.scr" /s', FULL),  # skipped whole, spaces and all
            (b'"C:\\Program Files\\Zel Saver\\ZelWallPaper.scr"/x', -1),
            (b'"C:\\no closing quote\\ZelWallPaper.scr /x', CONFIGURE),  # the quote eats the tail
            (b"ZelWallPaper.scr\t\t/x", -1),
            (b"ZelWallPaper.scr", CONFIGURE),
        ]
        for line, expected in rows:
            with self.subTest(line=line):
                self.setUp()
                code = self.run_line(line, expected)
                self.assertEqual({FULL: 0, CONFIGURE: IDCANCEL}.get(expected, expected), code)


class FullScreen(HostCase):
    def test_window_covers_the_virtual_screen_and_keeps_its_title(self):
        saver, window = self.start_full_screen()
        metrics = self.winfo("metrics")
        left, top = int(metrics["vx"]), int(metrics["vy"])
        self.assertEqual((left, top, left + int(metrics["vwidth"]), top + int(metrics["vheight"])),
                         tuple(int(window[k]) for k in ("left", "top", "right", "bottom")))
        self.assertEqual("0x96000000", window["style"])  # WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
        self.assertEqual("1", window["topmost"])
        self.assertEqual("0", window["parent"])
        cls = harness.parse_fields(self.prefix.helper("hostprobe", "class", window["hwnd"]))
        self.assertEqual("0x2b", cls["classstyle"])  # CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC
        self.assertEqual(("0", "0"), (cls["classcursor"], cls["classicon"]))
        self.assertEqual(window["hwnd"], self.winfo.foreground())

        renamed = self.winfo("settext", window["hwnd"], "Something else")
        self.assertEqual(("0", "Screen Saver"), (renamed["result"], renamed["title"]))

        self.post(window["hwnd"], WM_CLOSE)
        self.assertEnds(saver, 0)

    def test_second_start_brings_the_first_to_the_front_and_ends_with_zero(self):
        # The preview parent comes first: a window appearing later would take the foreground, which closes the saver.
        parent = self.start_parent()[1]["hwnd"]
        saver, window = self.start_full_screen()
        self.assertEqual(0, self.start("/s").wait(10))
        self.assertTrue(saver.running())
        self.assertEqual(window["hwnd"], self.saver_window())
        self.assertEqual(window["hwnd"], self.winfo.foreground())
        # A preview is never stopped by that test.
        preview = self.start("/p", parent)
        # Under the full-screen window, which covers the whole screen, the preview is never shown.
        child = self.wait_visible(lambda: self.winfo.child(parent))
        self.assertEqual("Preview", child["title"])
        self.post(child["hwnd"], WM_CLOSE)
        self.assertEnds(preview, 0)
        self.assertRunning(saver, window["hwnd"], "when a preview it did not own closed")
        self.post(window["hwnd"], WM_CLOSE)
        self.assertEnds(saver, 0)


class ExceptionGuard(Launching):
    """A ZelCrashCatch.dll whose CCInit faults, beside a copy of the saver in a scratch folder of the prefix (the
    real library lies beside the built saver). The prefix names no crash debugger, so the system's unhandled-
    exception filter lets the saver's own handler run."""

    def guarded_copy(self, build, arch):
        folder = os.path.join(self.prefix.path, "drive_c", "guard-" + arch)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(build, SAVER_NAME), folder)
        shutil.copy(os.path.join(build, "standins", "crashinit", "ZelCrashCatch.dll"), folder)
        return os.path.join(folder, SAVER_NAME)

    def check_guard(self, build, arch):
        saver = self.guarded_copy(build, arch)
        self.assertEqual(-1, self.run_line(SAVER_NAME.encode() + b" /s", -1, saver=saver))
        self.assertFalse(self.saver_window())

    def test_fault_in_the_crash_library_ends_the_run_with_minus_one(self):
        self.check_guard(harness.BUILD, harness.ARCH)

    @unittest.skipIf(harness.ARCH == "i686", "the test above runs the i686 build")
    @unittest.skipUnless(os.path.exists(os.path.join(WIN32_BUILD, SAVER_NAME)), "no i686 build")
    @unittest.skipUnless(harness.RUNS_32BIT, harness.NO_32BIT_REASON)
    def test_shipped_i686_build_too(self):
        self.check_guard(WIN32_BUILD, "i686")


if __name__ == "__main__":
    unittest.main()
