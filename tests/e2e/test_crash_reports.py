"""Crash reports: with ZelCrashCatch.dll beside it, a crashing saver leaves a minidump in its log folder and still
ends with -1 through its own exception guard; at most the five newest reports are kept.

The saver is crashed from outside by the crashsaver helper, which points its window procedure's call of
DefWindowProcA at an unmapped address; the entry point's contract is checked directly by the ccinit helper, which
loads the library and crashes itself.
"""

import os
import re
import shutil
import struct
import subprocess
import time
import unittest

import harness

REPORT_NAME = re.compile(r"^screensaver-(\d{8}-\d{6})\.dmp$", re.IGNORECASE)
BAD_ADDRESS = 0x1230  # where both helpers send the crashing thread
ACCESS_VIOLATION = 0xC0000005
STACK_OVERFLOW = 0xC00000FD
WIN32_BUILD = os.path.normpath(os.path.join(harness.BUILD, "..", "win32"))
HAS_WIN32 = os.path.exists(os.path.join(WIN32_BUILD, "ZelWallPaper.scr"))
CRASH_TIMEOUT = 120  # Wine's dbghelp takes several seconds per dump
OBJDUMP = "x86_64-w64-mingw32-objdump"
# Libraries every Windows installation has; a compiler run-time DLL would mean the static link failed.
WINDOWS_LIBRARIES = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "msvcrt.dll"}


class Minidump:
    """What a debugger starts from: the header, the stream directory, the exception, the threads, the modules."""

    EXCEPTION_STREAM, THREAD_LIST, MODULE_LIST = 6, 3, 4

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.signature, version, count, directory = struct.unpack_from("<4sIII", self.data, 0)
        self.version = version & 0xFFFF
        self.streams = {}
        for i in range(count):
            kind, size, rva = struct.unpack_from("<III", self.data, directory + 12 * i)
            if rva + size > len(self.data):
                raise ValueError("stream %d lies outside the file" % kind)
            self.streams[kind] = rva

    def exception(self):
        """(thread id, exception code, exception address)."""
        rva = self.streams[self.EXCEPTION_STREAM]
        thread_id, = struct.unpack_from("<I", self.data, rva)
        code, _flags, _record, address = struct.unpack_from("<IIQQ", self.data, rva + 8)
        return thread_id, code, address

    def thread_ids(self):
        rva = self.streams[self.THREAD_LIST]
        count, = struct.unpack_from("<I", self.data, rva)
        return [struct.unpack_from("<I", self.data, rva + 4 + 48 * i)[0] for i in range(count)]

    def module_names(self):
        rva = self.streams[self.MODULE_LIST]
        count, = struct.unpack_from("<I", self.data, rva)
        names = []
        for i in range(count):
            name_rva, = struct.unpack_from("<I", self.data, rva + 4 + 108 * i + 20)
            length, = struct.unpack_from("<I", self.data, name_rva)
            name = self.data[name_rva + 4:name_rva + 4 + length].decode("utf-16-le")
            names.append(name.rsplit("\\", 1)[-1].lower())
        return names


def reports(folder):
    return sorted(name for name in os.listdir(folder) if REPORT_NAME.match(name)) if os.path.isdir(folder) else []


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class LibraryImage(unittest.TestCase):
    """What the saver's loader relies on: the plain export "CCInit", callee-cleans on i686, no foreign DLLs."""

    def images(self):
        found = [("x86_64", os.path.join(harness.BUILD, "ZelCrashCatch.dll"))]
        if HAS_WIN32:
            found.append(("i686", os.path.join(WIN32_BUILD, "ZelCrashCatch.dll")))
        return [(arch, path, subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True,
                                            check=True).stdout) for arch, path in found]

    def test_exports_only_plain_ccinit_and_imports_only_windows_libraries(self):
        for arch, _path, dump in self.images():
            with self.subTest(arch=arch):
                names = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
                self.assertEqual(re.findall(r"^\s*\[\s*\d+\] (\S+)", names, re.MULTILINE), ["CCInit"])
                imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertLessEqual(imported, WINDOWS_LIBRARIES)

    @unittest.skipUnless(HAS_WIN32, "the i686 build is missing")
    def test_i686_entry_point_removes_its_four_arguments(self):
        _arch, path, dump = self.images()[1]
        base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", dump, re.MULTILINE).group(1), 16)
        rva = int(re.search(r"\+base\[\s*1\] ([0-9a-f]+) Export RVA", dump).group(1), 16)
        code = subprocess.run([OBJDUMP, "-d", "--start-address=%d" % (base + rva),
                               "--stop-address=%d" % (base + rva + 0x400), path],
                              capture_output=True, text=True, check=True).stdout
        first_return = re.search(r"\tret\b.*", code)
        self.assertIsNotNone(first_return)
        self.assertRegex(first_return.group(0), r"ret\s+\$0x10$")


