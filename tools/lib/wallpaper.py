"""The wallpaper application's files under a user's application-data folder, as the saver reads and writes them:
where they are and what a file that the application wrote holds. The suites, the benchmarks and the demo take them
from here.

As a program, for shell scripts:
    wallpaper.py APPDATA [--source PATH] [--playlist NAME...] [--log-filter MASK]
writes the settings file (with its picture source only when --source is given), the playlist when names are given,
and with --log-filter the log folder and its filter file; prints the log file's path."""

import argparse
import os

SETTINGS = os.path.join("ZelWallPaper", "WallPaper", "ZELWallPaper.ini")
PLAYLIST = os.path.join("ZelWallPaper", "screensave", "config.zelss")
# Never made by the saver: a log is written only where the user made this folder.
LOG_FOLDER = os.path.join("ZelWallPaper", "WallPaper", "log")
LOG_FILE = os.path.join(LOG_FOLDER, "screensaver.log")
LOG_FILTER = os.path.join(LOG_FOLDER, "log.ini")


def settings_bytes(source=None):
    """The settings file naming the picture or folder to show (a Windows path), or none."""
    text = "[wallpaper]\r\n"
    if source is not None:
        text += "screensave=%s\r\n" % source
    return text.encode("latin-1")


def playlist_bytes(names):
    """The playlist of these names (texts or bytes), each followed by '#'."""
    return b"".join((name.encode("latin-1") if isinstance(name, str) else name) + b"#" for name in names)


def log_filter_bytes(mask):
    """The filter file that makes the log write the levels of this mask."""
    return b"[filter]\r\n%s=%d\r\n" % (os.path.basename(LOG_FILE).encode("ascii"), mask)


def write(appdata, relative, data):
    """Writes one of the files above under appdata, its folders made first; a reader never sees it half written."""
    path = os.path.join(appdata, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)
    return path


def main():
    parser = argparse.ArgumentParser(description="Writes the wallpaper application's files under APPDATA.")
    parser.add_argument("appdata")
    parser.add_argument("--source")
    parser.add_argument("--playlist", nargs="+")
    parser.add_argument("--log-filter", type=int)
    args = parser.parse_args()
    write(args.appdata, SETTINGS, settings_bytes(args.source))
    if args.playlist:
        write(args.appdata, PLAYLIST, playlist_bytes(args.playlist))
    if args.log_filter is not None:
        write(args.appdata, LOG_FILTER, log_filter_bytes(args.log_filter))
    print(os.path.join(args.appdata, LOG_FILE))


if __name__ == "__main__":
    main()
