"""The Wine environment that every script and test suite runs programs in: which Wine programs run, the variables
they run with, new prefixes, a prefix's application-data folder and the Linux processes running in a prefix.

The Wine programs: ZEL_WINE_DIR names a folder holding all three under Debian's names (tools/wine10 for
Wine 10); else ZEL_WINE64, ZEL_WINE32 and ZEL_WINESERVER each name one; else they are Debian's Wine 8.

Scripts use it through tools/new-wineprefix and tools/wine-env; the test harness and tools/bench import it."""

import os
import pwd
import re
import shlex
import shutil
import subprocess



def _program(variable, name):
    folder = os.environ.get("ZEL_WINE_DIR")
    return os.path.join(folder, name) if folder else os.environ.get(variable) or os.path.join("/usr/lib/wine", name)


WINE64 = _program("ZEL_WINE64", "wine64")
WINE32 = _program("ZEL_WINE32", "wine")
WINESERVER = _program("ZEL_WINESERVER", "wineserver")

# No debug channels; no Mono or Gecko install prompt in a new prefix; no desktop menu entries written for the user.
WINEDEBUG = "-all"
WINEDLLOVERRIDES = "mscoree,mshtml=,winemenubuilder.exe=d"

# In CI (CI=true) a run that would do less than it should (no Wine 10, no 32-bit Wine, a skip left unrecorded)
# fails; on a developer's machine it goes on with a note. The scripts take the same rule from tools/lib/ci.sh.
IN_CI = os.environ.get("CI") == "true"

AEDEBUG = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
X11_DRIVER = r"HKCU\Software\Wine\X11 Driver"


def wine_version():
    """(major, minor) of the 64-bit Wine in use, from its --version ("wine-10.0 (Debian 10.0~repack-6)")."""
    out = subprocess.run([WINE64, "--version"], capture_output=True, text=True, timeout=120).stdout
    match = re.match(r"wine-(\d+)\.(\d+)", out.strip())
    if not match:
        raise RuntimeError("%s --version names no Wine version: %r" % (WINE64, out))
    return int(match.group(1)), int(match.group(2))


def environment(prefix, home, base=None):
    """The variables for Wine programs in this prefix, with a private HOME (and so private XDG folders), added to
    base (the current environment by default)."""
    env = dict(os.environ if base is None else base)
    env.update(WINEPREFIX=prefix, WINEDEBUG=WINEDEBUG, WINEDLLOVERRIDES=WINEDLLOVERRIDES, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), ZEL_WINE64=WINE64, ZEL_WINE32=WINE32,
               ZEL_WINESERVER=WINESERVER)
    return env


def user_name():
    """The name of the prefix's Windows user, as Wine takes it: USER, else the account's name."""
    return os.environ.get("USER") or pwd.getpwuid(os.getuid()).pw_name


def appdata(prefix):
    """The Linux path of the prefix user's roaming application-data folder (CSIDL_APPDATA)."""
    return os.path.join(prefix, "drive_c", "users", user_name(), "AppData", "Roaming")


def shell_exports(env):
    """`export` lines of the variables environment() sets, and ZEL_APPDATA, the prefix's application-data folder,
    for a shell script to eval."""
    names = ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
             "XDG_CACHE_HOME", "ZEL_WINE64", "ZEL_WINE32", "ZEL_WINESERVER")
    values = dict(((name, env[name]) for name in names), ZEL_APPDATA=appdata(env["WINEPREFIX"]))
    return "".join("export %s=%s\n" % (name, shlex.quote(value)) for name, value in values.items())


def prefix_processes(prefix):
    """The live Linux processes (psutil.Process, with name, cmdline and environ read) started in the prefix:
    Wine's own, its wineserver and the programs it runs."""
    return [process for process in _live_processes() if (process.info["environ"] or {}).get("WINEPREFIX") == prefix]


def _live_processes():
    """Every process but this one, its callers and zombies, with name, cmdline and environ read."""
    import psutil  # python3-psutil (tools/deps); only the callers of this need it
    callers = {process.pid for process in [psutil.Process()] + psutil.Process().parents()}
    return [process for process in psutil.process_iter(["name", "cmdline", "environ", "status"])
            if process.info["status"] != psutil.STATUS_ZOMBIE and process.pid not in callers]


