"""How the saver presents itself to Windows: the application manifest (per-monitor DPI awareness, supported
versions, common controls 6), the version resource and string 1, the name in Windows' screen-saver list. Read
from the PE resource section of both builds; the crash library carries a version resource too. Wine does not
scale programs that are not DPI-aware, so the manifest's effect cannot be seen here: the saver is only shown
to still run full screen and configure with it."""

import os
import unittest
import xml.etree.ElementTree as ET

import harness
from harness import peimage
from windowkit import IDOK, WM_COMMAND

BUILDS = harness.BUILDS
RT_VERSION, RT_MANIFEST = peimage.RT_VERSION, peimage.RT_MANIFEST
VERSION_TEXT = "1.0.0.0"

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

EXPECTED_MANIFEST = {
    "dependencies": [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")],
    "supportedOS": {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
    },
    "windowsSettings": {SETTINGS_2005 + "dpiAware": "true/pm",
                        SETTINGS_2016 + "dpiAwareness": "PerMonitorV2, PerMonitor"},
    "executionLevel": ("asInvoker", "false"),
}


def resource(resources, kind, name):
    """The one resource of this type and name, whatever its language."""
    matches = [value for (t, n, _lang), value in resources.items() if (t, n) == (kind, name)]
    if len(matches) != 1:
        raise AssertionError("%d resources of type %d, name %d" % (len(matches), kind, name))
    return matches[0]


def manifest_declarations(text):
    root = ET.fromstring(text)
    assert root.tag == ASM_V1 + "assembly", root.tag
    dependencies = [(identity.get("name"), identity.get("version"), identity.get("publicKeyToken"))
                    for identity in root.iterfind(ASM_V1 + "dependency/" + ASM_V1 + "dependentAssembly/" + ASM_V1 +
                                                  "assemblyIdentity")]
    supported = [os_.get("Id") for os_ in root.iter(COMPATIBILITY + "supportedOS")]
    settings = {}
    for element in root.iter(ASM_V3 + "windowsSettings"):
        for setting in element:
            assert setting.tag not in settings, "declared twice: " + setting.tag
            settings[setting.tag] = setting.text.strip()
    levels = [(level.get("level"), level.get("uiAccess")) for level in root.iter(ASM_V3 + "requestedExecutionLevel")]
    assert len(supported) == len(set(supported)), supported
    assert len(levels) == 1, levels
    return {"dependencies": dependencies, "supportedOS": set(supported), "windowsSettings": settings,
            "executionLevel": levels[0]}


class Resources(unittest.TestCase):
    def images(self, name):
        """(arch, image) of each build's image."""
        found = []
        for arch, build in BUILDS.items():
            path = os.path.join(build, name)
            if arch != harness.ARCH and not os.path.exists(path):
                harness.record_skip(self.id() + " " + arch, "no %s build (test_pe_image fails on it)" % arch)
                continue
            found.append((arch, peimage.PeImage(path)))
        return found

    def version_strings(self, image):
        """The texts and the fixed file version of the image's one version resource."""
        resource(image.resources(), RT_VERSION, 1)
        return image.version_strings(), image.file_version()

    def test_saver_embeds_the_manifest_with_exactly_these_declarations(self):
        manifests = []
        for arch, image in self.images("ZelWallPaper.scr"):
            with self.subTest(arch=arch):
                manifest = resource(image.resources(), RT_MANIFEST, 1)
                manifests.append(manifest)
                self.assertEqual(manifest_declarations(manifest), EXPECTED_MANIFEST)
        self.assertEqual(len(set(manifests)), 1, "the builds embed different manifests")

    def test_crash_writer_embeds_a_manifest_of_the_same_systems_without_controls_or_elevation(self):
        # The writer has no window: no common controls and no DPI setting, the same Windows and rights.
        expected = dict(EXPECTED_MANIFEST, dependencies=[], windowsSettings={})
        for arch, image in self.images("ZelCrashWriter.exe"):
            with self.subTest(arch=arch):
                self.assertEqual(manifest_declarations(resource(image.resources(), RT_MANIFEST, 1)), expected)

    def test_saver_version_and_name(self):
        for arch, image in self.images("ZelWallPaper.scr"):
            with self.subTest(arch=arch):
                strings, version = self.version_strings(image)
                self.assertEqual(version, VERSION_TEXT)
                self.assertEqual(strings["ProductName"], "ZelWallPaper")
                self.assertEqual(strings["FileDescription"], "ZelWallPaper Screen Saver")
                self.assertEqual(strings["FileVersion"], VERSION_TEXT)
                self.assertEqual(strings["OriginalFilename"], "ZelWallPaper.scr")
                self.assertRegex(strings["LegalCopyright"], r"^Copyright \(C\) \d{4} ZelWallPaper$")
                self.assertEqual(image.string(1), "ZelWallPaper")

    def test_crash_library_and_writer_versions(self):
        for name in ("ZelCrashCatch.dll", "ZelCrashWriter.exe"):
            for arch, image in self.images(name):
                with self.subTest(image=name, arch=arch):
                    strings, version = self.version_strings(image)
                    self.assertEqual(version, VERSION_TEXT)
                    self.assertEqual(strings["ProductName"], "ZelWallPaper")
                    self.assertEqual(strings["OriginalFilename"], name)


class RunsWithTheManifest(harness.SaverTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix.write_settings(screensave=r"C:\no-picture.bmp")

    def tearDown(self):
        self.prefix.saver = harness.SAVER

    def test_full_screen_run_starts_and_closes_on_a_key(self):
        for arch, build in BUILDS.items():
            self.prefix.saver = os.path.join(build, "ZelWallPaper.scr")
            with self.subTest(arch=arch):
                if not os.path.exists(self.prefix.saver):
                    self.skipTest("no %s build (test_pe_image fails on it)" % arch)
                if arch == "i686" and not harness.RUNS_32BIT:
                    self.skipTest(harness.NO_32BIT_REASON + ": the static checks above cover the i686 image")
                saver = self.prefix.start("/s")
                try:
                    # The key goes through X: the wait is until it reaches the window, not only until it is shown.
                    self.assertIsNotNone(self.prefix.winfo.wait_shown(keyboard=True),
                                         "no saver window that gets the keyboard")
                    harness.xdotool("key", "a")
                    self.assertEqual(saver.wait(30), 0)
                finally:
                    saver.kill()

    def test_settings_dialog_opens_and_closes(self):
        saver = self.prefix.start("/c")
        try:
            dialog = self.prefix.winfo.wait_shown(lambda: self.prefix.winfo.dialog("ZelWallPaper Screen Saver"),
                                                  running=saver.running)
            self.assertTrue(dialog, "no settings dialog shown")
            self.prefix.winfo.post(dialog["hwnd"], WM_COMMAND, IDOK)
            self.assertEqual(saver.wait(30), 1)
        finally:
            saver.kill()


if __name__ == "__main__":
    unittest.main()
