"""Closing rules of the full-screen saver: what closes it (a move of 5 pixels or more, key and button presses, loss
of activation, power events, SC_MONITORPOWER) and what does not (small moves, releases, double clicks, the wheel,
the swallowed system commands). Every close ends the run with 0."""

import unittest

import harness
from hostkit import HostCase
from windowkit import (SC_MONITORPOWER, SC_NEXTWINDOW, SC_PREVWINDOW, SC_SCREENSAVE, WM_ACTIVATE, WM_ACTIVATEAPP,
                       WM_CLOSE, WM_KEYUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_MBUTTONDBLCLK, WM_MBUTTONUP,
                       WM_MOUSEHWHEEL, WM_MOUSEMOVE, WM_MOUSEWHEEL, WM_NCACTIVATE, WM_POWER,
                       WM_POWERBROADCAST, WM_RBUTTONDBLCLK, WM_RBUTTONUP, WM_SYSCOMMAND, WM_SYSKEYUP)

PBT_APMPOWERSTATUSCHANGE = 10
RESUME_EVENTS = (6, 7, 8, 18)  # critical, suspend, standby, automatic
PBTF_APMRESUMEFROMFAILURE = 1
PARK = (400, 300)


class MouseMoves(HostCase):
    """Under Xvfb the moves are exact and Wine's GetCursorPos follows them, absolute or relative (no pointer
    acceleration applies to xdotool's moves). What once looked like a lost pixel was the close itself taking 2 s
    without a window manager (see HostCase), so a check that waited less saw a 5-pixel move "not close". To keep
    the reference exact, the cursor is parked before the saver starts, each move is waited for until Wine reports
    it, and a non-closing move is followed by a WM_MOUSEMOVE sent to the window, so that the rule has certainly
    run with the new position before the check."""

    def park_and_start(self):
        harness.xdotool("mousemove", *PARK)
        self.wait_cursor(PARK)
        # The moves go through X: its pointer events reach the window once Wine has put it on the screen.
        saver, window = self.start_full_screen(keyboard=True)
        # The window opening under the cursor gets a WM_MOUSEMOVE at the reference itself, which must not close.
        self.assertRunning(saver, window["hwnd"], "when its window opened under the cursor")
        return saver, window["hwnd"]

    def wait_cursor(self, at):
        seen = harness.wait_until(lambda: self.winfo.cursor() == at, timeout=5)
        self.assertTrue(seen, "Wine reports the cursor at %s, not %s" % (self.winfo.cursor(), at))

    def move_to(self, dx, dy):
        at = (PARK[0] + dx, PARK[1] + dy)
        harness.xdotool("mousemove", *at)
        self.wait_cursor(at)

    def test_four_pixels_stay_and_the_fifth_closes(self):
        saver, hwnd = self.park_and_start()
        self.move_to(2, 2)
        self.send(hwnd, WM_MOUSEMOVE)
        self.assertRunning(saver, hwnd, "after a move of 4 pixels")
        # Small moves leave the reference where it was: one more pixel makes 5 from it.
        self.move_to(3, 2)
        self.assertEnds(saver, 0)

    def test_relative_moves_count_from_the_reference(self):
        saver, hwnd = self.park_and_start()
        harness.xdotool("mousemove_relative", "--", -1, -3)
        self.wait_cursor((PARK[0] - 1, PARK[1] - 3))
        self.send(hwnd, WM_MOUSEMOVE)
        self.assertRunning(saver, hwnd, "after a move of 4 pixels up and left")
        harness.xdotool("mousemove_relative", "--", -1, 0)
        self.assertEnds(saver, 0)


class InputThatCloses(HostCase):
    """Keys and buttons go through X: each case waits until they reach the window, not only until it is shown."""

    def test_key_press(self):
        saver, _ = self.start_full_screen(keyboard=True)
        harness.xdotool("key", "a")
        self.assertEnds(saver, 0)

    def test_system_key_press(self):
        saver, _ = self.start_full_screen(keyboard=True)
        harness.xdotool("key", "alt")  # WM_SYSKEYDOWN
        self.assertEnds(saver, 0)

    def test_button_presses(self):
        for button in (1, 2, 3):
            with self.subTest(button=button):
                self.setUp()
                saver, _ = self.start_full_screen(keyboard=True)
                harness.xdotool("mousedown", button)
                harness.xdotool("mouseup", button)
                self.assertEnds(saver, 0)


