"""What the tests and tools/package read from PE images (the saver, its crash library, the helpers), through
Debian's python3-pefile: the machine, the header fields the Windows loader judges, the header's time, imports,
exports and resources.

As a program, for shell scripts: `/usr/bin/python3 tools/lib/peimage.py time FILE...` prints each image's header
time (seconds since 1970), one a line."""

import sys

import pefile

import builds  # tools/lib/builds.py, beside this module

MACHINES = {build.machine: build.arch for build in builds.BUILDS}
PE32_PLUS = 0x20B
RT_STRING, RT_VERSION, RT_MANIFEST = 6, 16, 24
# The optional header's fields that a check may read.
HEADER_FIELDS = ("Magic", "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorSubsystemVersion",
                 "MinorSubsystemVersion", "Subsystem", "ImageBase")


class PeImage:
    """One PE image, read once. Raises pefile.PEFormatError when the file is no PE image."""

    def __init__(self, path):
        self.path = path
        self.pe = pefile.PE(path, fast_load=True)
        self.pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[name] for name in (
            "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE")])
        self.header = {name: getattr(self.pe.OPTIONAL_HEADER, name) for name in HEADER_FIELDS}

    @property
    def arch(self):
        """"i686" or "x86_64" by the header's machine field, else None."""
        return MACHINES.get(self.pe.FILE_HEADER.Machine)

    @property
    def time(self):
        """The time the linker wrote into the file header, in seconds since 1970."""
        return self.pe.FILE_HEADER.TimeDateStamp

    @property
    def pe32_plus(self):
        return self.header["Magic"] == PE32_PLUS

    def version(self, kind):
        """(major, minor) of the OperatingSystem or Subsystem version field."""
        return self.header["Major%sVersion" % kind], self.header["Minor%sVersion" % kind]

    def imports(self):
        """DLL!function names, DLL in lower case; imports by ordinal as DLL!#ordinal (decimal)."""
        found = []
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode("ascii").lower()
            for symbol in entry.imports:
                found.append("%s!%s" % (dll, symbol.name.decode("ascii") if symbol.name else "#%d" % symbol.ordinal))
        return found

    def exports(self):
        """{name: RVA} of the exports with a name."""
        exports = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        return {symbol.name.decode("ascii"): symbol.address for symbol in exports.symbols
                if symbol.name} if exports else {}

    def resources(self):
        """{(type, name, language): bytes} of the resources with numeric types and names (None for a name given
        as text)."""
        found = {}

        def walk(directory, key):
            for entry in directory.entries:
                path = key + (entry.id if entry.name is None else None,)
                if hasattr(entry, "directory"):
                    walk(entry.directory, path)
                else:
                    found[path] = self.pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)

        if hasattr(self.pe, "DIRECTORY_ENTRY_RESOURCE"):
            walk(self.pe.DIRECTORY_ENTRY_RESOURCE, ())
        return found

    def file_version(self):
        """The fixed file version of the version resource, as "a.b.c.d", or None without one."""
        self.pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        fixed = getattr(self.pe, "VS_FIXEDFILEINFO", None)
        if not fixed:
            return None
        ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    def version_strings(self):
        """The texts of the version resource's StringFileInfo."""
        strings = {}
        for info in getattr(self.pe, "FileInfo", []):
            for block in info:
                for table in getattr(block, "StringTable", []):
                    strings.update((k.decode("utf-8"), v.decode("utf-8")) for k, v in table.entries.items())
        return strings

    def string(self, ident):
        """String ident of the string table."""
        for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == RT_STRING:
                for block in kind.directory.entries:
                    if ident in getattr(block.directory, "strings", {}):
                        return block.directory.strings[ident]
        raise KeyError("no string %d in %s" % (ident, self.path))


def _machine_and_magic(path):
    """(machine, optional header magic) of a PE image, or None for anything else or a missing file."""
    try:
        pe = pefile.PE(path, fast_load=True)
    except (OSError, pefile.PEFormatError):
        return None
    try:
        return pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic
    finally:
        pe.close()


def image_arch(path):
    """"i686" or "x86_64" for a PE image of that machine, None for anything else or a missing file."""
    header = _machine_and_magic(path)
    return MACHINES.get(header[0]) if header else None


def is_pe32(path):
    """Whether the file is a 32-bit (PE32) image, which 32-bit Wine runs."""
    header = _machine_and_magic(path)
    return bool(header) and header[1] == pefile.OPTIONAL_HEADER_MAGIC_PE


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "time":
        sys.exit("usage: /usr/bin/python3 tools/lib/peimage.py time FILE...")
    for path in sys.argv[2:]:
        try:
            print(PeImage(path).time)
        except (OSError, pefile.PEFormatError) as error:
            sys.exit("peimage: %s: %s" % (path, error))
