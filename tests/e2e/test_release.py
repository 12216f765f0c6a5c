"""Signed release files: tools/package --sign with a throwaway certificate authority, code-signing certificate
and time-stamping server made here with openssl.

Every signed image (both builds' saver and crash library, as packed) and both signed packages verify, with
their time-stamps, against that authority and no other, through the intermediate authority that issued the
signing certificate; one changed byte breaks each file's signature; a run without --sign signs nothing; the
password reaches no command line; the signed package of this build's architecture installs under Wine, its
saver runs full screen, and it uninstalls.
"""

import hashlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import zipfile

import harness

BUILD_ROOT = os.path.dirname(harness.BUILD)
BUILDS = {build.package: os.path.join(BUILD_ROOT, build.folder) for build in harness.builds.BUILDS}
FILES = ("ZelWallPaper.scr", "ZelCrashCatch.dll", "ZelCrashWriter.exe")
SIGNED = 2 * len(FILES) + 2  # each build's images, and the two packages
# This build's architecture and where its package puts the files in a 64-bit prefix.
ARCH = harness.builds.ARCHES[harness.ARCH].package
SYSTEM_FOLDER = {"x86": "syswow64", "x64": "system32"}[ARCH]
PASSWORD = "throwaway pass phrase"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


CA_EXTENSIONS = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"


