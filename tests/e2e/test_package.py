"""The distribution files of tools/package: the Windows Installer package of each build and the portable archive.

The packages' tables and the archive are checked for both architectures; under Wine the x64 package goes through
a whole life in a fresh prefix, installed silently as an administrator deploying it would: an older version
first, then an upgrade to this one, a refused downgrade, a full-screen run of the installed saver and the
uninstall, which must leave the user's own files and desktop settings as they were. The x86 package does the
same; its saver runs only where 32-bit Wine runs. Installing the packages of both architectures in turn leaves
one product each time, and where 32-bit Wine runs, a prefix of 32-bit Windows shows the x64 package refused.
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness

BUILD_ROOT = os.path.dirname(harness.BUILD)
BUILDS = {build.package: os.path.join(BUILD_ROOT, build.folder) for build in harness.builds.BUILDS}
FILES = ("ZelWallPaper.scr", "ZelCrashCatch.dll", "ZelCrashWriter.exe")
OLDER = "0.9.0"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
ERROR_INSTALL_FAILURE = 1603
ERROR_INSTALL_PLATFORM_UNSUPPORTED = 1633


def version_define(name):
    with open(os.path.join(harness.REPO, "res", "version.h"), encoding="utf-8") as f:
        return re.search(r'^#define ZEL_%s "(.*)"$' % name, f.read(), re.M).group(1)


VERSION = version_define("VERSION_TEXT")
PUBLISHER = version_define("PUBLISHER")
NAMES = {"x86": "ZelWallPaper Screen Saver", "x64": "ZelWallPaper Screen Saver (64-bit)"}
# The oldest Windows each package installs on: (condition, message).
XP_SP3 = ("Installed OR VersionNT > 501 OR (VersionNT = 501 AND ServicePackLevel >= 3)",
          "[ProductName] needs Windows XP with Service Pack 3, or a later Windows.")
XP_X64_SP2 = ("Installed OR VersionNT64 > 502 OR (VersionNT64 = 502 AND ServicePackLevel >= 2)",
              "[ProductName] needs Windows XP Professional x64 Edition or Windows Server 2003 with Service Pack 2, "
              "or a later Windows.")
# Where Windows Installer puts each package's files in a 64-bit prefix (SystemFolder of a 32-bit package is
# SysWOW64 there).
SYSTEM_FOLDERS = {"x86": "syswow64", "x64": "system32"}

_made = {}


def make_packages(version=None):
    """A scratch folder holding tools/package's output for the version (default: this build's). Never build/dist:
    tools/test runs both builds' suites at once, and each packs both builds."""
    key = version or VERSION
    if key not in _made:
        output = tempfile.mkdtemp(prefix="zelwp-dist-")
        args = [os.path.join(harness.REPO, "tools", "package"), "--output", output]
        if version:
            args += ["--version", version]
        subprocess.run(args, env=dict(os.environ, ZEL_BUILD_ROOT=BUILD_ROOT), check=True, stdout=subprocess.DEVNULL)
        _made[key] = output
    return _made[key]


def tearDownModule():
    for folder in _made.values():
        shutil.rmtree(folder, ignore_errors=True)


def package(arch, version=None):
    return os.path.join(make_packages(version), "ZelWallPaper-%s-%s.msi" % (version or VERSION, arch))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def table(msi, name):
    """The rows of one table as dicts, from msiinfo's export (names line, types line, key line, rows)."""
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, check=True, text=True).stdout
    lines = lines.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def summary(msi, field):
    """One field of the package's summary information, as msiinfo prints it."""
    info = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, check=True, text=True).stdout
    return re.search(r"^%s: (.*)$" % re.escape(field), info, re.M).group(1)


def packed(guid):
    """A GUID as Windows Installer spells it in registry key names: each group reversed, the last two by bytes."""
    digits = guid.strip("{}").replace("-", "").upper()
    swap = "".join(digits[i + 1] + digits[i] for i in range(16, 32, 2))
    return digits[7::-1] + digits[11:7:-1] + digits[15:11:-1] + swap


