"""A folder show while a photo decodes for seconds: the window goes on answering, a mouse move or the end of the
preview's parent ends the run at once, the slides keep their order and log records, and a fault in the decode
ends the run as a crash with one report. The same while the crash library's writer process takes seconds to start:
the first picture and the end never wait for it, no writer outlives the saver, and a fault meanwhile still leaves its
report. The decode and the start are slowed by a stand-in (helpers/slowdecode, copied beside a copy of the saver as
its crash-report library), so the rows take the same time on every machine and build."""

import os
import re
import shutil
import time

import harness
from harness import wait_until
from hostkit import HostCase
from windowkit import WM_CLOSE, close_enough, make_picture, screenshot

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
# The stand-in's load of a "slow" or "hold" file takes 6 s. With the decode off the window's thread, the longest wait
# for a WM_NULL answer measured 2 to 14 ms (both builds, both Wines, 0.3 to 48 MP photos too), and a run ended 0.01
# to 0.02 s after the move or close; with the decode on the window's thread both took 5.8 to 6 s. Half a second and
# two seconds leave that noise far behind (a loaded machine's Wine) and stay far from the decode's time.
ANSWER_BOUND_MS = 500 * harness.SLOWDOWN
END_BOUND_S = 2.0 * harness.SLOWDOWN
PARK = (300, 300)
LOG_RECORD = re.compile(rb"^\[INFO\|[\d: -]+\(PictureScreenSave:59\)\] image file = .*\\([^\\ ]+) \r$", re.M)