class CrashReports(harness.SaverTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix.write_settings(screensave=r"C:\no-picture.bmp")

    def setUp(self):
        self.log = self.prefix.log_folder()
        shutil.rmtree(self.log, ignore_errors=True)
        os.makedirs(self.log)
        self.prefix.saver = harness.SAVER

    def tearDown(self):
        self.prefix.saver = harness.SAVER

    def crash_saver(self, build=harness.BUILD):
        """Runs the saver full screen and crashes it; returns (exit code, crashed thread id)."""
        saver = self.prefix.start("/s")
        try:
            # A 32-bit program's first start in a prefix is slow.
            window = self.prefix.find_window(timeout=60)
            self.assertIsNotNone(window, "no saver window")
            result = self.prefix.wine(os.path.join(build, "helpers", "crashsaver.exe"), window["hwnd"])
            fields = harness.parse_fields(result.stdout.decode("latin-1"))
            self.assertEqual(result.returncode, 0, fields)
            return saver.wait(CRASH_TIMEOUT), int(fields["tid"])
        finally:
            saver.kill()

    def assert_report_of(self, path, thread_id, code=ACCESS_VIOLATION, address=BAD_ADDRESS, modules=()):
        dump = Minidump(path)
        self.assertEqual(dump.signature, b"MDMP")
        self.assertEqual(dump.version, 0xA793)  # MINIDUMP_VERSION
        self.assertTrue(4096 <= len(dump.data) <= 64 << 20, "size %d" % len(dump.data))
        reported_thread, reported_code, reported_address = dump.exception()
        self.assertEqual(reported_thread, thread_id)
        self.assertEqual(reported_code, code)
        if address is not None:
            self.assertEqual(reported_address, address)
        self.assertIn(thread_id, dump.thread_ids())
        for module in modules:
            self.assertIn(module.lower(), dump.module_names())

    # The saver, end to end ----------------------------------------------------------------------------------------

    def test_crash_leaves_one_readable_report_and_ends_with_minus_one(self):
        before = time.localtime(time.time() - 2)
        code, thread_id = self.crash_saver()
        after = time.localtime(time.time() + 2)
        self.assertEqual(code, -1)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        stamp = REPORT_NAME.match(names[0]).group(1)
        self.assertTrue(time.strftime("%Y%m%d-%H%M%S", before) <= stamp <= time.strftime("%Y%m%d-%H%M%S", after),
                        "%s is not the local time of the crash" % names[0])
        self.assert_report_of(os.path.join(self.log, names[0]), thread_id,
                              modules=("ZelWallPaper.scr", "ZelCrashCatch.dll"))

    def test_twenty_crashes_in_a_row_each_leave_their_report_and_the_five_newest_are_kept(self):
        written = []
        for crash in range(1, 21):
            code, thread_id = self.crash_saver()
            self.assertEqual(code, -1, "crash %d" % crash)
            new = sorted(set(reports(self.log)) - set(written))
            self.assertEqual(len(new), 1, "crash %d left %s" % (crash, new))
            self.assert_report_of(os.path.join(self.log, new[0]), thread_id)
            written += new
            self.assertEqual(reports(self.log), sorted(written[-5:]), "after crash %d" % crash)

    def test_older_reports_are_pruned_and_other_files_kept(self):
        old = time.time() - 3600
        seeded = ["screensaver-20200101-00000%d.dmp" % i for i in range(4)] + ["SCREENSAVER-20190101-000000.DMP"]
        for i, name in enumerate(seeded):
            with open(os.path.join(self.log, name), "wb") as f:
                f.write(b"MDMP")
            stamp = old + i if name.islower() else old - 1  # the upper-case one is the oldest
            os.utime(os.path.join(self.log, name), (stamp, stamp))
        others = ["screensaver.log", "log.ini", "crash.dmp", "screensaver-notes.txt"]
        for name in others:
            with open(os.path.join(self.log, name), "wb") as f:
                f.write(b"keep")
        os.makedirs(os.path.join(self.log, "screensaver-folder.dmp"))

        code, _thread = self.crash_saver()
        self.assertEqual(code, -1)
        kept = set(os.listdir(self.log))
        self.assertNotIn(seeded[4], kept)
        self.assertLessEqual(set(seeded[:4] + others + ["screensaver-folder.dmp"]), kept)
        self.assertEqual(len(reports(self.log)), 5)

    def test_missing_log_folder_gets_no_report(self):
        shutil.rmtree(self.log)
        code, _thread = self.crash_saver()
        self.assertEqual(code, -1)
        self.assertFalse(os.path.exists(self.log))

    def saver_copy(self, with_library=True, planted=None):
        """The saver in a folder of its own, with or without the library and with files planted beside it."""
        folder = os.path.join(self.prefix.path, "drive_c", "savercopy")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(harness.SAVER, folder)
        if with_library:
            shutil.copy(os.path.join(harness.BUILD, "ZelCrashCatch.dll"), folder)
        for name, content in (planted or {}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        self.prefix.saver = os.path.join(folder, "ZelWallPaper.scr")

    def test_without_the_library_the_guard_alone_ends_the_run(self):
        self.saver_copy(with_library=False)
        code, _thread = self.crash_saver()
        self.assertEqual(code, -1)
        self.assertEqual(reports(self.log), [])

    def test_dbghelp_beside_the_saver_is_never_loaded(self):
        # A broken dbghelp.dll in the program's folder would fail to load and leave no report.
        self.saver_copy(planted={"dbghelp.dll": b"MZ not a library"})
        code, thread_id = self.crash_saver()
        self.assertEqual(code, -1)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), thread_id)

    @unittest.skipUnless(HAS_WIN32, "the i686 build is missing")
    @unittest.skipUnless(harness.RUNS_32BIT, harness.NO_32BIT_REASON)
    def test_shipped_i686_saver_reports_its_crash(self):
        self.prefix.saver = os.path.join(WIN32_BUILD, "ZelWallPaper.scr")
        code, thread_id = self.crash_saver(WIN32_BUILD)
        self.assertEqual(code, -1)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), thread_id,
                              modules=("ZelWallPaper.scr", "ZelCrashCatch.dll"))

    # The entry point, called directly ---------------------------------------------------------------------------

    def run_ccinit(self, build, calls, crash, log_folders):
        """Runs the ccinit helper of a build; returns the results of its CCInit calls. Under load Wine now and
        then loses a starting program's output: a run that printed no result at all is repeated once, from no
        reports in the given folders."""
        for _attempt in range(2):
            for log in log_folders:
                for name in reports(log):
                    os.remove(os.path.join(log, name))
            result = self.prefix.wine(os.path.join(build, "helpers", "ccinit.exe"),
                                      windows_path(os.path.join(build, "ZelCrashCatch.dll")), *calls, crash,
                                      timeout=CRASH_TIMEOUT)
            results = [int(v) for v in re.findall(r"result=(\d)", result.stdout.decode("latin-1"))]
            if results:
                return results
        self.fail("ccinit printed no result twice (exit %d): %r %r" % (result.returncode, result.stdout,
                                                                       result.stderr[-2000:]))

    def test_entry_point_contract(self):
        local_log = os.path.join(os.path.dirname(self.prefix.appdata), "Local", harness.LOG_FOLDER_RELATIVE)
        os.makedirs(local_log, exist_ok=True)
        builds = [("x86_64", harness.BUILD)] + ([("i686", WIN32_BUILD)] if HAS_WIN32 and harness.RUNS_32BIT else [])
        # calls, crash, expected results, folder that gets the one report (None: no report anywhere)
        rows = [
            (["26,0,0,0"], "access", [1], self.log),
            (["26,1,0,0"], "access", [0], None),
            (["26,0,1,0"], "access", [0], None),
            (["26,0,0,4294967295"], "access", [0], None),
            (["32794,0,0,0"], "access", [0], None),  # CSIDL_FLAG_CREATE | 26: creating folders is refused
            (["255,0,0,0"], "access", [0], None),  # no such shell folder
            (["28,0,0,0"], "access", [1], local_log),  # the first argument picks the folder
            (["26,0,0,0", "26,0,0,0"], "access", [1, 1], self.log),  # installed twice, reported once
            (["26,0,0,0"], "overflow", [1], self.log),
            # The library's writer thread ended or stalled: the crashed thread writes the report itself.
            (["26,0,0,0"], "access-killed", [1], self.log),
            (["26,0,0,0"], "access-suspended", [1], self.log),
            (["26,0,0,0"], "none", [1], None),
        ]
        for arch, build in builds:
            for calls, crash, expected, folder in rows:
                with self.subTest(arch=arch, calls=calls, crash=crash):
                    self.assertEqual(self.run_ccinit(build, calls, crash, (self.log, local_log)), expected)
                    self.assertEqual(len(reports(self.log)), int(folder == self.log))
                    self.assertEqual(len(reports(local_log)), int(folder == local_log))
                    if folder is not None:
                        dump = Minidump(os.path.join(folder, reports(folder)[0]))
                        self.assertEqual(dump.signature, b"MDMP")
                        self.assertEqual(dump.exception()[1], STACK_OVERFLOW if crash == "overflow" else
                                         ACCESS_VIOLATION)


if __name__ == "__main__":
    unittest.main()
