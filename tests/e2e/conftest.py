"""Fixtures that run the real desktop program under WebKitWebDriver.

    app                 the program, started fresh for the test (own HOME and XDG folders)
    launch(env=, home=) start the program yourself: extra environment, or an earlier home to
                        see what an earlier run left behind
    artifacts           the folder where screenshots are kept (artifacts/ at the repository root)

See tests/e2e/README.md.
"""

import os
import pathlib
import re
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from webdriver import Session, WebDriverError, request

REPO = pathlib.Path(__file__).resolve().parents[2]
ARTIFACTS = REPO / "artifacts"

# How WebKit writes a refusal of the page's content security policy to the console (which a
# driven test build copies to standard output).
CSP_REFUSAL = re.compile(r"CONSOLE SECURITY \w+ (.*Content Security Policy.*)")
CSP_DIRECTIVE = re.compile(r"the ([a-z-]+) directive of the Content Security Policy")


def build_dir():
    value = os.environ.get("TOLVA_BUILD_DIR", "build")
    path = pathlib.Path(value)
    return path if path.is_absolute() else REPO / path


def program_path():
    return build_dir() / "bin" / "tolva-uploader"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- display and session bus

@pytest.fixture(scope="session", autouse=True)
def display():
    """An X display: the one given (xvfb-run from scripts/test-e2e.sh), or an Xvfb of our own."""
    if os.environ.get("DISPLAY"):
        yield os.environ["DISPLAY"]
        return
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        pytest.exit("Xvfb did not start", returncode=3)
    os.environ["DISPLAY"] = f":{number}"
    yield os.environ["DISPLAY"]
    xvfb.terminate()
    xvfb.wait(timeout=10)


@pytest.fixture(scope="session", autouse=True)
def session_bus():
    """A D-Bus session bus: the one given (dbus-run-session), or a private one."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        yield os.environ["DBUS_SESSION_BUS_ADDRESS"]
        return
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    yield address
    daemon.terminate()
    daemon.wait(timeout=10)


@pytest.fixture(scope="session")
def artifacts():
    ARTIFACTS.mkdir(exist_ok=True)
    return ARTIFACTS


# ---------------------------------------------------------------- the program

class Home:
    """A user's folders for one or more runs of the program."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.home = self.root / "home"
        self.data_home = self.root / "data"
        self.config_home = self.root / "config"
        self.cache_home = self.root / "cache"
        self.runtime_dir = self.root / "runtime"
        for d in (self.home, self.data_home, self.config_home, self.cache_home, self.runtime_dir):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)

    def environment(self):
        return {
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
        }


def child_pids(parent):
    """Ids of the processes whose parent is `parent`."""
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces, so split after the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == parent:
            pids.append(int(entry.name))
    return pids


# Every test's programs share one session bus, where the program is one instance per application
# id: a test build takes its id from TOLVA_APPLICATION_ID, and each App gets one of its own, so
# that programs of different tests (or one still closing) are never taken for a second launch.
_app_ids = iter(range(1, 1 << 30))


