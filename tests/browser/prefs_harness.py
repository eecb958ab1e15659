"""What the browser tests share: a `mailprefs serve` of its own in a temporary folder, and a
headless Chromium driven through chromedriver. Everything started here is stopped at the end of
the test, also when it fails."""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import tomllib
import urllib.parse

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError as missing:
    raise ImportError("Selenium is missing: install the Debian package python3-selenium and run "
                      f"the tests with /usr/bin/python3 ({missing})") from missing

BIN_DIR = os.environ.get("QUILL_BIN_DIR", "")
ADDON_DIR = os.environ.get("QUILL_ADDON_DIR", "")
FIXTURE_DIR = os.environ.get("QUILL_FIXTURE_DIR", "")
# Screenshots of the panels, kept in the build folder as the tests' artefacts.
ARTEFACT_DIR = os.environ.get("QUILL_ARTEFACT_DIR", "")

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def require(path, package):
    """A missing program fails the test, naming the Debian package that brings it."""
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is missing: install the Debian package {package} "
                             "(scripts/install-deps does)")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rule(attribute, regex, do_what, argument):
    return ('[[addon]]\nname = "Rule Sieve"\n[addon.settings]\n'
            f'attribute = "{attribute}"\nregex = "{regex}"\ndo_what = {do_what}\n'
            f'argument = {argument}\n\n')


class PrefsServer:
    """`mailprefs serve` with QUILLMAIL_CONFIG_DIR and HOME in a temporary folder."""

    def __init__(self, test, chains, token=True):
        if not os.access(os.path.join(BIN_DIR, "mailprefs"), os.X_OK):
            raise AssertionError(f"no mailprefs in {BIN_DIR!r}: build the project first")
        self.root = tempfile.mkdtemp(prefix="quillbrowser.")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        os.makedirs(os.path.join(self.config, "chains"))
        os.makedirs(self.home)
        for leaf, text in chains.items():
            with open(self.chain_file(leaf), "w", encoding="utf-8") as out:
                out.write(text)
        self.env = {
            "PATH": "/usr/bin:/bin",
            "QUILLMAIL_CONFIG_DIR": self.config,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "HOME": self.home,
            "QUILLMAIL_ADDON_PATH": ADDON_DIR,
            "TZ": "UTC",
            "QUILLMAIL_QUIET_DESKTOP": "1",
        }
        self.port = free_port()
        args = [os.path.join(BIN_DIR, "mailprefs"), "serve", "--port", str(self.port)]
        if not token:
            args.append("--no-token")
        self.log = open(os.path.join(self.root, "serve.log"), "w+", encoding="utf-8")
        self.process = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        test.addCleanup(self.stop_cleanly)
        self.url = self._read_url()
        self.base = f"http://127.0.0.1:{self.port}"
        # The pages live under the printed address's path: "/TOKEN/", or "/" without one.
        self.prefix = urllib.parse.urlparse(self.url).path.rstrip("/")
        self.token = self.prefix.lstrip("/")

    def _read_url(self):
        for _ in range(5):
            line = self.process.stdout.readline()
            if not line:
                break
            if line.strip().startswith("http://"):
                return line.strip()
        self.stop()
        self.log.seek(0)
        raise AssertionError("mailprefs serve printed no address: " + self.log.read())

    def stop(self):
        """Stops the server with SIGTERM, as a person's Ctrl-C would; the status it ended with."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()
        return self.process.returncode

    def output_after_address(self):
        """Stops the server; what it printed on standard output after its address."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.stdout.read()

    def stop_cleanly(self):
        """Stops the server and fails the test unless it ended well (a sanitizer's report, a
        crash, a hang)."""
        status = self.stop()
        if status != 0:
            with open(os.path.join(self.root, "serve.log"), encoding="utf-8") as log:
                raise AssertionError(f"mailprefs serve ended with {status}: {log.read()}")

    def chain_file(self, leaf):
        return os.path.join(self.config, "chains", leaf + ".toml")

    def chain(self, leaf):
        with open(self.chain_file(leaf), "rb") as source:
            return tomllib.load(source)

    def stage_names(self, leaf):
        return [stage["name"] for stage in self.chain(leaf).get("addon", [])]

    def request(self, path, method="GET", data=None, headers=None, token=True, timeout=10):
        """A plain HTTP request; (status, headers, body). Redirections are not followed.
        With `token`, a path that is not under the server's own ("/chain", not a Location
        it answered) is put under it. `headers` (a dict, or a list of pairs that may name one
        header twice) add to or replace the defaults."""
        if token and not path.startswith(self.prefix + "/"):
            path = self.prefix + path
        defaults = {"Host": f"127.0.0.1:{self.port}"}
        if method == "POST":
            defaults["Origin"] = self.base
        extra = list(headers.items() if isinstance(headers, dict) else headers or [])
        named = {name.lower() for name, _ in extra}
        all_headers = [(n, v) for n, v in defaults.items() if n.lower() not in named] + extra
        body = urllib.parse.urlencode(data).encode() if data is not None else None
        return send(self.port, method, path, all_headers, body, timeout)


def send(port, method, path, headers, body=None, timeout=10):
    """Sends exactly `headers` (pairs, in order) to 127.0.0.1:`port`; (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in headers:
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Type", "application/x-www-form-urlencoded")
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.headers, response.read().decode(errors="replace")
    finally:
        connection.close()


def start_browser(test, profile_root, javascript=True):
    """Headless Chromium through chromedriver, with a fresh profile; quit at the end."""
    require(CHROMIUM, "chromium")
    require(CHROMEDRIVER, "chromium-driver")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=720,480",
                 "--user-data-dir=" + os.path.join(profile_root, "chromium-profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if not javascript:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    service = Service(executable_path=CHROMEDRIVER,
                      log_path=os.path.join(profile_root, "chromedriver.log"))
    browser = webdriver.Chrome(service=service, options=options)
    test.addCleanup(browser.quit)
    browser.implicitly_wait(0)
    return browser