def stop_server(env, wineserver=WINESERVER):
    """Ends the prefix's wineserver and every Wine process of the prefix, waits until they have ended and removes
    the prefix's server folder."""
    import psutil
    subprocess.run([wineserver, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # -k returns before the server has gone; a process it could not end (a server of another Wine) is killed.
    alive = psutil.wait_procs(prefix_processes(env["WINEPREFIX"]), timeout=60)[1]
    for process in alive:
        try:
            process.kill()
        except psutil.Error:
            pass
    if not psutil.wait_procs(alive, timeout=30)[1]:
        remove_server_folder(env)


def remove_server_folder(env):
    """Removes the folder of the prefix's server socket and lock, once no process of the prefix runs. Debian's
    Wine makes it with mkdtemp as wine-XXXXXX in TMPDIR or /tmp (Wine 10 always in /tmp, see
    tools/wine10/run), names it in the prefix's file "wineserver" and leaves it behind when the server ends:
    one more for every prefix made."""
    try:
        with open(os.path.join(env["WINEPREFIX"], "wineserver"), encoding="ascii", errors="replace") as f:
            name = f.read(64).strip()
    except OSError:
        return
    if re.fullmatch(r"wine-[A-Za-z0-9]{6}", name):
        for base in {env.get("TMPDIR") or "/tmp", "/tmp"}:
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)


def stop_prefixes_under(folder):
    """Ends the wineserver and the Wine processes of every prefix inside folder, each through the server of the
    Wine that runs it, and removes their server folders: a run's last step, as a suite that ctest ended at its
    time-out did not end its prefixes' servers itself. Prefixes are found by their live processes and by their
    file "wineserver" up to four folders deep. The search follows no link: a prefix's drive Z: links to /, and a
    "wineserver -k" run with a folder outside as its prefix writes a file "wineserver" there (over the system's
    own /usr/lib/wine/wineserver, say)."""
    folder = os.path.realpath(folder)
    if folder == os.sep or not os.path.isdir(folder):
        raise SystemExit("stop-under: %s is not a run's own folder" % folder)
    prefixes = {}
    for process in _live_processes():
        env = process.info["environ"] or {}
        prefix = env.get("WINEPREFIX")
        if prefix and os.path.realpath(prefix).startswith(folder + os.sep):
            prefixes.setdefault(prefix, env)
    for here, folders, files in os.walk(folder):
        if here[len(folder):].count(os.sep) >= 4:
            folders[:] = []
        if here != folder and "wineserver" in files and "system.reg" in files and \
                not os.path.islink(os.path.join(here, "wineserver")):
            prefixes.setdefault(here, dict(os.environ, WINEPREFIX=here))
    for env in prefixes.values():
        stop_server(env, env.get("ZEL_WINESERVER") or WINESERVER)


def create_prefix(env, version=None, unmanaged=False, win32=False, timeout=300):
    """Makes the prefix env names, with a wineserver that stays up (wineserver -p) until stop_server().

    A 64-bit prefix (the default) gets a crash debugger that does not exist, so that an unhandled exception
    reaches the program's own handler: without it Wine starts its own debugger, which under emulation takes
    minutes. A 32-bit prefix (win32, run by 32-bit Wine only) serves Windows Installer runs, which crash nothing.
    version (win98, winxp, ...) makes Wine report that Windows; unmanaged lets Wine's X driver manage no window,
    as on an X display without a window manager (Xvfb), where Wine would otherwise wait for one whenever it
    hides a window. Only Wine before 10 is made so: under Wine 10 an unmanaged full-screen window gets no input
    and no message from another process (a sent WM_NULL times out, a posted WM_CLOSE stays unread), and Wine 10
    does not wait for a window manager. Raises CalledProcessError or TimeoutExpired, with the server ended, when a step fails."""
    wine = WINE32 if win32 else WINE64
    if win32:
        env = dict(env, WINEARCH="win32")
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    os.makedirs(env["HOME"], exist_ok=True)
    # Neither the server nor the programs wineboot leaves running get the caller's output streams: they outlive
    # this call and would hold a pipe open.
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 check=True, timeout=timeout)

    def reg_add(key, value, data, *view):
        subprocess.run([wine, "reg", "add", key, "/v", value, "/d", data, "/f"] + list(view), **quiet)

    try:
        # The server first: a server that wineboot started on its own would refuse to be made persistent.
        subprocess.run([WINESERVER, "-p"], **quiet)
        subprocess.run([wine, "wineboot", "-i"], **quiet)
        if not win32:
            # HKLM\Software has a view of its own for 32-bit programs, so both views get the settings.
            for view in ("/reg:64", "/reg:32"):
                reg_add(AEDEBUG, "Debugger", r"C:\no-such-debugger.exe", view)
                reg_add(AEDEBUG, "Auto", "1", view)
        if version:
            reg_add(r"HKCU\Software\Wine", "Version", version)  # one key for both views
        if unmanaged and wine_version() < (10, 0):
            reg_add(X11_DRIVER, "Managed", "N")
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        stop_server(env)
        raise
    return env


if __name__ == "__main__":
    # winekit.py wine64|wine32 PROGRAM [ARGUMENT...]: runs a Windows program under that loader of the Wine chosen
    # above; ctest's emulator for the unit tests. winekit.py stop-under FOLDER: stop_prefixes_under(FOLDER), the
    # end of a script's run.
    import sys
    if sys.argv[1] == "stop-under":
        stop_prefixes_under(sys.argv[2])
        sys.exit(0)
    loader = {"wine64": WINE64, "wine32": WINE32}[sys.argv[1]]
    os.execv(loader, [loader] + sys.argv[2:])