class App:
    """The running program with a WebDriver session on its window."""

    def __init__(self, home, env, artifacts_dir, name, args=()):
        self.home = home
        self.data_home = home.data_home
        self.config_home = home.config_home
        self.artifacts_dir = artifacts_dir
        self.name = name
        self.env = dict(os.environ)
        self.env.update(home.environment())
        # No accessibility bus of its own, no GPU under Xvfb, and GTK settings (the file
        # chooser's among them) kept in memory, so that no run sees what an earlier one stored.
        self.env.setdefault("NO_AT_BRIDGE", "1")
        self.env.setdefault("GSETTINGS_BACKEND", "memory")
        self.env.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
        self.env["TOLVA_APPLICATION_ID"] = f"com.tolva.uploader.e2e.p{os.getpid()}n{next(_app_ids)}"
        for name, value in (env or {}).items():  # None: the variable is not passed on
            if value is None:
                self.env.pop(name, None)
            else:
                self.env[name] = value
        self.refusals_expected = set()
        self.port = free_port()
        self.driver_url = f"http://127.0.0.1:{self.port}"
        self.log_path = pathlib.Path(tempfile.mkstemp(prefix="webdriver-", suffix=".log",
                                                      dir=home.root)[1])
        self._log = open(self.log_path, "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=self.env, stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        self.session = None
        try:
            self._wait_for_driver()
            self.session = Session(self.driver_url, {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": str(program_path()),
                                             "args": [str(a) for a in args]},
                },
            })
            self.wait_until_loaded()
        except BaseException:
            self.close()
            raise

    def _wait_for_driver(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver exited: {self.log()}")
            try:
                if request("GET", f"{self.driver_url}/status", timeout=2).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not become ready")

    def wait_until_loaded(self, timeout=20):
        self.session.wait_for(
            "return document.readyState === 'complete' && location.href.startsWith('tolva://app/')"
            " && !!window.tolvaHost;", timeout=timeout)

    # -- the page
    def execute(self, script, *args):
        return self.session.execute(script, *args)

    def execute_async(self, script, *args, timeout=30):
        return self.session.execute_async(script, *args, timeout=timeout)

    def wait_for(self, script, *args, timeout=10):
        return self.session.wait_for(script, *args, timeout=timeout)

    def find(self, css):
        return self.session.find(css)

    def find_all(self, css):
        return self.session.find_all(css)

    def _settle(self, call, timeout):
        answer = self.execute_async(
            "const [kind, name, args, done] = arguments;"
            "const host = window.tolvaHost;"
            "(kind === 'command' ? host.invoke(name, args) : host.op(name, args)).then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, isError: error instanceof Error,"
            "                   value: error instanceof Error ? error.message : String(error)}));",
            *call, timeout=timeout)
        assert answer["ok"] or answer["isError"], f"{call[1]} rejected with a non-Error: {answer}"
        return answer["ok"], answer["value"]

    def invoke(self, command, args=None, timeout=30):
        """tolvaHost.invoke(command, args) -> (True, value) or (False, failure text)."""
        return self._settle(("command", command, {} if args is None else args), timeout)

    def op(self, name, args=None, timeout=30):
        """tolvaHost.op(name, args) -> (True, value) or (False, failure text)."""
        return self._settle(("op", name, {} if args is None else args), timeout)

    def drop(self, paths):
        """Test builds only: a drop of `paths` through the program's own drop handling."""
        uri_list = "".join(pathlib.Path(p).absolute().as_uri() + "\r\n" for p in paths)
        ok, value = self.op("test:drop", {"uriList": uri_list})
        assert ok, value

    # -- native windows (file choosers, message boxes): found by title, driven with xdotool
    def native_window(self, title, timeout=10):
        """Waits until a visible window whose title matches the regular expression `title`
        exists; returns its X window id. The program's own window is "Tolva Uploader$": while a
        batch runs its title begins with the batch's count."""
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                               capture_output=True, text=True, timeout=timeout,
                               env=self.env).stdout.split()
        assert found, f"no window titled {title!r}"
        return found[0]

    def native_keys(self, window, *keys):
        """Focuses `window` and presses `keys` (xdotool names: "ctrl+l", "Return", "Escape")."""
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers",
                        *keys], check=True, timeout=10, env=self.env)

    def native_type(self, window, text):
        """Focuses `window` and types `text` into its focused field."""
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "type", "--delay", "10", text],
                       check=True, timeout=30, env=self.env)

    def native_accept(self, window, title, attempts=20):
        """Presses Return in `window` until the window titled `title` is gone. A file chooser
        checks a typed name before it accepts it and ignores Return until then."""
        for _ in range(attempts):
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"],
                           timeout=10, env=self.env, stderr=subprocess.DEVNULL)
            if self.native_window_gone(title, timeout=0.5):
                return
        raise AssertionError(f"{title!r} did not accept")

    def native_choose(self, window, title, path, focus_keys=()):
        """Puts `path` in the name field of the chooser `window` titled `title` (after
        `focus_keys`, such as "ctrl+l" for an Open chooser's location field) and accepts it. On a
        loaded machine a chooser can miss keys that come before it is ready for them, so an
        entry that is not accepted is made again from the start, up to three times."""
        for attempt in range(3):
            # Select what the field holds, so the path replaces it; an Open chooser's location
            # field is empty until a first attempt has typed into it.
            select = ("ctrl+a",) if attempt or not focus_keys else ()
            self.native_keys(window, *focus_keys, *select)
            self.native_type(window, path)
            try:
                return self.native_accept(window, title, attempts=10)
            except AssertionError:
                if attempt == 2:
                    raise

    def native_window_gone(self, title, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                   capture_output=True, text=True, env=self.env).stdout.split()
            if not found:
                return True
            time.sleep(0.05)
        return False

    def screenshot(self, name):
        """Saves a PNG of the window to artifacts/NAME.png and returns its path."""
        self.artifacts_dir.mkdir(exist_ok=True)
        path = self.artifacts_dir / f"{name}.png"
        path.write_bytes(self.session.screenshot_png())
        return path

    # -- the page's content security policy
    def csp_refusals(self):
        """[(directive, message)] for every load, script, style or connection that the policy
        refused so far, in order; directive is None where WebKit does not name it."""
        found = []
        for line in self.log().splitlines():
            refusal = CSP_REFUSAL.search(line)
            if refusal:
                directive = CSP_DIRECTIVE.search(refusal.group(1))
                found.append((directive.group(1) if directive else None, refusal.group(1)))
        return found

    def expect_csp_refusals(self, *directives):
        """The test provokes refusals by these directives (prefixes: "script-src" takes in
        "script-src-elem"); any other refusal fails it when the program is closed."""
        self.refusals_expected.update(directives)

    def unexpected_csp_refusals(self):
        return [message for directive, message in self.csp_refusals()
                if not any(directive and directive.startswith(d) for d in self.refusals_expected)]

    # -- the process
    def log(self):
        if not self._log.closed:
            self._log.flush()
        return self.log_path.read_text(errors="replace")

    def program_pids(self):
        """Ids of the program processes this run's driver started."""
        return child_pids(self.driver.pid)

    def program_and_children(self):
        """Ids of the program's processes and of their children (its web processes among them):
        where an accessibility probe looks for the window's tree."""
        pids = set(self.program_pids())
        for pid in list(pids):
            pids.update(child_pids(pid))
        return pids

    def web_process_pid(self):
        """Id of the program's web process (WebKit's, which holds the page)."""
        for program in self.program_pids():
            for child in child_pids(program):
                try:
                    if (pathlib.Path("/proc", str(child), "comm").read_text()
                            .startswith("WebKitWebProces")):
                        return child
                except OSError:
                    continue
        raise AssertionError("no web process under the program")

    def close(self):
        """Ends the session (which closes the window and the program) and the driver. A program
        that is still there after that is ended too, so no window outlives its test."""
        if self.session is not None:
            self.session.delete()
            self.session = None
        deadline = time.monotonic() + 10
        while self.driver.poll() is None and self.program_pids() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.driver.poll() is None:
            for pid in self.program_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        if not self._log.closed:
            self._log.close()


@pytest.fixture
def launch(tmp_path, artifacts, request):
    """launch(env=None, home=None, args=()) -> App. Each call starts the program once more, with
    `args` on its command line; pass the `home` of an earlier App to reuse its folders (after
    closing it)."""
    started = []

    def _launch(env=None, home=None, args=()):
        if home is None:
            home = Home(tmp_path / f"user{len(started)}")
        # On a loaded machine WebKitWebDriver now and then never answers the new-session request;
        # such a start is thrown away (App closes what it started) and made once more.
        try:
            app = App(home, env, artifacts, request.node.name, args)
        except (OSError, RuntimeError, WebDriverError) as first:
            print(f"program start failed once, starting again: {first!r}")
            app = App(home, env, artifacts, request.node.name, args)
        started.append(app)
        return app

    yield _launch
    for app in started:
        app.close()
    # Every feature of the page works within its content security policy: nothing the page did by
    # itself, from its first load on, was refused.
    refused = [message for app in started for message in app.unexpected_csp_refusals()]
    assert refused == [], "the page's content security policy refused: " + "\n".join(refused)


@pytest.fixture
def app(launch):
    return launch()