class MessagesThatClose(HostCase):
    """Each row starts a saver of its own and must end it with 0."""

    ROWS = [
        ("activation lost", WM_ACTIVATEAPP, 0, 0),
        ("PWR_CRITICALRESUME", WM_POWER, 3, 0),
        ("PBT_APMQUERYSUSPEND", WM_POWERBROADCAST, 0, 0),
        ("PBT_APMSUSPEND", WM_POWERBROADCAST, 4, 0),
        ("PBT_APMRESUMESUSPEND", WM_POWERBROADCAST, 7, 0),
        ("PBT_APMRESUMEAUTOMATIC", WM_POWERBROADCAST, 18, 0),
        ("unknown event 9", WM_POWERBROADCAST, 9, 0),
        ("unknown event 19", WM_POWERBROADCAST, 19, 0),
        ("SC_MONITORPOWER off", WM_SYSCOMMAND, SC_MONITORPOWER, 2),
    ]

    def test_rows(self):
        for name, message, wparam, lparam in self.ROWS:
            with self.subTest(name):
                self.setUp()
                saver, window = self.start_full_screen()
                self.post(window["hwnd"], message, wparam, lparam)
                self.assertEnds(saver, 0)

    def test_another_window_taking_the_foreground(self):
        saver, window = self.start_full_screen()
        self.start_parent(200, 100, 5)
        self.assertEnds(saver, 0)


class WhatDoesNotClose(HostCase):
    def test_releases_double_clicks_wheel_and_other_messages(self):
        # The wheel turns through X (below): it must reach the window, or its rows would pass unseen.
        saver, window = self.start_full_screen(keyboard=True)
        hwnd = window["hwnd"]
        posted = [
            (WM_KEYUP, 0x41, 0xC01E0001),
            (WM_SYSKEYUP, 0x12, 0xC0380001),
            (WM_LBUTTONUP, 0, 0),
            (WM_RBUTTONUP, 0, 0),
            (WM_MBUTTONUP, 0, 0),
            (WM_LBUTTONDBLCLK, 1, 0),
            (WM_RBUTTONDBLCLK, 2, 0),
            (WM_MBUTTONDBLCLK, 0x10, 0),
            (WM_MOUSEWHEEL, 120 << 16, 0),
            (WM_MOUSEHWHEEL, 120 << 16, 0),
            (WM_ACTIVATEAPP, 1, 0),
            (WM_ACTIVATE, 0, 0),
            (WM_NCACTIVATE, 0, 0),
            (WM_POWER, 0, 0),
            (WM_POWER, 2, 0),
            (WM_POWER, 4, 0),
            (WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0),  # the AC line status did not change
        ] + [(WM_POWERBROADCAST, event, PBTF_APMRESUMEFROMFAILURE) for event in RESUME_EVENTS]
        for message, wparam, lparam in posted:
            self.post(hwnd, message, wparam, lparam)
        # The wheel turned for real: buttons 4 to 7 reach Windows programs as WM_MOUSEWHEEL and WM_MOUSEHWHEEL.
        for button in (4, 5, 6, 7):
            harness.xdotool("click", button)
        self.assertRunning(saver, hwnd, "on a release, a double click, the wheel or a message without a rule")

        for command in (SC_SCREENSAVE, SC_NEXTWINDOW, SC_PREVWINDOW):
            with self.subTest(command=hex(command)):
                self.assertEqual(0, self.send(hwnd, WM_SYSCOMMAND, command))
        self.assertRunning(saver, hwnd, "on a swallowed system command")
        self.assertEqual(hwnd, self.saver_window())

        self.post(hwnd, WM_CLOSE)
        self.assertEnds(saver, 0)


if __name__ == "__main__":
    unittest.main()