def make_authority(folder, name):
    """A certificate authority: name.key, name.pem."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=%s" % name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", name + ".key", "-out", name + ".pem", cwd=folder)


def issue(folder, name, subject, extensions, issuer="ca"):
    """name.key and name.pem, a certificate with these extensions issued by the authority `issuer`."""
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write(extensions)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % subject, "-keyout", name + ".key",
            "-out", name + ".csr", cwd=folder)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem", cwd=folder)


def end_entity(usage):
    return "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n" % usage


def make_signing_certificate(folder):
    """A code-signing certificate issued by an intermediate authority of "ca", as real ones are, with its key
    and that intermediate in signer.pfx under PASSWORD: only a signature that carries the intermediate verifies
    against "ca"."""
    issue(folder, "intermediate", "ZelWallPaper test intermediate", CA_EXTENSIONS)
    issue(folder, "signer", "ZelWallPaper test signer", end_entity("codeSigning"), issuer="intermediate")
    with open(os.path.join(folder, "password"), "w") as f:
        f.write(PASSWORD + "\n")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "intermediate.pem",
            "-passout", "file:password", "-out", "signer.pfx", cwd=folder)


TSA_CONFIG = """[tsa]
default_tsa = here
[here]
serial = tsa.serial
signer_cert = tsa.pem
signer_key = tsa.key
certs = ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
ess_cert_id_alg = sha256
"""


class TimeStampServer(http.server.HTTPServer):
    """An RFC 3161 time-stamping server on a free local port, answering with `openssl ts -reply`."""

    def __init__(self, folder):
        issue(folder, "tsa", "ZelWallPaper test time-stamps", end_entity("critical,timeStamping"))
        with open(os.path.join(folder, "tsa.cnf"), "w") as f:
            f.write(TSA_CONFIG)
        self.folder, self.requests = folder, 0
        super().__init__(("127.0.0.1", 0), TimeStampHandler)
        self.url = "http://127.0.0.1:%d/" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        server = self.server
        query = os.path.join(server.folder, "query.tsq")
        with open(query, "wb") as f:
            f.write(self.rfile.read(int(self.headers["Content-Length"])))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query, "-out", "-"],
                               cwd=server.folder, capture_output=True).stdout
        server.requests += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def verify(path, authority):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", authority, "-TSA-CAfile", authority, "-in", path],
                          capture_output=True, text=True)


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zelwp-release-")
        cls.keys = os.path.join(cls.work, "keys")
        os.makedirs(cls.keys)
        make_authority(cls.keys, "ca")
        make_authority(cls.keys, "stranger")
        make_signing_certificate(cls.keys)
        cls.tsa = TimeStampServer(cls.keys)
        # osslsigncode as the package tool finds it on PATH, recording every command line it is given.
        cls.calls = os.path.join(cls.work, "osslsigncode-calls")
        wrapper = os.path.join(cls.work, "bin", "osslsigncode")
        os.makedirs(os.path.dirname(wrapper))
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec /usr/bin/osslsigncode "$@"\n' % cls.calls)
        os.chmod(wrapper, 0o755)
        cls.env = dict(os.environ, ZEL_BUILD_ROOT=BUILD_ROOT, PATH=os.path.dirname(wrapper) + ":" + os.environ["PATH"])
        cls.env.pop("ZEL_SIGN_PASSWORD", None)
        cls.env["no_proxy"] = cls.env["NO_PROXY"] = "127.0.0.1"
        cls.built = {(arch, name): sha256(os.path.join(build, name)) for arch, build in BUILDS.items()
                     for name in FILES}

        cls.dist = os.path.join(cls.work, "dist")
        cls.package("--password-file", os.path.join(cls.keys, "password"), "--timestamp", cls.tsa.url,
                    output=cls.dist, check=True)
        with open(cls.calls) as f:
            cls.signing_calls = f.read().splitlines()
        names = os.listdir(cls.dist)
        cls.msis = {arch: os.path.join(cls.dist, next(n for n in names if n.endswith("-%s.msi" % arch)))
                    for arch in BUILDS}
        # The images as packed: from the archive, which holds both builds.
        cls.images = {}
        zip_name = next(n for n in names if n.endswith(".zip"))
        with zipfile.ZipFile(os.path.join(cls.dist, zip_name)) as archive:
            for entry in archive.namelist():
                arch, name = entry.split("/")[-2:]
                if name in FILES:
                    cls.images[arch, name] = archive.extract(entry, os.path.join(cls.work, "unzipped"))

    @classmethod
    def tearDownClass(cls):
        cls.tsa.shutdown()
        cls.tsa.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def package(cls, *args, output, env=None, check=False):
        return subprocess.run([os.path.join(harness.REPO, "tools", "package"), "--sign",
                               os.path.join(cls.keys, "signer.pfx"), "--output", output] + list(args),
                              env=env or cls.env, capture_output=True, text=True, check=check)

    def test_every_signed_file_verifies_with_its_time_stamp_against_the_authority_and_no_other(self):
        files = list(self.images.values()) + list(self.msis.values())
        self.assertEqual(SIGNED, len(files))
        self.assertEqual(SIGNED, self.tsa.requests)
        for path in files:
            with self.subTest(file=os.path.relpath(path, self.work)):
                result = verify(path, os.path.join(self.keys, "ca.pem"))
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r"Message digest algorithm *: SHA256")
                self.assertIn("Timestamp Server Signature verification: ok", result.stdout)
                self.assertNotEqual(0, verify(path, os.path.join(self.keys, "stranger.pem")).returncode)

    def test_packages_hold_the_signed_images_and_the_build_stays_unsigned(self):
        for arch, msi in self.msis.items():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as out:
                subprocess.run(["msiextract", "-C", out, msi], check=True, stdout=subprocess.DEVNULL)
                packed = {name: sha256(os.path.join(folder, name)) for folder, _, names in os.walk(out)
                          for name in names}
                self.assertEqual({name: sha256(self.images[arch, name]) for name in FILES}, packed)
                for name in FILES:
                    self.assertNotEqual(self.built[arch, name], packed[name], name)
        self.assertEqual(self.built, {(arch, name): sha256(os.path.join(build, name))
                                      for arch, build in BUILDS.items() for name in FILES})

    def test_one_changed_byte_breaks_each_signature(self):
        # Inside what the signature's hash covers: an image's first section; a package's cabinet stream, which
        # holds the images.
        files = [("%s %s" % key, image, lambda data: 0x400) for key, image in self.images.items()]
        files += [(os.path.basename(msi), msi, lambda data: data.index(b"MSCF") + 0x40) for msi in self.msis.values()]
        for name, path, offset in files:
            with self.subTest(file=name):
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[offset(data)] ^= 0x01
                changed = os.path.join(self.work, "changed-" + os.path.basename(path))
                with open(changed, "wb") as f:
                    f.write(data)
                result = verify(changed, os.path.join(self.keys, "ca.pem"))
                self.assertNotEqual(0, result.returncode, result.stdout)

    def test_a_run_without_sign_gives_unsigned_files(self):
        with open(self.calls) as f:
            calls_before = len(f.read().splitlines())
        with tempfile.TemporaryDirectory() as output:
            subprocess.run([os.path.join(harness.REPO, "tools", "package"), "--output", output], env=self.env,
                           capture_output=True, check=True)
            with zipfile.ZipFile(next(os.path.join(output, n) for n in os.listdir(output) if n.endswith(".zip"))) as archive:
                archive.extractall(output)
            files = [os.path.join(folder, name) for folder, _, names in os.walk(output) for name in names
                     if name in FILES or name.endswith(".msi")]
            self.assertEqual(SIGNED, len(files), files)
            for path in files:
                with self.subTest(file=os.path.relpath(path, output)):
                    result = verify(path, os.path.join(self.keys, "ca.pem"))
                    self.assertNotEqual(0, result.returncode, result.stdout)
                    self.assertRegex(result.stdout + result.stderr, r"No signature found|MSI file has no signature")
        with open(self.calls) as f:
            calls = f.read().splitlines()[calls_before:]
        self.assertFalse([call for call in calls if call.startswith("sign ")], calls)

    def test_password_on_no_command_line(self):
        calls = self.signing_calls
        self.assertEqual(SIGNED, sum(1 for call in calls if call.startswith("sign ")), calls)
        self.assertFalse([call for call in calls if PASSWORD in call or "-pass" in call.split()])

    def test_password_from_the_environment_and_a_wrong_or_missing_one(self):
        # The signing of setUpClass took it from a file. (ZEL_SIGN_PASSWORD, signs)
        rows = ((PASSWORD, True), ("wrong", False), (None, False))
        for variable, signs in rows:
            with self.subTest(variable=variable), tempfile.TemporaryDirectory() as output:
                env = dict(self.env)
                if variable is not None:
                    env["ZEL_SIGN_PASSWORD"] = variable
                result = self.package(output=output, env=env)
                if signs:
                    self.assertEqual(0, result.returncode, result.stderr)
                    msi = next(os.path.join(output, n) for n in os.listdir(output) if n.endswith("-x64.msi"))
                    self.assertEqual(0, verify(msi, os.path.join(self.keys, "ca.pem")).returncode)
                else:
                    self.assertNotEqual(0, result.returncode)
                    self.assertEqual([], os.listdir(output))
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)

    def test_signed_package_installs_its_saver_runs_and_it_uninstalls(self):
        # Unmanaged windows close without waiting for a window manager that Xvfb lacks.
        prefix = harness.Prefix.create(unmanaged=True)
        self.addCleanup(prefix.destroy)
        # Without the settings file the saver closes at once.
        prefix.write_settings()
        log = os.path.join(prefix.root, "msiexec.log")
        folder = os.path.join(prefix.path, "drive_c", "windows", SYSTEM_FOLDER)
        msi = harness.z_path(self.msis[ARCH])

        self.assertEqual(0, prefix.msiexec('/i "%s" /qn' % msi, log))
        self.assertEqual({name: sha256(self.images[ARCH, name]) for name in FILES},
                         {name: sha256(os.path.join(folder, name)) for name in FILES})

        with self.subTest("run"):
            if ARCH == "x86" and not harness.RUNS_32BIT:
                self.skipTest(harness.NO_32BIT_REASON)
            prefix.saver = os.path.join(folder, "ZelWallPaper.scr")
            saver = prefix.start("/s")
            try:
                # The key goes through X: the wait is until it reaches the window, not only until it is shown.
                self.assertIsNotNone(prefix.winfo.wait_shown(keyboard=True),
                                     "no saver window that gets the keyboard")
                harness.xdotool("key", "a")
                self.assertEqual(0, saver.wait(30))
            finally:
                saver.kill()

        self.assertEqual(0, prefix.msiexec('/x "%s" /qn' % msi, log))
        self.assertEqual([], [name for name in FILES if os.path.exists(os.path.join(folder, name))])


if __name__ == "__main__":
    unittest.main()
