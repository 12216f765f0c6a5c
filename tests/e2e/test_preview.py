"""The preview: a child window "Preview" filling its parent's client area, which no input closes, which hands help
and context-menu requests to its parent, and which ends with 0 when its parent goes."""

import unittest

import harness
from hostkit import HostCase
from windowkit import (WM_ACTIVATEAPP, WM_CLOSE, WM_CONTEXTMENU, WM_KEYDOWN, WM_LBUTTONDOWN, WM_MBUTTONDOWN,
                       WM_MOUSEMOVE, WM_POWERBROADCAST, WM_RBUTTONDOWN, WM_SYSKEYDOWN)


class Preview(HostCase):
    def start_preview(self, width=320, height=240, seconds=120, switch="/p"):
        """The parent helper process, its fields, the saver and its child window's fields. The parent lives until
        a case closes it, or for its time at most: a parent that ended on a timer of a few seconds ended, on a busy
        machine or under emulation, before the case had posted its last messages (one helper run each)."""
        parent, fields = self.start_parent(width, height, seconds * harness.SLOWDOWN)
        def find():
            return self.winfo.child(fields["hwnd"])
        if int(fields["clientwidth"]) and int(fields["clientheight"]):
            return (parent, fields) + self.start_shown(switch, fields["hwnd"], find=find)
        # A window of no size is never shown: Windows finds no window at its centre.
        saver = self.start(switch, fields["hwnd"])
        return parent, fields, saver, self.wait_visible(find)

    def test_child_fills_the_parent_client_area(self):
        for switch in ("/p", "/l"):
            with self.subTest(switch=switch):
                _, parent, saver, child = self.start_preview(switch=switch)
                self.assertEqual(("WindowsScreenSaverClass", "Preview"), (child["class"], child["title"]))
                self.assertEqual("0x52000000", child["style"])  # WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN
                self.assertEqual(parent["hwnd"], child["parent"])
                x, y = int(parent["clientx"]), int(parent["clienty"])
                self.assertEqual((x, y, x + int(parent["clientwidth"]), y + int(parent["clientheight"])),
                                 tuple(int(child[k]) for k in ("left", "top", "right", "bottom")))
                self.post(child["hwnd"], WM_CLOSE)
                self.assertEnds(saver, 0)

    def test_empty_client_area_gives_an_empty_window_that_runs(self):
        # A captioned window keeps a minimum width, so the parent's client area is empty by its height.
        _, parent, saver, child = self.start_preview(0, 0)
        self.assertEqual("0", parent["clientheight"])
        self.assertEqual(child["top"], child["bottom"])
        self.assertEqual(int(parent["clientwidth"]), int(child["right"]) - int(child["left"]))
        self.assertRunning(saver, child["hwnd"])
        self.post(child["hwnd"], WM_CLOSE)
        self.assertEnds(saver, 0)

    def test_no_input_closes_it_and_it_ends_with_its_parent(self):
        parent, fields, saver, child = self.start_preview()
        hwnd = child["hwnd"]
        x, y = int(fields["clientx"]), int(fields["clienty"])
        harness.xdotool("mousemove", x + 50, y + 50)
        harness.xdotool("mousemove", x + 150, y + 120)
        for button in (1, 2, 3):
            harness.xdotool("click", button)
        harness.xdotool("key", "a", "Return")
        for message, wparam in ((WM_KEYDOWN, 0x41), (WM_SYSKEYDOWN, 0x12), (WM_LBUTTONDOWN, 1), (WM_RBUTTONDOWN, 2),
                                (WM_MBUTTONDOWN, 0x10), (WM_MOUSEMOVE, 0), (WM_ACTIVATEAPP, 0),
                                (WM_POWERBROADCAST, 4)):
            self.post(hwnd, message, wparam, 0x00500050)
        self.assertRunning(saver, hwnd, "on input in the preview")
        # The parent window is destroyed on WM_CLOSE; the preview goes with it.
        self.post(fields["hwnd"], WM_CLOSE)
        self.assertEnds(saver, 0, timeout=20)

    def test_help_and_context_menu_go_to_the_parent(self):
        parent, fields, saver, child = self.start_preview()
        hwnd = child["hwnd"]
        self.assertEqual(1, self.send(hwnd, WM_CONTEXTMENU, int(hwnd), 0x00280014))
        # WM_HELP is answered with 1 too, but the system refuses to post it on (its lParam points to a HELPINFO, and
        # messages below WM_USER that carry pointers cannot be posted), so the parent never sees it.
        # The helper waits for the answer as long as the saver's thread works (see winfo's send).
        answer = harness.parse_fields(self.prefix.helper("hostprobe", "help", hwnd, timeout=600))
        self.assertEqual("1", answer["result"])
        self.post(fields["hwnd"], WM_CLOSE)
        self.assertEnds(saver, 0, timeout=20)
        received = parent.stdout.read().decode()
        self.assertIn("received=WM_CONTEXTMENU wparam=%s lparam=%d" % (fields["hwnd"], 0x00280014), received)


if __name__ == "__main__":
    unittest.main()