class Decoding(HostCase):
    def setUp(self):
        super().setUp()
        self.empty_log_folder()

    def empty_log_folder(self):
        shutil.rmtree(self.prefix.log_folder(), ignore_errors=True)
        os.makedirs(self.prefix.log_folder())
        with open(os.path.join(self.prefix.log_folder(), "log.ini"), "wb") as f:
            f.write(b"[filter]\r\nscreensaver.log=8\r\n")

    def show(self, name, pictures, real_crash_library=False, slow_writer_start=False, job_list=True):
        """A picture folder C:\\<name> of (file name, colour) pictures with a copy of the saver whose loads the
        stand-in slows; its playlist lists them in that order and the settings name the folder. With
        real_crash_library, the saver's crash library is started too, its writer's start slowed with
        slow_writer_start, and without job_list on a system that cannot start a process in a job."""
        folder = os.path.join(self.prefix.path, "drive_c", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for file_name, colour in pictures:
            make_picture(os.path.join(folder, file_name), [(colour,)])
        self.prefix.saver = harness.SAVER
        build = harness.BUILD
        self.prefix.use_saver_copy(folder, os.path.join(build, "helpers", "slowdecode.dll"))
        if real_crash_library:
            shutil.copy(os.path.join(build, "ZelCrashCatch.dll"), os.path.join(folder, "realcrashcatch.dll"))
            shutil.copy(os.path.join(build, "ZelCrashWriter.exe"), folder)
            for wanted, marker in ((slow_writer_start, "slowstart"), (not job_list, "nojoblist")):
                if wanted:
                    open(os.path.join(folder, marker), "wb").close()
        self.prefix.write_playlist([file_name for file_name, _ in pictures])
        self.prefix.write_settings(self.prefix.win_path(folder))
        self.record = os.path.join(folder, "slowdecode.txt")
        self.folder_name = name
        return folder

    def loads(self):
        """The stand-in's record of the slides' loads: (file name, thread) per load, in order. The show's first load,
        of the folder itself as a picture, is left out."""
        loads = [tuple(field.split("=")[-1] for field in line.split()[1:]) for line in self.recorded("load ")]
        return [load for load in loads if load[0] != self.folder_name]

    def writer_start(self):
        """The stand-in's record of the crash library's start of its writer, line by line."""
        return self.recorded("writer ")

    def recorded(self, kind):
        """The stand-in's record lines that begin with kind, in order."""
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line.strip() for line in f if line.startswith(kind)]

    def wait_loads(self, count):
        self.assertTrue(wait_until(lambda: len(self.loads()) >= count, 60 * harness.SLOWDOWN),
                        "loads recorded: %s" % self.loads())

    def wait_colour(self, colour, timeout):
        seen = wait_until(lambda: close_enough(screenshot().pixel(512, 384), colour), timeout, 0.2)
        self.assertTrue(seen, "expected %s, the screen shows %s" % (colour, screenshot().pixel(512, 384)))

    def longest_answer_ms(self, hwnd, span_ms):
        fields = harness.parse_fields(self.prefix.helper("answerwatch", hwnd, span_ms, timeout=120))
        self.assertNotIn("gone", fields)
        self.assertGreater(int(fields["answers"]), 0)
        return float(fields["longest"])

    def records(self):
        with open(os.path.join(self.prefix.log_folder(), "screensaver.log"), "rb") as f:
            return [name.decode() for name in LOG_RECORD.findall(f.read())]

    def test_the_window_answers_and_a_move_ends_it_while_a_photo_decodes(self):
        self.show("answers", [("slow-green.png", GREEN), ("red.png", RED), ("blue.png", BLUE)])
        harness.xdotool("mousemove", *PARK)
        saver, window = self.start_full_screen(keyboard=True)
        hwnd = window["hwnd"]
        # The first paint asked for the slow photo; its load runs off the window's thread for 6 s.
        self.wait_loads(1)
        self.assertEqual(self.loads()[0], ("slow-green.png", "other"))
        longest = self.longest_answer_ms(hwnd, 3000)
        print("longest wait for an answer during the decode: %.1f ms" % longest)
        self.assertLess(longest, ANSWER_BOUND_MS, "the longest wait for an answer during the decode")
        # Each slide on its tick, in the playlist's order, shown once decoded.
        for colour in (GREEN, RED, BLUE):
            self.wait_colour(colour, 30 * harness.SLOWDOWN)
        self.assertEqual(self.records(), ["slow-green.png", "red.png", "blue.png"])
        # The show starts again with the slow photo: a move of 5 pixels during its decode ends the run.
        self.wait_loads(4)
        self.assertEqual(self.loads()[3][0], "slow-green.png")
        moved = time.monotonic()
        harness.xdotool("mousemove", PARK[0] + 3, PARK[1] + 4)
        self.assertEqual(saver.wait(30), 0)
        print("from the move to the end: %.2f s" % (time.monotonic() - moved))
        self.assertLess(time.monotonic() - moved, END_BOUND_S, "the time from the move to the end of the run")
        self.assertEqual(self.records(), ["slow-green.png", "red.png", "blue.png", "slow-green.png"])

    def test_a_close_during_a_decode_ends_the_run_at_once(self):
        # Full screen, the close posted as the system's power request posts it, the decode holding the loader's lock;
        # and the preview, its parent gone.
        self.show("closes", [("hold-green.png", GREEN)])
        saver, window = self.start_full_screen()
        self.wait_loads(1)
        self.post(window["hwnd"], WM_CLOSE)
        closed = time.monotonic()
        self.assertEqual(saver.wait(30), 0)
        self.assertLess(time.monotonic() - closed, END_BOUND_S, "the time from the close to the end of the run")

        self.show("closes-preview", [("slow-green.png", GREEN)])
        _, fields = self.start_parent(320, 240, 120 * harness.SLOWDOWN)
        saver = self.start_shown("/p", fields["hwnd"], find=lambda: self.winfo.child(fields["hwnd"]))[0]
        self.wait_loads(1)
        # The parent window is destroyed on WM_CLOSE; the preview goes with it. Timed from the posting helper's end,
        # so that a slow start of that helper on a loaded machine is not counted.
        self.post(fields["hwnd"], WM_CLOSE)
        closed = time.monotonic()
        self.assertEqual(saver.wait(30), 0)
        self.assertLess(time.monotonic() - closed, END_BOUND_S, "the time from the parent's close to the end")

    def test_a_fault_in_the_decode_ends_the_run_as_a_crash_with_one_report(self):
        # Also while the writer is still being made, which the crash waits for within the ready bound; and where the
        # system cannot start a process in a job, when the writer is made on the window's thread instead.
        for slow_start, job_list, start in ((False, True, []),
                                            (True, True, ["writer start thread=other", "writer made"]),
                                            (True, False, ["writer start thread=window", "writer made"])):
            with self.subTest(writer_start="slow" if slow_start else "usual", job_list=job_list):
                self.empty_log_folder()
                self.show("crashes", [("fault.png", GREEN)], real_crash_library=True, slow_writer_start=slow_start,
                          job_list=job_list)
                saver, _ = self.start_full_screen()
                self.assertEqual(saver.wait(120), -1)
                self.assertEqual(self.loads(), [("fault.png", "other")])
                reports = [name for name in os.listdir(self.prefix.log_folder()) if name.lower().endswith(".dmp")]
                self.assertEqual(len(reports), 1, reports)
                self.assertEqual(self.writer_start(), start)

    def test_the_first_picture_and_the_end_never_wait_for_the_writers_start(self):
        # The writer's process is made at once and its first thread is then held 6 s: the first picture is drawn and a
        # move ends the run meanwhile; the writer, half-made, ends with the saver only through the job it was born
        # in.
        self.show("writerstart", [("red.png", RED)], real_crash_library=True, slow_writer_start=True)
        harness.xdotool("mousemove", *PARK)
        saver, window = self.start_full_screen(keyboard=True)
        self.assertIsNotNone(window, "no saver window shown")
        self.wait_colour(RED, 30 * harness.SLOWDOWN)
        self.assertEqual(self.writer_start(), ["writer start thread=other"],
                         "the writer's start once the picture was on screen")
        self.assertEqual(len(harness.writer_processes(self.prefix)), 1)
        moved = time.monotonic()
        harness.xdotool("mousemove", PARK[0] + 3, PARK[1] + 4)
        self.assertEqual(saver.wait(30), 0)
        self.assertLess(time.monotonic() - moved, END_BOUND_S, "the time from the move to the end of the run")
        self.assertTrue(wait_until(lambda: not harness.writer_processes(self.prefix), 10 * harness.SLOWDOWN),
                        "a writer outlived the saver: %s" % harness.writer_processes(self.prefix))