class PackageTables(unittest.TestCase):
    """What each package holds and what it will do, read from its tables: no Wine needed."""

    def test_each_package_installs_its_files_into_its_system_folder_and_nothing_else(self):
        expected = {
            # arch: (summary template, directory, component attributes: 256 = 64-bit component)
            "x86": ("Intel;1033", "SystemFolder", "0"),
            "x64": ("x64;1033", "System64Folder", "256"),
        }
        for arch, (platform, folder, attributes) in expected.items():
            with self.subTest(arch=arch):
                msi = package(arch)
                self.assertEqual(platform, summary(msi, "Template"))
                # The Windows Installer version the package asks for: 3.1, the one of Windows XP SP3.
                self.assertEqual("301", summary(msi, "Version").split()[0])
                self.assertEqual({(row["Directory"], row["Directory_Parent"]) for row in table(msi, "Directory")},
                                 {("TARGETDIR", ""), (folder, "TARGETDIR")})
                components = {row["Component"]: row for row in table(msi, "Component")}
                files = {row["FileName"]: row for row in table(msi, "File")}
                self.assertEqual(set(FILES), set(files))
                for name, row in files.items():
                    component = components[row["Component_"]]
                    self.assertEqual((folder, attributes, row["File"]),
                                     (component["Directory_"], component["Attributes"], component["KeyPath"]), name)
                self.assertEqual(len(FILES), len(components))
                # No registry value, shortcut, removal or custom action: the package changes nothing but its files.
                for name in ("Registry", "RemoveFile", "CustomAction", "Shortcut", "CreateFolder", "ServiceInstall"):
                    self.assertEqual([], table(msi, name), name)

    def test_cabinet_holds_exactly_the_build_files(self):
        for arch, build in BUILDS.items():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as out:
                subprocess.run(["msiextract", "-C", out, package(arch)], check=True, stdout=subprocess.DEVNULL)
                extracted = {os.path.relpath(os.path.join(d, f), out): os.path.join(d, f)
                             for d, _, names in os.walk(out) for f in names}
                self.assertEqual(len(FILES), len(extracted), sorted(extracted))
                for name in FILES:
                    found = [path for rel, path in extracted.items() if os.path.basename(rel) == name]
                    self.assertEqual([sha256(os.path.join(build, name))], [sha256(p) for p in found], name)

    def test_installed_apps_entry_and_upgrade_identity(self):
        codes = {}
        for arch in BUILDS:
            with self.subTest(arch=arch):
                current, older = properties(package(arch)), properties(package(arch, OLDER))
                self.assertEqual((NAMES[arch], VERSION, PUBLISHER, "1", "1", "1"),
                                 tuple(current.get(k) for k in ("ProductName", "ProductVersion", "Manufacturer",
                                                                "ARPNOREPAIR", "ARPNOMODIFY", "ALLUSERS")))
                self.assertEqual(OLDER, older["ProductVersion"])
                # One upgrade code for every version of an architecture; a product code of its own for each.
                self.assertEqual(current["UpgradeCode"], older["UpgradeCode"])
                self.assertNotEqual(current["ProductCode"], older["ProductCode"])
                self.assertEqual(current["ProductCode"], properties(package(arch))["ProductCode"])
                codes[arch] = current["UpgradeCode"]
        self.assertNotEqual(codes["x86"], codes["x64"])
        for arch, other in (("x86", "x64"), ("x64", "x86")):
            with self.subTest(arch=arch):
                upgrade = {(row["UpgradeCode"], row["VersionMin"], row["VersionMax"], row["Attributes"],
                            row["ActionProperty"]) for row in table(package(arch), "Upgrade")}
                # Older versions of the architecture are removed (1: migrate features), newer ones only detected
                # (2), neither bound included, so a package never removes itself. The other architecture's
                # product is removed whatever its version (256: the minimum included).
                self.assertEqual({(codes[arch], "", VERSION, "1", "WIX_UPGRADE_DETECTED"),
                                  (codes[arch], VERSION, "", "2", "WIX_DOWNGRADE_DETECTED"),
                                  (codes[other], "0.0.0", "", "256", "ZEL_OTHER_ARCH_FOUND")}, upgrade)
                # With its dialogs a package looks for related products on the user's side, and the installing
                # service takes over only secure properties: otherwise it would keep the other architecture.
                self.assertIn("ZEL_OTHER_ARCH_FOUND",
                              properties(package(arch))["SecureCustomProperties"].split(";"))

    def test_launch_conditions(self):
        downgrade = ("NOT WIX_DOWNGRADE_DETECTED",
                     "A newer version of [ProductName] is already installed. Nothing was changed.")
        for arch, expected in (("x86", {downgrade, XP_SP3}), ("x64", {downgrade, XP_X64_SP2})):
            with self.subTest(arch=arch):
                rows = {(row["Condition"], row["Description"]) for row in table(package(arch), "LaunchCondition")}
                self.assertEqual(expected, rows)


