"""The Windows builds by their three names, from tools/lib/builds.tsv, the one table that the shell scripts read too:
FOLDERS, ARCHES and PACKAGES map each name to its Build (folder, arch, package, machine)."""

import collections
import os

Build = collections.namedtuple("Build", "folder arch package machine")


def _read():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "builds.tsv"), encoding="ascii") as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    return tuple(Build(folder, arch, package, int(machine, 16)) for folder, arch, package, machine in rows)


BUILDS = _read()
FOLDERS = {build.folder: build for build in BUILDS}
ARCHES = {build.arch: build for build in BUILDS}
PACKAGES = {build.package: build for build in BUILDS}
