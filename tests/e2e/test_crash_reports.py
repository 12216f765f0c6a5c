"""Crash reports: with ZelCrashCatch.dll beside it, a crashing saver leaves a minidump in its log folder and still
ends with -1 through its own exception guard; at most the five newest reports are kept. The report is written by
ZelCrashWriter.exe, which the library starts from its own folder; it ends with the saver, and ends a saver that is
still there 10 s after its report with the guard's exit code.

Every crashed run ends with a crash's exit code as a Windows parent reads it: the writer's -1 or the fault's own code,
never 0; the ccinit helper runs under a parent of its own for that, as Wine hands Linux only the low byte of an exit
code, and 0 for a process another one ended.

The saver is crashed from outside by the crashsaver helper, which points its window procedure's call of
DefWindowProcA at an unmapped address; the entry point's contract is checked directly by the ccinit helper, which
loads the library and crashes itself. Both crashing processes record the fault they received (the saver through
faultrecord.dll, which crashsaver loads into it), and a report must carry that code: natively an access violation;
where 32-bit programs run under QEMU's user-mode emulation, every page fault reaches the process as another code.
The suite runs the images of the build it is pointed at.
"""

import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import psutil

import harness
from harness import peimage, winekit

REPORT_NAME = re.compile(r"^screensaver-(\d{8}-\d{6})\.dmp$", re.IGNORECASE)
BAD_ADDRESS = 0x1230  # where both helpers send the crashing thread
ACCESS_VIOLATION = 0xC0000005
STACK_OVERFLOW = 0xC00000FD
BUILDS = [os.path.normpath(os.path.join(harness.BUILD, "..", name)) for name in ("win64", "win32")]
# The library's bounds: how long a crashed process waits for its writer to be ready, and then for the report.
READY_BOUND = 20
REPORT_BOUND = 90
END_BOUND = 10  # how long the writer lets a crashed process end by itself after the report
LATE_WRITER = 25  # when the ccinit helper lets a late writer go, counted from the fault
CRASH_TIMEOUT = 180  # the three bounds, and the end of the process, emulated or not
WRITER = harness.WRITER
START_TIMEOUT = 60  # for a Wine start to run the program at all
OBJDUMP = "x86_64-w64-mingw32-objdump"
# Libraries every Windows installation has; a compiler run-time DLL would mean the static link failed.
WINDOWS_LIBRARIES = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "msvcrt.dll"}
GUI_SUBSYSTEM = 2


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


def signed(code):
    """An exit code as a signed 32-bit number, as Windows parents print it: 0xFFFFFFFF is -1."""
    return code - (1 << 32) if code >= 1 << 31 else code


def runs_emulated(popen):
    """Whether a program just started runs under QEMU's user-mode emulation (binfmt_misc hands the 32-bit Wine
    loader to qemu-i386 where the machine does not run 32-bit code itself): its Linux executable is then the
    emulator."""
    return os.path.basename(psutil.Process(popen.pid).exe()).startswith("qemu-")


def reports(folder):
    return sorted(name for name in os.listdir(folder) if REPORT_NAME.match(name)) if os.path.isdir(folder) else []


def gone(pid):
    try:
        return psutil.Process(pid).status() == psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return True


def has_loaded(pid, name):
    """Whether the Wine process pid has mapped the library of that file name."""
    try:
        return any(os.path.basename(region.path).lower() == name for region in psutil.Process(pid).memory_maps())
    except psutil.NoSuchProcess:
        return False


class LibraryImage(unittest.TestCase):
    """What the saver's loader relies on: the plain export "CCInit", callee-cleans on i686, no foreign DLLs; and a
    writer program that can have no window: a windowed program (no console) that imports nothing of user32."""

    def images(self, name="ZelCrashCatch.dll"):
        """Both builds' images of that name, whichever build the suite runs, labelled by the machine they are built
        for."""
        found = [path for path in (os.path.join(build, name) for build in BUILDS) if os.path.exists(path)]
        return [(image.arch, path, image) for path, image in ((path, peimage.PeImage(path)) for path in found)]

    def test_exports_only_plain_entry_points_and_imports_only_windows_libraries(self):
        for arch, _path, image in self.images():
            with self.subTest(arch=arch):
                self.assertEqual(list(image.exports()), ["CCInit"])
                imported = {name.split("!", 1)[0] for name in image.imports()}
                self.assertLessEqual(imported, WINDOWS_LIBRARIES)

    def test_the_writer_is_a_windowed_program_without_user32(self):
        images = self.images(WRITER)
        self.assertTrue(images, "no writer program built")
        for arch, _path, image in images:
            with self.subTest(arch=arch):
                self.assertEqual(image.header["Subsystem"], GUI_SUBSYSTEM)
                imported = {name.split("!", 1)[0] for name in image.imports()}
                self.assertLessEqual(imported, WINDOWS_LIBRARIES - {"user32.dll"})

    def test_i686_entry_points_remove_their_four_arguments(self):
        images = [(path, image) for arch, path, image in self.images() if arch == "i686"]
        if not images:
            self.skipTest("the i686 build is missing")
        path, image = images[0]
        base = image.header["ImageBase"]
        rva = image.exports()["CCInit"]
        code = subprocess.run([OBJDUMP, "-d", "--start-address=%d" % (base + rva),
                               "--stop-address=%d" % (base + rva + 0x400), path],
                              capture_output=True, text=True, check=True).stdout
        first_return = re.search(r"\tret\b.*", code)
        self.assertIsNotNone(first_return)
        self.assertRegex(first_return.group(0), r"ret\s+\$0x10$")