class PackageTool(unittest.TestCase):
    def test_versions_windows_installer_cannot_order_are_refused_and_nothing_is_written(self):
        # A fourth field other than 0 is ignored by upgrades, which would install two versions side by side.
        for version in ("1.0.0.1", "256.0.0", "1.0", "1.0.x"):
            with self.subTest(version=version), tempfile.TemporaryDirectory() as output:
                result = subprocess.run([os.path.join(harness.REPO, "tools", "package"), "--version", version,
                                         "--output", output], env=dict(os.environ, ZEL_BUILD_ROOT=BUILD_ROOT),
                                        capture_output=True, text=True)
                self.assertNotEqual(0, result.returncode)
                self.assertIn("version '%s'" % version, result.stderr)
                self.assertEqual([], os.listdir(output))

    def test_spellings_of_one_version_give_one_product(self):
        # Windows Installer reads the fields as numbers and a missing fourth one as 0: two product codes for one
        # version would install it twice, side by side.
        self.assertTrue(VERSION.endswith(".0"), VERSION)
        short = VERSION[:-2]
        for arch in BUILDS:
            with self.subTest(arch=arch):
                codes = {version: properties(package(arch, None if version == VERSION else version))["ProductCode"]
                         for version in (VERSION, short, "0" + short)}
                self.assertEqual(1, len(set(codes.values())), codes)


class PortableArchive(unittest.TestCase):
    def test_archive_holds_both_builds_the_install_text_and_their_checksums(self):
        top = "ZelWallPaper-%s/" % VERSION
        with zipfile.ZipFile(os.path.join(make_packages(), "ZelWallPaper-%s.zip" % VERSION)) as archive:
            contents = {name: archive.read(name) for name in archive.namelist()}
        expected = {top + "INSTALL.txt", top + "SHA256SUMS"} | {top + "%s/%s" % (arch, name)
                                                               for arch in BUILDS for name in FILES}
        self.assertEqual(expected, set(contents))
        for arch, build in BUILDS.items():
            for name in FILES:
                self.assertEqual(sha256(os.path.join(build, name)),
                                 hashlib.sha256(contents[top + "%s/%s" % (arch, name)]).hexdigest(), (arch, name))

        sums = {}
        for line in contents[top + "SHA256SUMS"].decode("ascii").splitlines():
            digest, name = line.split("  ", 1)
            sums[name] = digest
        self.assertEqual({name[len(top):] for name in expected} - {"SHA256SUMS"}, set(sums))
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(contents[top + name]).hexdigest(), digest, name)

        # The user's guide, as Notepad reads it on every Windows: ASCII with CRLF line ends. It names the
        # packages of this version and speaks of Windows only, not of the machines it was tested on.
        with open(os.path.join(harness.REPO, "package", "INSTALL.txt"), encoding="utf-8") as f:
            guide = f.read()
        text = contents[top + "INSTALL.txt"].decode("ascii")
        self.assertEqual(guide.replace("<version>", VERSION).replace("\n", "\r\n"), text)
        self.assertTrue(text.startswith("ZelWallPaper Screen Saver %s" % VERSION), text[:80])
        self.assertIn("msiexec /i ZelWallPaper-%s-x64.msi /qn" % VERSION, text)
        self.assertNotRegex(text, r"(?i)\bwine\b|xvfb|qemu|load average")


def product_markers(msis):
    """What names the packages' products in the registry: file names, and the upgrade, product and component
    codes, plain and packed."""
    markers = {"zelwallpaper", "zelcrashcatch"}
    for msi in msis:
        for guid in [properties(msi)["UpgradeCode"], properties(msi)["ProductCode"]] + [
                row["ComponentId"] for row in table(msi, "Component")]:
            markers |= {guid.strip("{}").lower(), packed(guid).lower()}
    return markers


