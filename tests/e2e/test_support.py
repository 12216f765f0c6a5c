"""The support library seen from outside: the screen-saver switch-off in the registry, the log file and its filter,
bad settings files, and the lock chosen for the Windows version the prefix reports."""

import os
import re
import select
import shutil
import subprocess
import time
import unittest

import harness
import hostkit
import windowkit
from harness import SaverTestCase
from windowkit import WM_CLOSE, make_picture

DESKTOP = r"Control Panel\Desktop"
SHELL_FOLDERS = r"Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
REG_SZ, REG_EXPAND_SZ, REG_DWORD = 1, 2, 4
LOG_LIMIT = 5242880
PICTURE_SHOW_BUILT = os.path.exists(os.path.join(harness.REPO, "show", "PictureScreenSave.cpp"))
SPI_SETSCREENSAVEACTIVE = 17
SPIF_SENDCHANGE = 2


def registry_values(prefix, key):
    """{name: (type, bytes)} of every value under HKEY_CURRENT_USER\\key."""
    values = {}
    for line in prefix.helper("supportprobe", "values", key).splitlines():
        name, _, rest = line.rstrip("\r").rpartition("=")
        kind, _, data = rest.partition(":")
        values[name] = (int(kind), bytes.fromhex(data))
    return values


def announcement(watch, setting, timeout):
    """The fields of the first WM_SETTINGCHANGE for `setting` that the settingwatch helper reports within the time
    (the broadcast may still be on its way to it after the sender has ended), or None."""
    deadline = time.monotonic() + timeout
    while select.select([watch.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
        line = watch.stdout.readline().decode("latin-1")
        if not line:
            return None
        fields = dict(field.split("=", 1) for field in line.split())
        if fields.get("setting") == str(setting):
            return fields
    return None


def screen_saver_active(prefix):
    return prefix.winfo("spi")["active"] == "1"


class SupportCase(SaverTestCase):
    """Cases that share one default prefix; each starts without settings file and without log folder."""

    prefix_shared = True

    @classmethod
    def prepare_prefix(cls, prefix):
        # The first window program of a prefix pays Wine's one-time display set-up; timed runs come later.
        prefix.run("/s", timeout=60)

    def setUp(self):
        self.prefix.remove_settings()
        shutil.rmtree(self.prefix.log_folder(), ignore_errors=True)

    def set_log(self, content=None, ini=None):
        folder = self.prefix.log_folder()
        os.makedirs(folder, exist_ok=True)
        if content is not None:
            with open(os.path.join(folder, "screensaver.log"), "wb") as f:
                f.write(content)
        if ini is not None:
            with open(os.path.join(folder, "log.ini"), "wb") as f:
                f.write(ini)

    def log_path(self):
        return os.path.join(self.prefix.log_folder(), "screensaver.log")

    def read_log(self):
        with open(self.log_path(), "rb") as f:
            return f.read()

    def run_to_end(self):
        """Runs the full-screen saver with the settings file missing; returns (exit code, seconds taken)."""
        started = time.monotonic()
        code = self.prefix.run("/s", timeout=20)
        return code, time.monotonic() - started

    def run_to_end_from_its_window(self):
        """Runs a copy of the full-screen saver with the settings file missing, with callorder.dll as its
        crash-report library; returns (exit code, seconds from the saver's own record of its window's creation to
        its end). Wine's start of the process, which a loaded machine stretches, is not counted."""
        folder = self.prefix.picture_folder("callorder")
        record = os.path.join(folder, "callorder.txt")
        if os.path.exists(record):
            os.remove(record)
        saver = self.prefix.use_saver_copy(folder, os.path.join(harness.HELPERS, "callorder.dll"))
        try:
            run = self.prefix.start("/s")

            def window_made():
                if os.path.exists(record):
                    with open(record) as f:
                        return f.read().startswith("patched\n")
                return not run.running()

            # A ceiling for a start that never comes; the verdict is the time after the record.
            harness.wait_until(window_made, windowkit.START_TIME, interval=0.05)
            seen = time.monotonic()
            code = run.wait(60)
            seconds = time.monotonic() - seen
        finally:
            self.prefix.saver = saver
        with open(record) as f:
            self.assertEqual(f.read().splitlines()[:1], ["patched"], "the recorder did not run")
        return code, seconds

    def run_and_close(self):
        """Starts the full-screen saver, checks that it keeps running with its window, then closes it."""
        saver, window = self.start_shown()
        ended = hostkit.ended_early(self.prefix.winfo, saver, window["hwnd"])
        self.assertIsNone(ended, "the saver ended on its own, %s" % ended)
        self.prefix.winfo.post(window["hwnd"], WM_CLOSE)
        self.assertEqual(saver.wait(15), 0)


class SettingsMissing(SupportCase):
    def test_switches_the_system_screen_saver_off_and_ends(self):
        self.prefix.reg_add("HKCU\\" + DESKTOP, "SCRNSAVE.EXE", r"C:\windows\system32\other.scr")
        self.prefix.reg_add("HKCU\\" + DESKTOP, "ScreenSaveActive", "1")
        self.prefix.reg_add("HKCU\\" + DESKTOP, "ZelSupportSentinel", "keep")
        self.prefix.wine("reg", "add", "HKCU\\" + DESKTOP, "/v", "ScreenSaveTimeOut", "/d", "600", "/f")
        before = registry_values(self.prefix, DESKTOP)

        code, seconds = self.run_to_end_from_its_window()

        self.assertEqual(code, 0)
        self.assertLess(seconds, 5 * harness.SLOWDOWN, "the saver ended %.1f s after its window was made" % seconds)
        after = registry_values(self.prefix, DESKTOP)
        self.assertEqual(after["SCRNSAVE.EXE"], (REG_SZ, b" \x00"))
        # Written as the number 0; the system-parameter call after it stores the text "0" itself.
        self.assertIn(after["ScreenSaveActive"], [(REG_DWORD, b"\x00\x00\x00\x00"), (REG_SZ, b"0\x00")])
        self.assertFalse(screen_saver_active(self.prefix))
        for name in set(before) | set(after):
            if name not in ("SCRNSAVE.EXE", "ScreenSaveActive"):
                self.assertEqual(after.get(name), before.get(name), name)

    def test_announces_the_switch_off_with_the_new_settings_already_stored(self):
        self.prefix.reg_add("HKCU\\" + DESKTOP, "SCRNSAVE.EXE", r"C:\windows\system32\other.scr")
        self.prefix.reg_add("HKCU\\" + DESKTOP, "ScreenSaveActive", "1")
        # A top-level window of another program, as every running program has: it reads the settings the moment
        # the announcement reaches it.
        watch = self.prefix.start_helper("supportprobe", "settingwatch", 120 * harness.SLOWDOWN)
        try:
            self.assertIn(b"hwnd=", watch.stdout.readline())
            self.assertEqual(self.run_to_end()[0], 0)
            fields = announcement(watch, SPI_SETSCREENSAVEACTIVE, 10 * harness.SLOWDOWN)
        finally:
            watch.kill()
            watch.wait()
            watch.stdout.close()
        self.assertIsNotNone(fields, "no WM_SETTINGCHANGE for SPI_SETSCREENSAVEACTIVE reached a top-level window")
        self.assertEqual(fields["SCRNSAVE.EXE"], "%d:%s" % (REG_SZ, b" \x00".hex()), fields)
        self.assertIn(fields["ScreenSaveActive"], ["%d:00000000" % REG_DWORD, "%d:%s" % (REG_SZ, b"0\x00".hex())],
                      fields)

    def test_stores_the_switch_off_before_announcing_it(self):
        # The saver's own calls, in the order it makes them, recorded inside it by callorder.dll as its crash-report
        # library: what reaches other programs cannot show an announcement that came first, however late it arrives.
        folder = self.prefix.picture_folder("callorder")
        saver = self.prefix.use_saver_copy(folder, os.path.join(harness.HELPERS, "callorder.dll"))
        try:
            self.assertEqual(self.run_to_end()[0], 0)
        finally:
            self.prefix.saver = saver
        with open(os.path.join(folder, "callorder.txt")) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[:1], ["patched"], "the recorder did not run")
        announced = [i for i, call in enumerate(calls) if call.startswith("SystemParametersInfoA action=%d " %
                                                                           SPI_SETSCREENSAVEACTIVE)]
        self.assertEqual(len(announced), 1, calls)
        self.assertTrue(int(calls[announced[0]].split("flags=")[1]) & SPIF_SENDCHANGE, calls)
        written = [call.split("name=")[1] for call in calls[:announced[0]] if call.startswith("RegSetValueExA ")]
        self.assertEqual(sorted(written), ["SCRNSAVE.EXE", "ScreenSaveActive"], calls)

    def test_unknown_application_data_folder_closes_without_touching_the_settings(self):
        other = r"C:\windows\system32\other.scr"
        self.prefix.reg_add("HKCU\\" + DESKTOP, "SCRNSAVE.EXE", other)
        self.prefix.reg_add("HKCU\\" + SHELL_FOLDERS, "AppData", r"C:\no-such-folder", "REG_EXPAND_SZ")
        try:
            self.assertEqual(harness.parse_fields(self.prefix.helper("supportprobe", "appdata"))["ok"], "0",
                             "the shell still gives the folder; the case cannot be made")
            code, _ = self.run_to_end()
        finally:
            self.prefix.reg_add("HKCU\\" + SHELL_FOLDERS, "AppData", r"%USERPROFILE%\AppData\Roaming",
                                "REG_EXPAND_SZ")
        self.assertEqual(code, 0)
        self.assertEqual(registry_values(self.prefix, DESKTOP)["SCRNSAVE.EXE"], (REG_SZ, other.encode() + b"\x00"))


class LogFile(SupportCase):
    def test_without_filter_file_the_log_is_created_and_stays_empty(self):
        self.set_log()
        self.assertEqual(self.run_to_end()[0], 0)
        self.assertEqual(self.read_log(), b"")
        if PICTURE_SHOW_BUILT:
            # A run with a picture makes INFO records, which the default filter drops.
            picture = os.path.join(self.prefix.picture_folder(), "a.bmp")
            make_picture(picture, [((255, 0, 0), (0, 255, 0))] * 2, cell=(1, 1))
            self.prefix.write_settings(self.prefix.win_path(picture))
            self.run_and_close()
            self.assertEqual(self.read_log(), b"")

    @unittest.skipUnless(PICTURE_SHOW_BUILT, "the picture show, which writes the INFO records, is not built yet")
    def test_filter_8_writes_the_info_records_in_their_layout(self):
        self.set_log(ini=b"[filter]\r\nscreensaver.log=8\r\n")
        picture = os.path.join(self.prefix.picture_folder(), "a.bmp")
        make_picture(picture, [((255, 0, 0), (0, 255, 0))] * 2, cell=(1, 1))
        self.prefix.write_settings(self.prefix.win_path(picture))
        year = time.localtime().tm_year
        self.run_and_close()
        lines = self.read_log().split(b"\r\n")
        self.assertEqual(lines[-1], b"", "the log does not end in CR LF")
        record = re.compile(rb"^\[INFO\|(\d+)-([1-9]\d?)-([1-9]\d?) (\d+):(\d+):(\d+)\(PictureScreenSave:(\d+)\)\] (.*)$")
        found = [record.match(line) for line in lines[:-1]]
        self.assertTrue(found and all(found), lines)
        for match in found:
            self.assertIn(int(match.group(1)), (year, year + 1))
            self.assertLess(int(match.group(4)), 24)
        self.assertIn((b"170", b"strImage = path = " + self.prefix.win_path(picture).encode()),
                      [(m.group(7), m.group(8)) for m in found])

    def test_oversized_log_is_replaced_one_of_the_limit_stays(self):
        for size, expected in ((LOG_LIMIT + 1, 0), (LOG_LIMIT, LOG_LIMIT)):
            with self.subTest(size=size):
                self.set_log(content=b"o" * size)
                self.assertEqual(self.run_to_end()[0], 0)
                self.assertEqual(os.path.getsize(self.log_path()), expected)

    def test_without_log_folder_or_with_a_log_it_cannot_write_the_saver_runs(self):
        self.prefix.write_settings(r"C:\no-such-picture.jpg")
        with self.subTest("no log folder"):
            self.run_and_close()
            self.assertFalse(os.path.exists(self.prefix.log_folder()), "the log folder was created")
        with self.subTest("read-only log"):
            self.set_log(content=b"old\r\n", ini=b"[filter]\r\nscreensaver.log=15\r\n")
            os.chmod(self.log_path(), 0o444)
            try:
                self.run_and_close()
            finally:
                os.chmod(self.log_path(), 0o644)
            if os.geteuid() == 0:
                harness.record_note(self.id(), "root writes a read-only log all the same: the log held open by "
                                    "another program below stands in for it")
            else:
                self.assertEqual(self.read_log(), b"old\r\n")
        with self.subTest("log held open by another program"):
            # It shares the log for reading only, which stops root too: Wine keeps share modes between programs.
            self.set_log(content=b"old\r\n", ini=b"[filter]\r\nscreensaver.log=15\r\n")
            holder = self.prefix.start_helper("supportprobe", "hold", self.prefix.win_path(self.log_path()), 600)
            try:
                self.assertEqual(holder.stdout.readline().strip(), b"held=1")
                self.run_and_close()
            finally:
                holder.kill()
                holder.wait()
                holder.stdout.close()
            self.assertEqual(self.read_log(), b"old\r\n")

    def test_bad_filter_values_leave_the_saver_working(self):
        for value in (b"", b"-5", b"99999999999999999999", b"abc", b"\xff\xfe\x00"):
            with self.subTest(value=value):
                self.set_log(content=b"", ini=b"[filter]\r\nscreensaver.log=" + value + b"\r\n")
                self.assertEqual(self.run_to_end()[0], 0)
                self.assertEqual(self.read_log(), b"")


class BadSettingsFile(SupportCase):
    def test_odd_settings_files_never_crash_the_saver(self):
        long_value = "C:\\" + "v" * 297
        cases = {
            "value of 300 bytes": lambda: self.prefix.write_settings(long_value),
            "empty file": lambda: self.prefix.write_settings(raw=b""),
            "binary file": lambda: self.prefix.write_settings(raw=bytes(range(256)) * 8),
            "a folder": lambda: os.makedirs(self.prefix.settings_path()),
        }
        for name, make in cases.items():
            with self.subTest(name):
                self.prefix.remove_settings()
                make()
                self.run_and_close()


class LockOnWindowsXP(SaverTestCase):
    prefix_version = "winxp"
    expected = "critical-section"

    def test_lock_follows_the_reported_version(self):
        env = dict(self.prefix.env, ZEL_EXPECT_LOCK=self.expected)
        unit_tests = os.path.join(harness.BUILD, "tests", "unit_tests.exe")
        result = subprocess.run([harness.loader(unit_tests), unit_tests, "--gtest_filter=LockChoice.*"], env=env,
                                capture_output=True, timeout=120)
        out = result.stdout.decode("latin-1")
        self.assertEqual(result.returncode, 0, out)
        self.assertIn("[  PASSED  ] 1 test", out)


class LockOnWindows7(LockOnWindowsXP):
    prefix_version = "win7"
    expected = "srw"


class LockOnWindows10(LockOnWindowsXP):
    prefix_version = "win10"
    expected = "srw"


class ShippedImage(unittest.TestCase):
    def test_i686_saver_does_not_import_the_slim_reader_writer_functions(self):
        saver = os.path.join(os.path.dirname(harness.BUILD), "win32", "ZelWallPaper.scr")
        if not os.path.exists(saver):
            self.skipTest("no i686 build beside " + harness.BUILD)
        imports = harness.peimage.PeImage(saver).imports()
        self.assertIn("kernel32.dll", {name.split("!")[0] for name in imports})
        self.assertEqual([], [name for name in imports if "SRWLock" in name])


if __name__ == "__main__":
    unittest.main()
