"""The six shipped images (the saver, its crash-report library and the library's report writer, for i686 and
x86_64) load on the oldest Windows each build serves: Windows XP SP3 for i686, Windows XP x64 / Server 2003 SP2
for x86_64.

Every imported DLL!function is held against windows_import_floors.tsv, the oldest Windows that has it by the
Windows API reference; so is every PE header field the loader judges the image by. Run as a program, it checks
the images named on its command line and prints what fails, for a scratch build:
    python3 tests/e2e/test_pe_image.py build/win32/ZelWallPaper.scr ...
"""

import copy
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "lib"))
from peimage import PeImage as Image  # noqa: E402

BUILD_ROOT = os.path.dirname(os.path.abspath(os.environ.get("ZEL_BUILD_DIR", os.path.join(HERE, "..", "..",
                                                                                          "build", "win64"))))
FLOORS_FILE = os.path.join(HERE, "windows_import_floors.tsv")

# NT versions of the names the reference uses for the oldest client and server.
RELEASES = {"2000": (5, 0), "XP": (5, 1), "2003": (5, 2), "Vista": (6, 0), "2008": (6, 0), "7": (6, 1),
            "2008 R2": (6, 1), "8": (6, 2), "2012": (6, 2), "8.1": (6, 3), "10": (10, 0)}


class Floor:
    """The oldest Windows a build serves: its NT version, and whether it is a 64-bit Windows."""

    def __init__(self, name, version, x64):
        self.name, self.version, self.x64 = name, version, x64

    def has(self, client, server):
        """Whether a function with these reference floors exists on this Windows. XP x64 is built on the Server
        2003 code, so either floor admits an x86_64 function; 32-bit XP has only what its client floor admits."""
        if client == "x64":
            return self.x64
        if RELEASES[client] <= self.version:
            return True
        return self.x64 and RELEASES[server] <= self.version


I686_FLOOR = Floor("Windows XP SP3", (5, 1), x64=False)
X64_FLOOR = Floor("Windows XP x64 / Server 2003 SP2", (5, 2), x64=True)
SHIPPED = [(folder, name, floor) for folder, floor in (("win32", I686_FLOOR), ("win64", X64_FLOOR))
           for name in ("ZelWallPaper.scr", "ZelCrashCatch.dll", "ZelCrashWriter.exe")]

# Libraries every Windows installation has; a run-time DLL of the compiler (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll) would mean the static link failed.
WINDOWS_LIBRARIES = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "comctl32.dll",
    "gdiplus.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "imm32.dll", "version.dll",
}


def read_floors(path=FLOORS_FILE):
    floors = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            if line.startswith("#") or not line.strip():
                continue
            name, client, server, _source = line.rstrip("\n").split("\t", 3)
            for release in (client, server):
                assert release == "x64" or release in RELEASES, "unknown release %r for %s" % (release, name)
            floors[name.lower()] = (client, server)
    return floors


def problems(image, floor, floors):
    """Every reason this image would not load on the floor's Windows, each naming what is wrong."""
    found = []
    imports = image.imports()
    if not imports:
        found.append("no import table found")
    for name in imports:
        dll = name.split("!", 1)[0]
        if dll not in WINDOWS_LIBRARIES:
            found.append("%s: not a library of Windows" % name)
        elif name.lower() not in floors:
            found.append("%s: not in %s; add it from its reference page" % (name, os.path.basename(FLOORS_FILE)))
        elif not floor.has(*floors[name.lower()]):
            found.append("%s: needs Windows %s (client) / %s (server), newer than %s"
                         % ((name,) + floors[name.lower()] + (floor.name,)))
    pe32_plus = floor.x64
    magic = image.header["Magic"]
    if magic != (0x20B if pe32_plus else 0x10B):
        found.append("PE magic %04x, expected %s" % (magic, "PE32+" if pe32_plus else "PE32"))
    for kind in ("OperatingSystem", "Subsystem"):
        version = image.version(kind)
        if version > floor.version:
            found.append("%s version %d.%d is newer than %s" % ((kind,) + version + (floor.name,)))
    subsystem = image.header["Subsystem"]
    allowed = {2} if image.path.endswith((".scr", ".exe")) else {2, 3}  # a library's is not used by the loader
    if subsystem not in allowed:
        found.append("subsystem %d, expected the Windows GUI (2)" % subsystem)
    return found


def shipped_images():
    return [(os.path.join(BUILD_ROOT, folder, name), floor) for folder, name, floor in SHIPPED]


class ShippedImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.floors = read_floors()

    def test_every_shipped_image_loads_on_its_oldest_windows(self):
        for path, floor in shipped_images():
            with self.subTest(image=os.path.relpath(path, BUILD_ROOT)):
                self.assertTrue(os.path.exists(path), "missing: " + path)
                self.assertEqual(problems(Image(path), floor, self.floors), [])

    def savers(self):
        """The saver of each build, with the floor it serves."""
        return [(Image(path), floor) for path, floor in shipped_images() if path.endswith(".scr")]

    def test_check_names_an_import_the_oldest_windows_lacks(self):
        # One import of each saver held back in the table; whether its floor still has it. XP x64 / Server 2003 SP2
        # has what either floor admits; 32-bit XP SP3 only what the client floor admits.
        cases = [
            (I686_FLOOR, ("Vista", "2008"), False),
            (I686_FLOOR, ("Vista", "2003"), False),
            (I686_FLOOR, ("x64", "x64"), False),
            (I686_FLOOR, ("XP", "2003"), True),
            (X64_FLOOR, ("Vista", "2008"), False),
            (X64_FLOOR, ("7", "2008 R2"), False),
            (X64_FLOOR, ("Vista", "2003"), True),
            (X64_FLOOR, ("x64", "x64"), True),
        ]
        images = {floor: image for image, floor in self.savers()}
        for floor, held_back, has_it in cases:
            with self.subTest(floor=floor.name, table=held_back):
                image = images[floor]
                name = image.imports()[0]
                floors = dict(self.floors)
                floors[name.lower()] = held_back
                expected = [] if has_it else ["%s: needs Windows %s (client) / %s (server), newer than %s"
                                              % ((name,) + held_back + (floor.name,))]
                self.assertEqual(problems(image, floor, floors), expected)

    def test_check_names_a_header_newer_than_the_oldest_windows(self):
        # Header fields raised to a release: only one newer than the floor fails, and it is named.
        cases = [("OperatingSystem", (5, 2), I686_FLOOR), ("Subsystem", (5, 2), I686_FLOOR),
                 ("Subsystem", (6, 0), I686_FLOOR), ("OperatingSystem", (5, 2), X64_FLOOR),
                 ("Subsystem", (5, 2), X64_FLOOR), ("OperatingSystem", (6, 0), X64_FLOOR),
                 ("Subsystem", (6, 0), X64_FLOOR)]
        images = {floor: image for image, floor in self.savers()}
        for kind, version, floor in cases:
            with self.subTest(field=kind, version=version, floor=floor.name):
                image = copy.copy(images[floor])
                image.header = dict(image.header)
                for part, number in zip(("Major", "Minor"), version):
                    image.header["%s%sVersion" % (part, kind)] = number
                expected = [] if version <= floor.version else ["%s version %d.%d is newer than %s"
                                                                 % ((kind,) + version + (floor.name,))]
                self.assertEqual(problems(image, floor, self.floors), expected)

    def test_check_names_an_import_missing_from_the_table(self):
        for image, floor in self.savers():
            with self.subTest(floor=floor.name):
                name = image.imports()[0]
                floors = dict(self.floors)
                del floors[name.lower()]
                self.assertEqual(problems(image, floor, floors),
                                 ["%s: not in windows_import_floors.tsv; add it from its reference page" % name])

    def test_imports_by_ordinal_are_named_by_library_and_ordinal(self):
        # A library that exports one function by name and one by ordinal only, and a program of each build's
        # architecture that imports both: the ordinal one has no name.
        folder = tempfile.mkdtemp(prefix="zelwp-ordinal-")
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "lib.def"), "w") as f:
            f.write("LIBRARY fixture.dll\nEXPORTS\n    ByName @3\n    ByOrdinal @300 NONAME\n")
        with open(os.path.join(folder, "main.c"), "w") as f:
            f.write("void ByName(void);\nvoid ByOrdinal(void);\nvoid start(void) { ByName(); ByOrdinal(); }\n")
        for target, entry in (("i686-w64-mingw32", "_start"), ("x86_64-w64-mingw32", "start")):
            with self.subTest(target=target):
                library, program = (os.path.join(folder, target + suffix) for suffix in (".a", ".exe"))
                subprocess.run([target + "-dlltool", "-d", os.path.join(folder, "lib.def"), "-l", library],
                               check=True)
                subprocess.run([target + "-gcc", "-nostdlib", "-e", entry, "-o", program,
                                os.path.join(folder, "main.c"), library], check=True)
                self.assertEqual(sorted(Image(program).imports()), ["fixture.dll!#300", "fixture.dll!ByName"])

    def test_the_table_has_no_stale_rows(self):
        # Every row is imported by some image, so the table stays the list of what the product relies on.
        imported = {name.lower() for path, _floor in shipped_images() if os.path.exists(path)
                    for name in Image(path).imports()}
        self.assertEqual(sorted(set(self.floors) - imported), [])


def main(paths):
    floors = read_floors()
    failed = False
    for path in paths:
        image = Image(path)
        floor = X64_FLOOR if image.pe32_plus else I686_FLOOR
        found = problems(image, floor, floors)
        print("%s (%s): %s" % (path, floor.name, "ok" if not found else "FAILS"))
        for problem in found:
            print("    " + problem)
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        sys.exit(main(sys.argv[1:]))
    unittest.main()
