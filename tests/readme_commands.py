#!/usr/bin/python3
"""Every path under tools/ that README.md names exists, and every command among them answers --help with its usage
and exit 0, installing, building and running nothing: each runs with a build root, a Wine 10 root folder and the
programs that install, build or run (apt-get, dpkg, cmake, ctest, ninja, debootstrap, xvfb-run, Wine, unshare)
replaced by stand-ins that record their call and fail. Needs python3 alone; run by tools/test."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
REFUSED = ("apt-get", "apt", "dpkg", "cmake", "ctest", "ninja", "debootstrap", "xvfb-run", "Xvfb", "wine", "wine64",
           "wineserver", "unshare", "chroot", "mount")
# A tools/ path in the README's text, its code spans and examples; a trailing slash names a folder.
TOOLS_PATH = re.compile(r"(?<![\w.-])(?:\.\./)*(tools/[\w./-]*[\w-]/?)")
# ceiling for a --help that started real work instead of answering; an answer takes a fraction of a second
HELP_CEILING = 120


def named_paths(text):
    """The tools/ paths the text names, each once, in the order they first appear."""
    return list(dict.fromkeys(match.rstrip("/") for match in TOOLS_PATH.findall(text)))


def is_command(path):
    """A program a reader runs: an executable file without a module's suffix."""
    return os.path.isfile(path) and not os.path.splitext(path)[1]


class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="zelwp-readme.")
        self.addCleanup(self.scratch.cleanup)
        self.stubs = os.path.join(self.scratch.name, "stubs")
        self.calls = os.path.join(self.scratch.name, "calls")
        self.build_root = os.path.join(self.scratch.name, "build")
        self.wine10_root = os.path.join(self.scratch.name, "wine10")
        os.makedirs(self.stubs)
        for name in REFUSED:
            stub = os.path.join(self.stubs, name)
            with open(stub, "w", encoding="ascii") as f:
                f.write('#!/bin/sh\necho "$(basename "$0") $*" >>"%s"\nexit 97\n' % self.calls)
            os.chmod(stub, stat.S_IRWXU)

    def answer(self, command, option):
        """The command's answer to option, each command starting from no recorded call, an empty build root and no
        Wine 10 root."""
        if os.path.exists(self.calls):
            os.remove(self.calls)
        for folder in (self.build_root, self.wine10_root):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(self.build_root)
        env = dict(os.environ, PATH=self.stubs + os.pathsep + os.environ.get("PATH", ""), ZEL_BUILD_ROOT=self.build_root,
                   ZEL_WINE10_ROOT=self.wine10_root)
        env.pop("DISPLAY", None)
        return subprocess.run([command, option], cwd=ROOT, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=HELP_CEILING)

    def test_every_named_command_exists_and_answers_help(self):
        with open(README, encoding="utf-8") as f:
            paths = named_paths(f.read())
        self.assertIn("tools/test", paths, "no tools/ path found in README.md: the pattern no longer reads it")
        for name in paths:
            with self.subTest(path=name):
                path = os.path.join(ROOT, name)
                self.assertTrue(os.path.exists(path), "README.md names %s, which does not exist" % name)
                if not is_command(path):
                    continue
                self.assertTrue(os.access(path, os.X_OK), "%s is not executable" % name)
                for option in ("--help", "-h"):
                    result = self.answer(path, option)
                    said = result.stdout + result.stderr
                    calls = open(self.calls, encoding="ascii").read() if os.path.exists(self.calls) else ""
                    self.assertEqual("", calls, "%s %s ran what it should only describe" % (name, option))
                    self.assertEqual([], os.listdir(self.build_root), "%s %s wrote a build" % (name, option))
                    self.assertFalse(os.path.exists(self.wine10_root), "%s %s made a Wine 10 root" % (name, option))
                    self.assertEqual(0, result.returncode, "%s %s exited %d:\n%s" % (name, option, result.returncode,
                                                                                      said))
                    self.assertIn("Usage: ", result.stdout, "%s %s printed no usage:\n%s" % (name, option, said))

if __name__ == "__main__":
    unittest.main(verbosity=2)