class WinePackageCase(harness.SaverTestCase):
    """Packages installed in a fresh prefix of their own, and what they leave in it."""

    registry_views = ("/reg:64", "/reg:32")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = os.path.join(cls.prefix.root, "msiexec.log")

    # Windows Installer -----------------------------------------------------------------------------------

    def msiexec(self, *args):
        """Runs msiexec with the arguments and returns its whole exit code."""
        return self.prefix.msiexec(" ".join(args), self.log)

    def install(self, msi):
        return self.msiexec('/i "%s" /qn' % harness.z_path(msi))

    def log_tail(self):
        """The end of the last msiexec log, for failure messages."""
        if not os.path.exists(self.log):
            return "no msiexec log"
        with open(self.log, "rb") as f:
            return "msiexec log ends:\n" + f.read()[-3000:].decode("latin-1")

    def uninstall_entries(self):
        """[(key name, {value: data})] of the installed-apps entries that name the saver, one for each key in the
        registry view of 64-bit programs and in that of 32-bit programs: a product in both would be listed twice."""
        entries = []
        for view in self.registry_views:
            result = self.prefix.wine("reg", "query", UNINSTALL_KEY, "/s", view, timeout=60)
            for line in result.stdout.decode("latin-1").splitlines():
                if line.startswith("HKEY_"):
                    entries.append((line.rsplit("\\", 1)[1], {}))
                elif entries and line.strip():
                    parts = line.strip().split(None, 2)
                    entries[-1][1][parts[0]] = parts[2] if len(parts) > 2 else ""
        return sorted(((key, values) for key, values in entries if "ZelWallPaper" in values.get("DisplayName", "")),
                      key=lambda entry: entry[0])

    def installed_products(self):
        return [key for key, _ in self.uninstall_entries()]

    # The prefix ------------------------------------------------------------------------------------------------

    def drive_files(self):
        """Every file of drive C but the temporary folders, relative to drive_c."""
        drive = os.path.join(self.prefix.path, "drive_c")
        found = set()
        for folder, dirs, names in os.walk(drive):
            dirs[:] = [d for d in dirs if d.lower() != "temp"]
            found.update(os.path.relpath(os.path.join(folder, n), drive).lower() for n in names)
        return found

    def registry_mentions(self, markers):
        """The registry lines (with their keys) that name one of the markers, apart from the desktop settings."""
        export = os.path.join(self.prefix.root, "registry.reg")
        self.prefix.wine("regedit", "/E", harness.z_path(export), timeout=120)
        with open(export, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(export)
        found, key = set(), ""
        for line in text.splitlines():
            if line.startswith("["):
                key = line
            if any(marker in line.lower() for marker in markers) and "control panel\\desktop" not in key.lower():
                found.add((key, line))
        return found

    def system_files(self, folder):
        """{name: SHA-256} of the saver's files in C:\\windows\\<folder>."""
        paths = {name: os.path.join(self.prefix.path, "drive_c", "windows", folder, name) for name in FILES}
        return {name: sha256(path) for name, path in paths.items() if os.path.exists(path)}


class PackageLifecycle(WinePackageCase):
    """Install, upgrade, refused downgrade, run and uninstall of one architecture's package in a fresh prefix."""

    arch = None
    prefix_unmanaged = True

    def user_data(self):
        """Bytes and modification time of every file under the wallpaper application's folder, and the desktop
        settings of a user who chose the saver."""
        data = {}
        for folder, _, names in os.walk(os.path.join(self.prefix.appdata, "ZelWallPaper")):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    data[path] = (f.read(), os.stat(path).st_mtime_ns)
        for value in ("SCRNSAVE.EXE", "ScreenSaveActive", "ScreenSaveTimeOut"):
            data[value] = self.prefix.reg_query(DESKTOP_KEY, value)
        return data

    # The life of the package -------------------------------------------------------------------------------

    def test_refused_on_windows_it_does_not_serve_with_a_clear_message(self):
        for assignments, (result, message) in self.windows_rows.items():
            with self.subTest(assignments=assignments):
                out = self.prefix.helper("msiprobe", "conditions", harness.z_path(package(self.arch)), *assignments,
                                         timeout=60)
                messages = [line[len("message="):] for line in out.splitlines() if line.startswith("message=")]
                expected = [message.replace("[ProductName]", NAMES[self.arch])] if message else []
                self.assertEqual(expected, messages)
                self.assertIn("result=%d" % result, out)

    def test_install_upgrade_refused_downgrade_run_and_uninstall(self):
        current, older = package(self.arch), package(self.arch, OLDER)
        codes = {msi: properties(msi)["ProductCode"] for msi in (current, older)}
        markers = product_markers((current, older))
        folder = SYSTEM_FOLDERS[self.arch]
        built = {name: sha256(os.path.join(BUILDS[self.arch], name)) for name in FILES}

        self.prefix.write_settings(screensave=r"C:\no-picture.bmp")
        self.prefix.write_playlist(["first.jpg", "second.jpg"])
        files_before = self.drive_files()
        registry_before = self.registry_mentions(markers)

        # An older version, silently.
        self.assertEqual(0, self.install(older), self.log_tail())
        self.assertEqual(built, self.system_files(folder))
        self.assertEqual([codes[older]], self.installed_products())
        added = {f for f in self.drive_files() - files_before if not f.startswith("windows/installer/")}
        self.assertEqual({"windows/%s/%s" % (folder, n.lower()) for n in FILES}, added)

        # This version replaces it in place: one entry, with this version.
        self.assertEqual(0, self.install(current), self.log_tail())
        self.assertEqual(built, self.system_files(folder))
        entries = self.uninstall_entries()
        self.assertEqual([codes[current]], [key for key, _ in entries])
        # The installer's own records name the product: the check after the uninstall looks for the right things.
        self.assertTrue(self.registry_mentions(markers) - registry_before)
        entry = entries[0][1]
        self.assertEqual((NAMES[self.arch], VERSION, PUBLISHER, "0x1", "0x1"),
                         tuple(entry.get(k) for k in ("DisplayName", "DisplayVersion", "Publisher", "NoRepair",
                                                      "NoModify")))

        # The older one again: refused, and nothing changes.
        system_folder = os.path.join(self.prefix.path, "drive_c", "windows", folder)
        stamps = {n: os.stat(os.path.join(system_folder, n)).st_mtime_ns for n in FILES}
        self.assertEqual(ERROR_INSTALL_FAILURE, self.install(older), self.log_tail())
        self.assertEqual(built, self.system_files(folder))
        self.assertEqual(stamps, {n: os.stat(os.path.join(system_folder, n)).st_mtime_ns for n in FILES})
        self.assertEqual(entries, self.uninstall_entries())
        probe = self.prefix.helper("msiprobe", "conditions", harness.z_path(older), timeout=60)
        self.assertIn("message=A newer version of %s is already installed. Nothing was changed." % NAMES[self.arch],
                      probe)
        self.assertIn("result=%d" % ERROR_INSTALL_FAILURE, probe)

        # The installed saver runs full screen and closes on a key.
        self.prefix.saver = "C:\\windows\\%s\\ZelWallPaper.scr" % folder
        with self.subTest("run"):
            if self.arch == "x86" and not harness.RUNS_32BIT:
                self.skipTest(harness.NO_32BIT_REASON)
            saver = self.prefix.start("/s")
            try:
                # The key below goes through X: the wait is until it reaches the window, not only until it is shown.
                window = self.prefix.winfo.wait_shown(keyboard=True)
                self.assertIsNotNone(window, "no saver window that gets the keyboard")
                metrics = self.prefix.winfo("metrics")
                left, top = int(metrics["vx"]), int(metrics["vy"])
                self.assertEqual((left, top, left + int(metrics["vwidth"]), top + int(metrics["vheight"])),
                                 tuple(int(window[k]) for k in ("left", "top", "right", "bottom")))
                harness.xdotool("key", "a")
                self.assertEqual(0, saver.wait(30))
            finally:
                saver.kill()

        # What the user made meanwhile: a log, its filter, a crash report, and the saver chosen in the desktop
        # settings.
        os.makedirs(self.prefix.log_folder(), exist_ok=True)
        for name, text in (("screensaver.log", b"2026-01-01 00:00:00 [ERROR] earlier record\r\n"),
                           ("log.ini", b"[log]\r\nlevel=ALL\r\n"),
                           ("screensaver-20260101-000000.dmp", b"MDMP earlier crash")):
            with open(os.path.join(self.prefix.log_folder(), name), "wb") as f:
                f.write(text)
        self.prefix.reg_add(DESKTOP_KEY, "SCRNSAVE.EXE", self.prefix.saver)
        self.prefix.reg_add(DESKTOP_KEY, "ScreenSaveActive", "1")
        self.prefix.reg_add(DESKTOP_KEY, "ScreenSaveTimeOut", "600")
        user_data = self.user_data()

        self.assertEqual(0, self.msiexec("/x %s /qn" % codes[current]), self.log_tail())
        self.assertEqual({}, self.system_files(folder))
        self.assertEqual([], self.uninstall_entries())
        drive = os.path.join(self.prefix.path, "drive_c")
        made_by_user = {os.path.relpath(p, drive).lower() for p in user_data if os.path.isabs(p)}
        files_after = self.drive_files()
        self.assertEqual(set(), files_after - files_before - made_by_user, "left behind")
        self.assertEqual(set(), files_before - files_after, "removed though there before")
        self.assertEqual(registry_before, self.registry_mentions(markers))
        self.assertEqual(user_data, self.user_data())


class X64Package(PackageLifecycle):
    arch = "x64"
    # properties Windows sets: (result, message)
    windows_rows = {
        (): (0, None),
        ("VersionNT64=502", "ServicePackLevel=1"): (ERROR_INSTALL_FAILURE, XP_X64_SP2[1]),
        ("VersionNT64=502", "ServicePackLevel=2"): (0, None),
    }


class X86Package(PackageLifecycle):
    """Windows Installer puts a 32-bit package's files into SysWOW64 without running 32-bit code, so only the
    run of the installed saver needs 32-bit Wine."""

    arch = "x86"
    windows_rows = {
        (): (0, None),
        ("VersionNT=500",): (ERROR_INSTALL_FAILURE, XP_SP3[1]),
        ("VersionNT=501", "ServicePackLevel=2"): (ERROR_INSTALL_FAILURE, XP_SP3[1]),
        ("VersionNT=501", "ServicePackLevel=3"): (0, None),
    }


class OneSaverPerMachine(WinePackageCase):
    """On 64-bit Windows either package removes the other architecture's product, whatever the versions, as a
    major upgrade removes an older version: one installed-apps entry, and one saver of the name in the list."""

    def test_each_package_replaces_the_other_architecture_and_the_uninstall_leaves_nothing(self):
        # x86, then x64 of the same version, then back to an older x86, which must not mind the newer x64.
        steps = (("x86", VERSION), ("x64", VERSION), ("x86", OLDER))
        msis = [package(arch, None if version == VERSION else version) for arch, version in steps]
        built = {arch: {name: sha256(os.path.join(build, name)) for name in FILES} for arch, build in BUILDS.items()}
        markers = product_markers(msis)
        files_before, registry_before = self.drive_files(), self.registry_mentions(markers)

        for (arch, version), msi in zip(steps, msis):
            step = "%s %s" % (arch, version)
            self.assertEqual(0, self.install(msi), "%s: %s" % (step, self.log_tail()))
            self.assertEqual([properties(msi)["ProductCode"]], self.installed_products(), step)
            self.assertEqual({other: built[other] if other == arch else {} for other in BUILDS},
                             {other: self.system_files(SYSTEM_FOLDERS[other]) for other in BUILDS}, step)
        # The installer's own records name the products: the check after the uninstall looks for the right things.
        self.assertTrue(self.registry_mentions(markers) - registry_before)

        self.assertEqual(0, self.msiexec("/x %s /qn" % properties(msis[-1])["ProductCode"]), self.log_tail())
        self.assertEqual([], self.uninstall_entries())
        files_after = self.drive_files()
        self.assertEqual(set(), files_after - files_before, "left behind")
        self.assertEqual(set(), files_before - files_after, "removed though there before")
        self.assertEqual(registry_before, self.registry_mentions(markers))


class ThirtyTwoBitWindows(WinePackageCase):
    """32-bit Windows: Windows Installer refuses a package for x64 processors before it looks at any of its
    launch conditions; the x86 package installs into System32."""

    registry_views = ("/reg:32",)  # the only one
    prefix_win32 = True

    @classmethod
    def setUpClass(cls):
        if not harness.RUNS_32BIT:
            raise unittest.SkipTest(harness.NO_32BIT_REASON)
        super().setUpClass()

    def test_x64_package_refused_for_the_processor_and_x86_package_installed(self):
        files_before = self.drive_files()
        self.assertEqual(ERROR_INSTALL_PLATFORM_UNSUPPORTED, self.install(package("x64")), self.log_tail())
        self.assertEqual([], self.uninstall_entries())
        self.assertEqual(set(), self.drive_files() ^ files_before)

        x86 = package("x86")
        self.assertEqual(0, self.install(x86), self.log_tail())
        self.assertEqual([properties(x86)["ProductCode"]], self.installed_products())
        self.assertEqual({name: sha256(os.path.join(BUILDS["x86"], name)) for name in FILES},
                         self.system_files("system32"))


del PackageLifecycle  # only its architectures run

if __name__ == "__main__":
    unittest.main()
