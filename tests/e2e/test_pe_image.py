"""The shipped i686 saver image: a 32-bit GUI program that needs nothing but Windows' own libraries."""

import os
import re
import subprocess
import unittest

import harness

WIN32_SAVER = os.path.normpath(os.path.join(harness.BUILD, "..", "win32", "ZelWallPaper.scr"))
OBJDUMP = "x86_64-w64-mingw32-objdump"

# Libraries every Windows installation has; a run-time DLL of the compiler (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll) would mean the static link failed.
WINDOWS_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "comctl32.dll",
    "gdiplus.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "imm32.dll", "version.dll",
}


@unittest.skipUnless(os.path.exists(WIN32_SAVER), "the i686 build is missing: " + WIN32_SAVER)
class ShippedImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump = subprocess.run([OBJDUMP, "-p", WIN32_SAVER], capture_output=True, text=True,
                                  check=True).stdout

    def test_is_pe32_for_i386(self):
        self.assertRegex(self.dump, r"file format pei-i386")
        self.assertRegex(self.dump, r"(?m)^Magic\s+010b\b")  # PE32, not PE32+

    def test_gui_subsystem(self):
        self.assertRegex(self.dump, r"(?m)^Subsystem\s+00000002\b")

    def test_imports_only_windows_libraries(self):
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.dump)}
        self.assertTrue(imported, "no import table found")
        self.assertLessEqual(imported, WINDOWS_LIBRARIES, "foreign libraries: %s" % (imported - WINDOWS_LIBRARIES))


if __name__ == "__main__":
    unittest.main()
