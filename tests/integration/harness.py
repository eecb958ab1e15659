"""Shared parts of the integration tests: real servers and mail programs from Debian's packages,
run on 127.0.0.1 in a temporary folder, every process in a process group of its own that is
killed when the test ends, fails or times out, and that the kernel kills should the test
process itself die.

Run with /usr/bin/python3 (Debian's Python, which sees python3-aiosmtpd). The build tree is
named by QUILL_BIN_DIR and QUILL_ADDON_DIR, which CTest sets.
"""
import atexit
import ctypes
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
CONFIG = os.path.join(HERE, "config")
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
BIN_DIR = os.environ.get("QUILL_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
ADDON_DIR = os.environ.get("QUILL_ADDON_DIR", os.path.join(SOURCE_DIR, "build", "lib", "quillmail", "addons"))
SYSTEM_PYTHON = "/usr/bin/python3"

# Every program a test runs gets at most this long; a server is stopped at the end of its test.
RUN_TIMEOUT = 60
START_TIMEOUT = 20

# The programs the tests start, and the Debian package of each.
PACKAGES = {
    "/usr/sbin/dovecot": "dovecot-core",
    "/usr/lib/dovecot/imap": "dovecot-imapd",
    "/usr/lib/dovecot/pop3": "dovecot-pop3d",
    "/usr/bin/fetchmail": "fetchmail",
    "/usr/bin/getmail": "getmail6",
    "/usr/bin/msmtp": "msmtp",
    "/usr/bin/notmuch": "notmuch",
    "/usr/bin/mshow": "mblaze",
    "/usr/bin/mscan": "mblaze",
    "/usr/sbin/postfix": "postfix",
    "/usr/bin/systemd-socket-activate": "systemd",
}

# Unprivileged user and group that dovecot's mail processes run as when the tests run as root
# (dovecot refuses mail access as root).
NOBODY = 65534

_live_groups = set()


def _kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    _live_groups.discard(pgid)


@atexit.register
def _kill_leftovers():
    for pgid in list(_live_groups):
        _kill_group(pgid)


# A test stopped by a signal (CTest's timeout, ^C) still runs its cleanups and the above.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_the_test():
    """In the child before exec: its own process group, and SIGKILL should the test die."""
    os.setsid()
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def require(program, package=None):
    """Fails the test, naming the Debian package, when `program` is not installed."""
    package = package or PACKAGES.get(program, "?")
    if not os.access(program, os.X_OK):
        raise AssertionError(
            f"{program} is missing: install the Debian package {package} (scripts/install-deps)")
    return program


def mailchain_path(name="mailchain"):
    path = os.path.join(BIN_DIR, name)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is missing: build the project first")
    return path


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what):
    """Waits until `process` listens on 127.0.0.1:`port`, or on the Unix socket `port` names."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"{what} ended at start with status {process.returncode}")
        try:
            if isinstance(port, str):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(1)
                    s.connect(port)
            else:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    pass
            return
        except OSError:
            time.sleep(0.05)
    where = port if isinstance(port, str) else f"127.0.0.1:{port}"
    raise AssertionError(f"{what} does not listen on {where}")


class Result:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    def __repr__(self):
        return (f"status {self.status}\n--- stdout\n{self.stdout.decode(errors='replace')}"
                f"\n--- stderr\n{self.stderr.decode(errors='replace')}")


def run(argv, env, input=b"", cwd=None, timeout=RUN_TIMEOUT):
    """Runs a program to its end in a process group of its own; kills the group on timeout."""
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=_die_with_the_test)
    _live_groups.add(process.pid)
    try:
        out, err = process.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(process.pid)
        out, err = process.communicate()
        raise AssertionError(f"{argv[0]} did not end within {timeout} s:\n"
                             + repr(Result(None, out, err)))
    finally:
        # Whatever the program left running (a daemon, a stuck delivery agent) goes too.
        _kill_group(process.pid)
    return Result(process.returncode, out, err)


class Server:
    """A server process in its own process group; stop() kills the group."""

    def __init__(self, argv, env, port, what, log_path):
        self.what, self.log_path = what, log_path
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log,
                                        preexec_fn=_die_with_the_test)
        _live_groups.add(self.process.pid)
        try:
            wait_for_port(port, self.process, what)
        except AssertionError as error:
            self.stop()
            raise AssertionError(f"{error}; its output:\n{self.log_text()}") from None

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        _kill_group(self.process.pid)
        self.process.wait()
        self.log.close()

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def render(template, values):
    """The text of config/`template` with every @KEY@ replaced; each key must occur."""
    with open(os.path.join(CONFIG, template), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        marker = f"@{key}@"
        if marker not in text:
            raise AssertionError(f"{template} has no {marker}")
        text = text.replace(marker, str(value))
    leftover = re.findall(r"@[A-Z_]+@", text)
    if leftover:
        raise AssertionError(f"{template}: unfilled {leftover}")
    return text


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.chmod(path, mode)


def get_attr(path, name):
    """A typed attribute's (type code, value): CSTR text without its NUL, other types as bytes."""
    raw = os.getxattr(path, "user." + name)
    code, data = raw[:4].decode("ascii"), raw[4:]
    if code == "CSTR":
        return code, data.rstrip(b"\0").decode("utf-8")
    return code, data


def visible_files(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                  if not n.startswith(".") and os.path.isfile(os.path.join(folder, n)))


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names]
    return sorted(found)


class MailTestCase(unittest.TestCase):
    """A temporary root for one test: HOME, chains, data; removed afterwards."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quill-integration-")
        # Servers that drop privileges (dovecot's mail processes) must reach their folders.
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.root, "config", "chains"))
        os.makedirs(self.home)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self, **extra):
        """The environment of mailchain and of the programs that start it."""
        env = {
            "PATH": BIN_DIR + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": self.home,
            "USER": pwd.getpwuid(os.geteuid()).pw_name,
            "LOGNAME": pwd.getpwuid(os.geteuid()).pw_name,
            "QUILLMAIL_CONFIG_DIR": self.path("config"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("xdg-config"),
            # The user's log: a file of the test's own, never the system journal.
            "XDG_STATE_HOME": self.path("state"),
            "QUILLMAIL_LOG": "file",
            "QUILLMAIL_ADDON_PATH": ADDON_DIR,
            "QUILLMAIL_QUIET_DESKTOP": "1",
            "TZ": "UTC",
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra)
        return env

    def add_chain(self, name):
        """Installs the chain file config/`name` as the user's chain of that file name."""
        write(self.path("config", "chains", name), render(name, {}))

    def start(self, server):
        self.addCleanup(server.stop)
        return server