class LaunchedSaver:
    """The full-screen saver started by the launch helper, which reports the saver's own exit code: Wine hands Linux
    no exit code of a process that another process ended."""

    def __init__(self, prefix):
        line = ("ZelWallPaper.scr /s").encode("ascii").hex()
        self.popen = prefix.start_helper("launch", "run", harness.z_path(prefix.saver), line,
                                         CRASH_TIMEOUT * 1000)

    def wait(self, timeout):
        output = self.popen.communicate(timeout=timeout)[0].decode("latin-1")
        code = harness.parse_fields(output).get("exit")
        return int(code) if code not in (None, "timeout") else None

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.running():
            self.popen.kill()
            self.popen.wait()


class Crash:
    """One crash as the test saw it: the exit code, the crashed thread, the fault code the process recorded (None
    when it recorded none), whether the process ran emulated, and the seconds from the fault (as the test learnt
    of it) to the end of the process."""

    def __init__(self, exit_code, thread_id, received, emulated, freeze=None):
        self.exit_code, self.thread_id, self.received, self.emulated = exit_code, thread_id, received, emulated
        self.freeze = freeze


class CrashReports(harness.SaverTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix.write_settings(screensave=r"C:\no-picture.bmp")
        cls.arch = peimage.image_arch(harness.SAVER)

    def setUp(self):
        self.log = self.prefix.log_folder()
        shutil.rmtree(self.log, ignore_errors=True)
        os.makedirs(self.log)
        self.prefix.saver = harness.SAVER
        self.record = os.path.join(self.prefix.path, "drive_c", "faultrecord.txt")

    def tearDown(self):
        self.prefix.saver = harness.SAVER

    def crash_saver(self, before_crash=None, overflow=False):
        """Runs the saver full screen and crashes it (with a stack overflow with overflow, the saver then started
        through the launch helper for its exact exit code); returns the Crash. before_crash(saver) runs once the
        window is there. The freeze counts from the end of crashsaver, which ends once the saver has recorded its
        fault."""
        if os.path.exists(self.record):
            os.remove(self.record)
        saver = LaunchedSaver(self.prefix) if overflow else self.prefix.start("/s")
        try:
            emulated = runs_emulated(saver.popen)
            window = self.prefix.winfo.wait_shown(running=saver.running)
            self.assertIsNotNone(window, "no saver window shown")
            if before_crash is not None:
                before_crash(saver)
            # crashsaver first waits for the saver's answer as long as its thread works (see winfo's send).
            result = self.prefix.wine(os.path.join(harness.HELPERS, "crashsaver.exe"), window["hwnd"],
                                      self.prefix.win_path(self.record), *(["overflow"] if overflow else []),
                                      timeout=600)
            crashed = time.monotonic()
            fields = harness.parse_fields(result.stdout.decode("latin-1"))
            self.assertEqual(result.returncode, 0, fields)
            exit_code = saver.wait(CRASH_TIMEOUT)
            freeze = time.monotonic() - crashed
        finally:
            saver.kill()
        with open(self.record) as f:
            recorded = harness.parse_fields(f.read().replace(" ", "\n"))
        thread_id = int(fields["tid"])
        self.assertEqual(int(recorded["thread"]), thread_id, "the fault was recorded on another thread")
        return Crash(exit_code, thread_id, int(recorded["code"], 16), emulated, freeze)

    def expected_code(self, crash, native_code):
        """The code a report must carry: the one the process received. Natively that is native_code; under
        QEMU's user-mode emulation a page fault reaches the process with the code the emulator gives it."""
        self.assertIsNotNone(crash.received, "the crashed process recorded no fault")
        if not crash.emulated:
            self.assertEqual(crash.received, native_code, "natively received")
        else:
            # One line for the class: which of its rows check a fault code depends on how each crash went.
            harness.record_note(self.id().rsplit(".", 1)[0], "emulated: a report's fault code is checked against "
                                "the one the process received, not against the native one")
        return crash.received

    def assert_report_of(self, path, crash, native_code=ACCESS_VIOLATION, address=BAD_ADDRESS, modules=()):
        dump = Minidump(path)
        self.assertEqual(dump.signature, b"MDMP")
        self.assertEqual(dump.version, 0xA793)  # MINIDUMP_VERSION
        self.assertTrue(4096 <= len(dump.data) <= 64 << 20, "size %d" % len(dump.data))
        reported_thread, reported_code, reported_address = dump.exception()
        self.assertEqual(reported_thread, crash.thread_id)
        self.assertEqual(reported_code, self.expected_code(crash, native_code), "%#x" % reported_code)
        if address is not None:
            self.assertEqual(reported_address, address)
        self.assertIn(crash.thread_id, dump.thread_ids())
        for module in modules:
            self.assertIn(module.lower(), dump.module_names())

    # The saver, end to end ----------------------------------------------------------------------------------------

    def test_crash_leaves_one_readable_report_and_ends_with_minus_one(self):
        before = time.localtime(time.time() - 2)
        crash = self.crash_saver()
        after = time.localtime(time.time() + 2)
        self.assertEqual(crash.exit_code, -1)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        stamp = REPORT_NAME.match(names[0]).group(1)
        self.assertTrue(time.strftime("%Y%m%d-%H%M%S", before) <= stamp <= time.strftime("%Y%m%d-%H%M%S", after),
                        "%s is not the local time of the crash" % names[0])
        self.assert_report_of(os.path.join(self.log, names[0]), crash,
                              modules=("ZelWallPaper.scr", "ZelCrashCatch.dll"))

    def test_twenty_crashes_in_a_row_each_leave_their_report_and_the_five_newest_are_kept(self):
        written = []
        for number in range(1, 21):
            crash = self.crash_saver()
            self.assertEqual(crash.exit_code, -1, "crash %d" % number)
            new = sorted(set(reports(self.log)) - set(written))
            self.assertEqual(len(new), 1, "crash %d left %s" % (number, new))
            self.assert_report_of(os.path.join(self.log, new[0]), crash)
            written += new
            self.assertEqual(reports(self.log), sorted(written[-5:]), "after crash %d" % number)

    def test_older_reports_are_pruned_and_other_files_kept(self):
        old = time.time() - 3600
        seeded = ["screensaver-20200101-00000%d.dmp" % i for i in range(4)] + ["SCREENSAVER-20190101-000000.DMP"]
        for i, name in enumerate(seeded):
            with open(os.path.join(self.log, name), "wb") as f:
                f.write(b"MDMP")
            stamp = old + i if name.islower() else old - 1  # the upper-case one is the oldest
            os.utime(os.path.join(self.log, name), (stamp, stamp))
        # The user's files, older than every report: a name that only starts and ends as a report's would go first.
        others = ["screensaver.log", "log.ini", "crash.dmp", "screensaver-notes.txt", "notes.txt",
                  "screensaver-mine.dmp", "screensaver-2026.dmp", "screensaver-2020010a-000000.dmp"]
        for name in others:
            with open(os.path.join(self.log, name), "wb") as f:
                f.write(b"keep")
            os.utime(os.path.join(self.log, name), (old - 60, old - 60))
        os.makedirs(os.path.join(self.log, "screensaver-folder.dmp"))

        self.assertEqual(self.crash_saver().exit_code, -1)
        kept = set(os.listdir(self.log))
        self.assertNotIn(seeded[4], kept)
        self.assertLessEqual(set(seeded[:4] + others + ["screensaver-folder.dmp"]), kept)
        self.assertEqual(len(reports(self.log)), 5)

    def test_missing_log_folder_gets_no_report(self):
        shutil.rmtree(self.log)
        self.assertEqual(self.crash_saver().exit_code, -1)
        self.assertFalse(os.path.exists(self.log))

    def saver_copy(self, with_library=True, planted=None):
        """The saver in a folder of its own, with or without the library and with files planted beside it."""
        folder = os.path.join(self.prefix.path, "drive_c", "savercopy")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(harness.SAVER, folder)
        if with_library:
            for name in ("ZelCrashCatch.dll", WRITER):
                shutil.copy(os.path.join(harness.BUILD, name), folder)
        for name, content in (planted or {}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        self.prefix.saver = os.path.join(folder, "ZelWallPaper.scr")

    def test_without_the_library_the_guard_alone_ends_the_run(self):
        self.saver_copy(with_library=False)
        self.assertEqual(self.crash_saver().exit_code, -1)
        self.assertEqual(reports(self.log), [])

    def test_a_stack_overflow_in_the_saver_ends_it_with_minus_one_within_the_bound(self):
        # The overflow's dispatch runs on the room the library keeps on the thread's stack; without it Wine 10 ends
        # the process with exit code 1 before any filter runs wherever the processor's saved state is large.
        crash = self.crash_saver(overflow=True)
        harness.record_load(self.id(), "%s: the overflowed saver ended %.1f s after crashsaver, exit %s" % (
            self.arch, crash.freeze, crash.exit_code))
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash, STACK_OVERFLOW, address=None)
        self.assertEqual(crash.exit_code, -1)
        self.assertLess(crash.freeze, READY_BOUND + REPORT_BOUND + END_BOUND)

    def wait_ready_writer(self):
        """The one writer of the full-screen saver just started, once the saver is shown and the writer ready: held
        while the saver starts, it runs once the saver has drawn."""
        self.assertIsNotNone(self.prefix.winfo.wait_shown(), "no saver window shown")
        writers = harness.wait_until(lambda: harness.writer_processes(self.prefix), timeout=30)
        self.assertEqual(len(writers), 1, "writer processes: %s" % writers)
        self.assertTrue(harness.wait_until(lambda: has_loaded(writers[0], "dbghelp.dll"), timeout=60),
                        "the writer never got ready while the saver ran")
        return writers[0]

    def test_every_top_level_window_answers_while_the_saver_runs_with_its_library(self):
        # A program that broadcasts a message without a time-out waits for every top-level window; the writer has
        # none to keep it waiting, held or running.
        saver = self.prefix.start("/s")
        try:
            self.wait_ready_writer()
            output = self.prefix.winfo.text("answers", timeout=600)
            self.assertGreater(int(harness.parse_fields(output)["windows"]), 0)
            self.assertNotIn("silent=", output, output)
        finally:
            saver.kill()

    def standin_dbghelp(self):
        with open(os.path.join(harness.BUILD, "standins", "dbghelp", "dbghelp.dll"), "rb") as f:
            return f.read()

    def test_dbghelp_beside_the_saver_is_never_loaded(self):
        # A dbghelp.dll of ours in the program's folder, whose MiniDumpWriteDump fails, preferred by Wine to its own
        # whenever the name is looked up: loaded, it would leave no report.
        self.saver_copy(planted={"dbghelp.dll": self.standin_dbghelp()})
        env = self.prefix.env
        self.prefix.env = dict(env, WINEDLLOVERRIDES=env["WINEDLLOVERRIDES"] + ";dbghelp=n,b")
        try:
            crash = self.crash_saver()
        finally:
            self.prefix.env = env
        self.assertEqual(crash.exit_code, -1)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash)

    # The entry point, called directly ---------------------------------------------------------------------------

    def run_ccinit(self, calls, crash, env=None, library=None):
        """Runs the ccinit helper of this build, under its Windows parent, from no reports in the log folders;
        returns its printed fields ({key: [values]}) and the Crash. library: another copy of the library than the
        build's. A Wine start that
        stalled before the helper printed its first line is repeated once; whatever happens after that line is the
        behaviour under test and is never repeated."""
        program = os.path.join(harness.HELPERS, "ccinit.exe")
        library = library or os.path.join(harness.BUILD, "ZelCrashCatch.dll")
        args = [harness.loader(program), program, "parent", harness.z_path(library)]
        for log in self.log_folders:
            for name in reports(log):
                os.remove(os.path.join(log, name))
        for attempt in range(2):
            with tempfile.TemporaryFile() as errors:
                helper = subprocess.Popen(args + calls + [crash], env=env or self.prefix.env, stdout=subprocess.PIPE,
                                          stderr=errors)
                try:
                    emulated = runs_emulated(helper)
                    first = self.read_line(helper, START_TIMEOUT)
                    if first is None:
                        if helper.poll() is None and attempt == 0:
                            continue  # stalled in Wine's start: never reached the helper's first line
                        errors.seek(0)
                        self.fail("ccinit printed nothing (exit %s): %r" % (helper.poll(), errors.read()[-2000:]))
                    # The rest as it comes, to time the fault; the end is the helper's own, as the writer may
                    # hold the output open a little longer.
                    output, faulted, deadline = first, None, time.monotonic() + CRASH_TIMEOUT
                    while helper.poll() is None and time.monotonic() < deadline:
                        output += self.read_some(helper, 0.1)
                        if faulted is None and b"received=" in output:
                            faulted = time.monotonic()
                    if helper.poll() is None:
                        self.fail("ccinit %s %s did not end %d s after it started (writer processes %s): %r" % (
                            calls, crash, CRASH_TIMEOUT, harness.writer_processes(self.prefix), output))
                    ended = time.monotonic()
                    output += self.read_some(helper, 0.5)
                finally:
                    if helper.poll() is None:
                        helper.kill()
                        helper.wait()
                    helper.stdout.close()
            fields = {}
            for line in output.decode("latin-1").splitlines():
                key, _, value = line.partition("=")
                fields.setdefault(key, []).append(value)
            received = int(fields["received"][0], 16) if "received" in fields else None
            started = int(fields["started"][0])
            freeze = ended - faulted if faulted is not None else None
            self.assertEqual(helper.returncode, 0, "the parent failed: %r" % output)
            exit_code = signed(int(fields["exit"][-1], 16))
            return fields, Crash(exit_code, started, received, emulated, freeze)
        self.fail("ccinit stalled in Wine's start twice")

    @staticmethod
    def read_output(process, timeout, line=False):
        """What the process writes within timeout, up to the end of its output or, with line, of its next line."""
        data = b""
        deadline = time.monotonic() + timeout
        while not (line and data.endswith(b"\n")) and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            # A line is read a byte at a time, so that nothing after it is taken from the pipe.
            chunk = os.read(process.stdout.fileno(), 1 if line else 4096)
            if not chunk:
                break
            data += chunk
        return data

    @classmethod
    def read_some(cls, process, timeout):
        """What the process writes within timeout, up to the end of its output."""
        return cls.read_output(process, timeout)

    @classmethod
    def read_line(cls, process, timeout):
        """The process's next line of output, read within timeout; None when there is none by then."""
        data = cls.read_output(process, timeout, line=True)
        return data if data.endswith(b"\n") else None

    @property
    def log_folders(self):
        return (self.log, self.local_log)

    @property
    def local_log(self):
        return os.path.join(os.path.dirname(self.prefix.appdata), "Local", harness.LOG_FOLDER_RELATIVE)

    def assert_crash_ended_the_process(self, crash, native_code):
        """The process ended as the system ends it after an unhandled fault: with the code it received."""
        self.assertEqual(crash.exit_code, signed(self.expected_code(crash, native_code)))

    def test_entry_point_contract(self):
        os.makedirs(self.local_log, exist_ok=True)
        # calls, crash, expected results, folder that gets the one report (None: no report anywhere)
        rows = [
            (["26,0,0,0"], "access", [1], self.log),
            (["26,1,0,0"], "access", [0], None),
            (["26,0,1,0"], "access", [0], None),
            (["26,0,0,4294967295"], "access", [0], None),
            (["32794,0,0,0"], "access", [0], None),  # CSIDL_FLAG_CREATE | 26: creating folders is refused
            (["255,0,0,0"], "access", [0], None),  # no such shell folder
            (["28,0,0,0"], "access", [1], self.local_log),  # the first argument picks the folder
            (["26,0,0,0", "26,0,0,0"], "access", [1, 1], self.log),  # installed twice, reported once
            (["26,0,0,0"], "overflow", [1], self.log),
            (["26,0,0,0"], "access-ready", [1], self.log),
            (["26,0,0,0"], "none", [1], None),
        ]
        for calls, kind, expected, folder in rows:
            with self.subTest(image=self.arch, calls=calls, crash=kind):
                fields, crash = self.run_ccinit(calls, kind)
                self.assertEqual([int(v) for v in fields.get("result", [])], expected)
                self.assertEqual(len(reports(self.log)), int(folder == self.log))
                self.assertEqual(len(reports(self.local_log)), int(folder == self.local_log))
                if kind == "none":
                    self.assertEqual(crash.exit_code, 0)
                    continue
                native_code = STACK_OVERFLOW if kind.startswith("overflow") else ACCESS_VIOLATION
                self.expected_code(crash, native_code)
                if folder is not None:
                    self.assert_report_of(os.path.join(folder, reports(folder)[0]), crash, native_code,
                                          address=None)
                if native_code == ACCESS_VIOLATION:
                    self.assert_crash_ended_the_process(crash, native_code)
                else:
                    self.assert_overflow_ended_as_a_crash(crash)
                    self.assertLess(crash.freeze, READY_BOUND + REPORT_BOUND + END_BOUND)

    def assert_overflow_ended_as_a_crash(self, crash):
        """The library ends an overflowed process with -1 once the crash is handed over. Under emulation the
        overflow reaches the process as an illegal instruction, whose handling on the exhausted stack then overflows
        it for real: it ends as a stack overflow, or with -1."""
        self.assertIn(crash.exit_code, (signed(STACK_OVERFLOW), -1) if crash.emulated else (-1,))

    def test_every_overflow_ends_as_a_crash_whatever_became_of_its_writer(self):
        # Left to the system, an overflowed thread that no guard ends is ended alone by 64-bit Wine, and the
        # process with exit code 0, or 1 where the dispatch ran out of stack: the library ends the run itself once
        # the crash is handed over, written up or not.
        never_ready = self.library_copy(os.path.join(harness.BUILD, "standins", "crashwriter", WRITER))
        self.addCleanup(self.end_writers)
        rows = [("ended before the crash", None, "overflow-killed", 0),
                ("never ready", never_ready, "overflow", READY_BOUND - 1)]
        for name, library, kind, least in rows:
            with self.subTest(image=self.arch, writer=name):
                fields, crash = self.run_ccinit(["26,0,0,0"], kind, library=library)
                self.assertEqual(fields.get("result"), ["1"])
                self.assertEqual(reports(self.log), [])
                self.expected_code(crash, STACK_OVERFLOW)
                self.assert_overflow_ended_as_a_crash(crash)
                self.assertGreaterEqual(crash.freeze, least)
                self.assertLess(crash.freeze, READY_BOUND + END_BOUND)

    def test_a_late_writer_reports_the_crash_after_its_thread_went_on(self):
        # The crash comes inside the saver's own guard, with the writer held past the ready bound: the guard then
        # lets the crashed thread go on (it unwinds on x64, jumps back on i686), which overwrites the stack where
        # the system kept the crash, and stays. The report the late writer writes is still of that crash, its code
        # and its address, and the writer ends the stuck run with -1.
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-late-guarded")
        self.assertEqual(fields.get("result"), ["1"])
        self.assertEqual(fields.get("guarded"), ["1"], "the guard did not let the crashed thread go on")
        self.assertTrue(fields.get("resumed"), fields)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash)
        self.assertEqual(crash.exit_code, -1)
        self.assertLess(crash.freeze, LATE_WRITER + REPORT_BOUND + END_BOUND)

    def assert_one_report_in_time(self, fields, crash, native_code=ACCESS_VIOLATION):
        self.assertEqual(fields.get("result"), ["1"])
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash, native_code, address=None)
        self.assert_crash_ended_the_process(crash, native_code)
        self.assertLess(crash.freeze, READY_BOUND + REPORT_BOUND)

    def test_a_lock_held_for_good_by_another_thread_still_gives_one_report_and_an_end(self):
        # Another thread holds the process heap or the loader lock and never lets it go; the faulting thread holds
        # neither. The writer shares no lock with the crashed process, so the report is written, whether the
        # writer was ready or not yet. The system's own crash handling may then need that lock and never end the
        # process: the writer ends it with -1. Either way the run ends with a crash's code, never 0.
        for steps in ("heapheld", "loaderheld", "ready-heapheld", "ready-loaderheld"):
            with self.subTest(image=self.arch, steps=steps):
                fields, crash = self.run_ccinit(["26,0,0,0"], "access-" + steps)
                self.assertEqual(fields.get("result"), ["1"])
                names = reports(self.log)
                self.assertEqual(len(names), 1, names)
                self.assert_report_of(os.path.join(self.log, names[0]), crash, address=None)
                self.assertIn(crash.exit_code, (signed(self.expected_code(crash, ACCESS_VIOLATION)), -1))
                self.assertLess(crash.freeze, READY_BOUND + REPORT_BOUND + END_BOUND)
                harness.record_load(self.id(), "%s %s: exit %d, %.1f s from the fault" % (
                    self.arch, steps, crash.exit_code, crash.freeze))

    def library_copy(self, writer):
        """The build's library in a folder of its own, with the given writer program beside it (None: none)."""
        folder = tempfile.mkdtemp(prefix="zelwp-library-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        shutil.copy(os.path.join(harness.BUILD, "ZelCrashCatch.dll"), folder)
        if writer is not None:
            shutil.copy(writer, os.path.join(folder, WRITER))
        return os.path.join(folder, "ZelCrashCatch.dll")

    def test_a_writer_that_never_gets_ready_holds_the_crash_for_the_ready_bound_only(self):
        library = self.library_copy(os.path.join(harness.BUILD, "standins", "crashwriter", WRITER))
        self.addCleanup(self.end_writers)
        fields, crash = self.run_ccinit(["26,0,0,0"], "access", library=library)
        self.assertEqual(fields.get("result"), ["1"])
        self.assertEqual(reports(self.log), [])
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
        self.assertGreaterEqual(crash.freeze, READY_BOUND - 1)
        self.assertLess(crash.freeze, READY_BOUND + END_BOUND)

    def test_without_the_writer_program_or_dbghelp_nothing_is_installed(self):
        system_copies = [os.path.join(self.prefix.path, "drive_c", "windows", folder, "dbghelp.dll")
                         for folder in ("system32", "syswow64")]
        rows = [("no writer", self.library_copy(None), []),
                ("no dbghelp", None, [path for path in system_copies if os.path.exists(path)])]
        for name, library, hidden in rows:
            with self.subTest(image=self.arch, row=name):
                for path in hidden:
                    os.rename(path, path + ".hidden")
                try:
                    fields, crash = self.run_ccinit(["26,0,0,0"], "access", library=library)
                finally:
                    for path in hidden:
                        os.rename(path + ".hidden", path)
                self.assertEqual(fields.get("result"), ["0"])
                self.assertNotIn("writer", fields)
                self.assertEqual(reports(self.log), [])
                self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
                self.assertLess(crash.freeze, READY_BOUND, "waited for a writer")

    def test_a_writer_ended_during_its_write_leaves_no_report_and_the_next_is_kept(self):
        # The writer is ended as soon as its file appears in the log folder: a report under its name must be
        # complete, and what the ended write left behind must not count among the reports kept.
        ended = []
        stop = threading.Event()

        def end_writer_at_first_file():
            while not stop.is_set():
                if any(name.lower().startswith("screensaver-") for name in os.listdir(self.log)):
                    for pid in harness.writer_processes(self.prefix):
                        os.kill(pid, 9)
                        ended.append(pid)
                    return
                time.sleep(0.01)

        watcher = threading.Thread(target=end_writer_at_first_file)
        watcher.start()
        try:
            fields, crash = self.run_ccinit(["26,0,0,0"], "access-ready")
        finally:
            stop.set()
            watcher.join()
        self.assertEqual(fields.get("result"), ["1"])
        self.assertTrue(ended, "the writer was not seen writing")
        self.assertEqual(reports(self.log), [])
        self.assertEqual([name for name in os.listdir(self.log) if name.lower().endswith(".dmp")], [])
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)

        fields, crash = self.run_ccinit(["26,0,0,0"], "access-ready")
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash, address=None)
        self.assertEqual(os.listdir(self.log), names, "the ended write's file was left")

    def test_faults_of_several_threads_give_one_report(self):
        # Two threads at the same moment, and a second one while the report is written: one report, of a
        # thread that faulted, and the process ends with the fault once the report is done.
        for steps in ("twice", "ready-twice", "ready-later"):
            with self.subTest(image=self.arch, steps=steps):
                fields, crash = self.run_ccinit(["26,0,0,0"], "access-" + steps)
                names = reports(self.log)
                self.assertEqual(len(names), 1, names)
                reported, _code, _address = Minidump(os.path.join(self.log, names[0])).exception()
                self.assertIn(reported, (crash.thread_id, int(fields["second"][0])))
                crash.thread_id = reported
                self.assert_one_report_in_time(fields, crash)

    def test_a_writer_ended_before_the_crash_leaves_the_crash_to_the_system_at_once(self):
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-killed")
        self.assertEqual(fields.get("result"), ["1"])
        self.assertEqual(reports(self.log), [])
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
        self.assertLess(crash.freeze, READY_BOUND, "waited for a writer that was gone")

    def test_a_saver_whose_writer_was_ended_ends_at_once_with_minus_one(self):
        def end_writer(_saver):
            writers = harness.wait_until(lambda: harness.writer_processes(self.prefix), timeout=30)
            self.assertEqual(len(writers), 1, "writer processes: %s" % writers)
            os.kill(writers[0], 9)
            self.assertTrue(harness.wait_until(lambda: gone(writers[0]), timeout=10))
        for overflow in (False, True):
            with self.subTest(image=self.arch, overflow=overflow):
                crash = self.crash_saver(before_crash=end_writer, overflow=overflow)
                self.assertEqual(crash.exit_code, -1)
                self.assertEqual(reports(self.log), [])
                self.assertLess(crash.freeze, READY_BOUND, "waited for a writer that was gone")

    def end_writers(self):
        for pid in harness.writer_processes(self.prefix):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def test_a_stalled_writer_keeps_the_crashed_process_no_longer_than_the_bound(self):
        # The writer was ready, then stopped: no report, and the process ends once the report's bound has passed.
        # A suspended writer cannot see the end of the process; it is ended here.
        self.addCleanup(self.end_writers)
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-ready-suspended")
        self.assertEqual(fields.get("result"), ["1"])
        self.assertGreaterEqual(len(fields.get("stopped", [])), 1, fields)
        self.assertEqual(reports(self.log), [])
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
        self.assertGreaterEqual(crash.freeze, REPORT_BOUND - 1)
        self.assertLess(crash.freeze, REPORT_BOUND + READY_BOUND)

    def start_ccinit_waiting(self, crash):
        """The ccinit helper of this build with the build's library, run directly (its input and output are the
        test's); returns it and its fields up to its first "waiting" line."""
        program = os.path.join(harness.HELPERS, "ccinit.exe")
        helper = subprocess.Popen([harness.loader(program), program,
                                   harness.z_path(os.path.join(harness.BUILD, "ZelCrashCatch.dll")), "26,0,0,0",
                                   crash], env=self.prefix.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_helper, helper)
        output = b""
        while b"waiting=1\n" not in output:
            line = self.read_line(helper, CRASH_TIMEOUT)
            self.assertIsNotNone(line, "ccinit stopped before it waited: %r" % output)
            output += line
        return helper, harness.parse_fields(output.decode("latin-1"))

    @staticmethod
    def end_helper(helper):
        if helper.poll() is None:
            helper.kill()
        helper.wait()
        helper.stdin.close()
        helper.stdout.close()

    def test_no_writer_is_left_behind(self):
        # The process that started the writer ends, by itself or killed, while its writer is still held (waiting to
        # be let go) and while it runs. The writer is seen first, so that the listing is known to find it.
        for ending in ("exit", "killed"):
            for state, crash in (("held", "none-stdin"), ("running", "none-ready-stdin")):
                with self.subTest(image=self.arch, ending=ending, writer=state):
                    helper, _fields = self.start_ccinit_waiting(crash)
                    writers = harness.writer_processes(self.prefix)
                    self.assertEqual(len(writers), 1, "writer processes: %s" % writers)
                    self.assertEqual(has_loaded(writers[0], "dbghelp.dll"), state == "running")
                    if ending == "exit":
                        helper.stdin.write(b"\n")
                        helper.stdin.flush()
                        self.assertEqual(helper.wait(CRASH_TIMEOUT), 0)
                    else:
                        helper.kill()
                        helper.wait()
                    self.assertTrue(harness.wait_until(lambda: gone(writers[0]), timeout=10),
                                    "the writer was left running")
                    self.assertEqual(harness.writer_processes(self.prefix), [])
        # A saver that is killed.
        saver = self.prefix.start("/s")
        try:
            writer = self.wait_ready_writer()
        finally:
            saver.kill()
        self.assertTrue(harness.wait_until(lambda: gone(writer), timeout=10), "the writer was left running")
        self.assertEqual(harness.writer_processes(self.prefix), [])

    def test_a_running_writers_partial_file_is_left_to_it(self):
        # Another writer's file, closed and not yet renamed, stays while that writer runs; one of a writer that is
        # gone goes.
        _holder, fields = self.start_ccinit_waiting("none-stdin")
        live = "screensaver-partial-%s.tmp" % fields["writer"]
        ended = "screensaver-partial-4294967292.tmp"  # no process has this id
        for name in (live, ended):
            with open(os.path.join(self.log, name), "wb") as f:
                f.write(b"MDMP")
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-ready")
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash, address=None)
        self.assertEqual(sorted(os.listdir(self.log)), sorted(names + [live]))

    def test_a_link_planted_at_a_partial_name_is_never_followed(self):
        # Another program's file, linked at the name under which a writer of that id once wrote its report: the
        # writer's report goes under a name of its own, and the linked file keeps its bytes.
        target = os.path.join(self.prefix.path, "drive_c", "precious.txt")
        self.addCleanup(lambda: os.path.exists(target) and os.remove(target))
        for kind, plant in (("symbolic link", os.symlink), ("hard link", os.link)):
            with self.subTest(image=self.arch, link=kind):
                with open(target, "wb") as f:
                    f.write(b"precious")
                helper, fields = self.start_ccinit_waiting("access-ready-stdin")
                planted = os.path.join(self.log, "screensaver-partial-%s.tmp" % fields["writer"])
                plant(target, planted)
                helper.stdin.write(b"\n")
                helper.stdin.flush()
                helper.wait(CRASH_TIMEOUT)
                self.assertTrue(os.path.isfile(target), "the linked file is gone")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"precious")
                names = reports(self.log)
                self.assertEqual(len(names), 1, os.listdir(self.log))
                self.assertEqual(Minidump(os.path.join(self.log, names[0])).signature, b"MDMP")
                for name in os.listdir(self.log):
                    os.remove(os.path.join(self.log, name))

    def test_a_writer_ready_only_after_the_ready_bound_still_ends_a_stuck_crashed_process(self):
        # Another thread holds the heap for good, so the system's crash handling never ends the process once the
        # library's filter has answered. The writer is let go only past the ready bound: it still gets the crash,
        # writes the report and ends the process with -1.
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-late-heapheld")
        self.assertEqual(fields.get("result"), ["1"])
        self.assertTrue(fields.get("resumed"), fields)
        names = reports(self.log)
        self.assertEqual(len(names), 1, names)
        self.assert_report_of(os.path.join(self.log, names[0]), crash, address=None)
        self.assertEqual(crash.exit_code, -1)
        self.assertLess(crash.freeze, LATE_WRITER + REPORT_BOUND + END_BOUND)
        harness.record_load(self.id(), "%s: ended %.1f s after the fault" % (self.arch, crash.freeze))

    def set_crash_debugger(self, command):
        """The prefix's debugger for unhandled exceptions, in both registry views, until the test ends."""
        for view in ("/reg:64", "/reg:32"):
            result = self.prefix.wine("reg", "add", winekit.AEDEBUG, "/v", "Debugger", "/d", command, "/f", view)
            self.assertEqual(result.returncode, 0, result)
            self.addCleanup(self.prefix.wine, "reg", "add", winekit.AEDEBUG, "/v", "Debugger", "/d",
                            r"C:\no-such-debugger.exe", "/f", view)

    def test_a_writer_that_crashes_ends_at_once_without_a_dialog(self):
        # The system folder's dbghelp faults during the write. The system's crash dialog is stood in for by a
        # debugger that stays for the writer as an unanswered dialog would; the writer must end before any.
        folder = "system32" if self.arch == "x86_64" else "syswow64"
        system_copy = os.path.join(self.prefix.path, "drive_c", "windows", folder, "dbghelp.dll")
        os.rename(system_copy, system_copy + ".hidden")
        self.addCleanup(os.replace, system_copy + ".hidden", system_copy)
        with open(system_copy, "wb") as f:
            f.write(self.standin_dbghelp())
        dialogs = os.path.join(self.prefix.path, "drive_c", "dialogs.txt")
        if os.path.exists(dialogs):
            os.remove(dialogs)
        self.set_crash_debugger('"%s" %%ld %%ld %s' % (harness.z_path(os.path.join(harness.HELPERS, "errordialog.exe")),
                                                      self.prefix.win_path(dialogs)))
        env = dict(self.prefix.env, WINEDLLOVERRIDES=self.prefix.env["WINEDLLOVERRIDES"] + ";dbghelp=n",
                   ZEL_DBGHELP_FAULT="1")
        fields, crash = self.run_ccinit(["26,0,0,0"], "access-ready", env=env)
        self.assertEqual(fields.get("result"), ["1"])
        # The debugger is there and runs: for the crashed process, once the library has let its crash go on.
        self.assertTrue(os.path.exists(dialogs), "the crash debugger never ran")
        with open(dialogs) as f:
            shown = f.read().lower()
        self.assertIn("dialog=ccinit.exe", shown)
        self.assertNotIn("dialog=zelcrashwriter.exe", shown)
        self.assertEqual([name for name in os.listdir(self.log) if name.lower().endswith(".dmp")], [])
        # The writer faulted inside the write: the partial file the stand-in began is left as it was.
        partial = [name for name in os.listdir(self.log) if name.lower().startswith("screensaver-partial-")]
        self.assertEqual(len(partial), 1, os.listdir(self.log))
        self.assertRegex(partial[0], r"^screensaver-partial-%s-[0-9a-f]{16}\.tmp$" % fields["writer"][0])
        with open(os.path.join(self.log, partial[0]), "rb") as f:
            self.assertEqual(f.read(), b"MDMP")
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
        self.assertLess(crash.freeze, REPORT_BOUND / 3, "the crashed process waited for a writer that crashed")

    def test_a_writer_started_by_hand_never_ends_a_saver_that_did_not_crash(self):
        # With the running saver's own process id and block address, and with bogus ones: the program refuses at
        # once, and the saver goes on.
        saver = self.prefix.start("/s")
        try:
            writer = self.wait_ready_writer()
            # Wine shows a program's own command line as its Linux one, padded with empty words.
            words = [word for word in psutil.Process(writer).cmdline() if word]
            pid, address, saver_handle, go_handle = words[-4:]
            self.assertRegex(" ".join(words[-4:]), r"^\d+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+$",
                             "the writer's arguments: %s" % words)
            handles = [saver_handle, go_handle]
            digits = 16 if self.arch == "x86_64" else 8
            rows = [("its own", [pid, address] + handles),
                    ("another block", [pid, "%x" % (int(address, 16) + 64)] + handles),
                    ("another process", ["4294967292", address] + handles),
                    # This process and this thread, which never end while it waits on them.
                    ("pseudo-handles", [pid, address, "f" * digits, "f" * (digits - 1) + "e"]),
                    ("bogus", ["saver", "block", "handle", "go"]), ("none", [])]
            program = os.path.join(harness.BUILD, WRITER)
            for name, args in rows:
                with self.subTest(image=self.arch, arguments=name):
                    try:
                        result = self.prefix.wine(program, *args, timeout=START_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        self.fail("the writer started by hand kept running")
                    self.assertEqual(result.returncode, 1)
            self.assertIsNone(saver.popen.poll(), "the saver ended")
            self.assertIsNotNone(self.prefix.winfo.wait_shown(), "the saver's window is gone")
        finally:
            saver.kill()
        self.assertEqual(reports(self.log), [])

    def test_without_dbghelp_the_writer_ends_and_the_crash_takes_the_system_path_at_once(self):
        # The writer loads dbghelp only from the system folder, and without it ends before it is ready; the
        # crashed process then writes nothing itself.
        # The file is there, so the library installs its filter; only the writer finds it cannot be loaded.
        env = dict(self.prefix.env, WINEDLLOVERRIDES=self.prefix.env["WINEDLLOVERRIDES"] + ";dbghelp=d")
        fields, crash = self.run_ccinit(["26,0,0,0"], "access", env=env)
        self.assertEqual(fields.get("result"), ["1"])
        self.assertEqual(reports(self.log), [])
        self.assert_crash_ended_the_process(crash, ACCESS_VIOLATION)
        self.assertLess(crash.freeze, READY_BOUND, "waited for a writer that was gone")


if __name__ == "__main__":
    unittest.main()
