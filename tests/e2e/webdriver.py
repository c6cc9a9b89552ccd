"""A small W3C WebDriver client over urllib, enough to drive the desktop program through
WebKitWebDriver."""

import base64
import json
import time
import urllib.error
import urllib.request

# The W3C key for an element reference in WebDriver answers.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error}: {message}" if error else message)
        self.status = status
        self.error = error
        self.message = message


def request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode("utf-8")
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(req, timeout=timeout) as response:
            payload = json.loads(response.read().decode("utf-8") or "{}")
    except urllib.error.HTTPError as failure:
        text = failure.read().decode("utf-8", "replace")
        try:
            value = json.loads(text).get("value", {})
        except ValueError:
            value = {"error": "", "message": text}
        raise WebDriverError(failure.code, value.get("error", ""), value.get("message", "")) from None
    return payload.get("value")


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _cmd(self, method, path, body=None):
        return self.session.command(method, f"/element/{self.id}{path}", body)

    def click(self):
        self._cmd("POST", "/click", {})

    def send_keys(self, text):
        self._cmd("POST", "/value", {"text": text})

    def clear(self):
        self._cmd("POST", "/clear", {})

    @property
    def text(self):
        return self._cmd("GET", "/text")

    def attribute(self, name):
        return self._cmd("GET", f"/attribute/{name}")

    def property(self, name):
        return self._cmd("GET", f"/property/{name}")

    def is_displayed(self):
        return self._cmd("GET", "/displayed")


class Session:
    """One WebDriver session on a running program."""

    def __init__(self, driver_url, capabilities, timeout=60):
        answer = request("POST", f"{driver_url}/session", {"capabilities": capabilities},
                         timeout=timeout)
        self.driver_url = driver_url
        self.id = answer["sessionId"]
        self.capabilities = answer.get("capabilities", {})
        self.url = f"{driver_url}/session/{self.id}"

    def command(self, method, path, body=None, timeout=60):
        return request(method, self.url + path, body, timeout=timeout)

    def _unwrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value and len(value) == 1:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._unwrap(v) for v in value]
        if isinstance(value, dict):
            return {k: self._unwrap(v) for k, v in value.items()}
        return value

    @staticmethod
    def _wrap(value):
        if isinstance(value, Element):
            return {ELEMENT_KEY: value.id}
        if isinstance(value, (list, tuple)):
            return [Session._wrap(v) for v in value]
        return value

    def execute(self, script, *args):
        """Runs `script` as a function body in the page; returns its return value."""
        value = self.command("POST", "/execute/sync",
                             {"script": script, "args": [self._wrap(a) for a in args]})
        return self._unwrap(value)

    def execute_async(self, script, *args, timeout=30):
        """Runs `script` with a callback as its last argument; returns what it is called with."""
        self.command("POST", "/timeouts", {"script": int(timeout * 1000)})
        value = self.command("POST", "/execute/async",
                             {"script": script, "args": [self._wrap(a) for a in args]},
                             timeout=timeout + 30)
        return self._unwrap(value)

    def find(self, css):
        value = self.command("POST", "/element", {"using": "css selector", "value": css})
        return self._unwrap(value)

    def find_all(self, css):
        value = self.command("POST", "/elements", {"using": "css selector", "value": css})
        return self._unwrap(value)

    @property
    def title(self):
        return self.command("GET", "/title")

    @property
    def current_url(self):
        return self.command("GET", "/url")

    def window_rect(self):
        return self.command("GET", "/window/rect")

    def refresh(self):
        self.command("POST", "/refresh", {})

    def screenshot_png(self):
        return base64.b64decode(self.command("GET", "/screenshot"))

    def wait_for(self, script, *args, timeout=10, interval=0.1):
        """Polls `script` (a function body) until it returns a truthy value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.execute(script, *args)
            except WebDriverError as failure:
                # A script that meets a navigation under way ends with the frame it ran in
                # (WebKit: "Callback was not called before the unload event"); the next poll runs
                # in the page that follows. Any other failure is the test's to see.
                if failure.error != "no such frame" or time.monotonic() > deadline:
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"condition not met within {timeout} s: {script}")
            time.sleep(interval)

    def delete(self):
        try:
            request("DELETE", self.url, timeout=30)
        except (WebDriverError, OSError):
            pass
