#!/usr/bin/python3
"""A scripted Chevereto-style upload server on loopback, for the upload engine's tests.

It is reached the way a client behind a proxy reaches the service: set http_proxy and
https_proxy to http://127.0.0.1:PORT and it answers proxied requests for any host itself
(absolute-form request targets), and for CONNECT it answers 200 and then speaks TLS on the
tunnel with the certificate given by --cert/--key. It never opens a connection of its own.
With --proxy-auth USER:PASSWORD it acts as a proxy that wants those credentials: a proxied
request or CONNECT without "Proxy-Authorization: Basic" for them is answered 407.

Prints {"port": N} on its first line, then serves until its standard input closes.

Control, on direct (not proxied) requests under /_admin/:
  POST /_admin/rules     body: a JSON list of rules, replacing the current ones. A rule:
        {"path": "/api/1/upload", "host": ..., "file": ..., "status": 200, "body": "..." (or
         "bodyBase64": "..."), "padTo": N (spaces after the body up to N bytes),
         "headers": {...}, "chunked": false, "times": N,
         "action": null | "hold" | "hang" | "reset" | "halt" | "close" | "drop" | "flood" |
                    "stall" | "trickle"}
        The first rule whose path, host and source file name (each when given) match answers. Without a match the
        answer is 200 {"image": {"url": "https://tolvacdn.example/images/<file name>"}}; for an
        address upload (a "source" part of text, recorded as "source"), the file name is the
        address's last path segment.
        times: the rule answers N requests, then matches no more.
        chunked: send the answer's body in chunks, without a Content-Length.
        hold: wait for /_admin/release first; hang: never answer; reset: send the headers and
        part of the body, then reset the connection; drop: reset the connection without answering; halt: send the headers and part of the
        body, then send nothing more; close: close without answering;
        flood: send the status and headers, then body bytes until the client goes away, with
        "length": N as the Content-Length when given, chunked otherwise.
        stall and trickle read the request body their own way; they apply when theirs is the
        first rule whose path and host match, and cannot name a "file". stall: read "after"
        bytes of the body (default 0), then read nothing more and never answer; trickle: read
        the first "slow" bytes of the body (default all of it) "chunk" bytes at a time (default
        16384), one piece every "every" seconds (default 0.02), the rest at once, then answer
        as usual; a body that ends early is recorded and the connection closed unanswered.
        "holdBodyAfter": N (matched on path and host only, before the body is read): read N bytes
        of the body, wait for /_admin/release (counted in "held"), then read the rest. A body
        that ends before its Content-Length is recorded and the connection closed unanswered.
  GET  /_admin/requests  the requests received so far (see record(); "complete": the whole body
                         came); with ?bodies=0, without their bodies
  GET  /_admin/open      {"open": number of service requests being handled now (from their
                         request line until their connection's handler lets go of them)}
  GET  /_admin/proxied   what the proxy side was asked, in order: [{"method": "CONNECT" or the
                         proxied request's, "target", "proxyAuthorization": the header or null,
                         "refused": true when answered 407}]
  GET  /_admin/held      {"held": number of requests waiting in "hold"}
  POST /_admin/release   body {"count": n}: lets n held requests answer, oldest first
  POST /_admin/reset     forgets rules and requests, releases everything held
"""

import argparse
import base64
import http.server
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

lock = threading.Condition()
rules = []
requests = []
proxied = []       # what the proxy side was asked
held = []          # tokens of held requests, oldest first
released = set()
connection_counter = [0]
open_requests = [0]
stop = threading.Event()


def live(rule):
    """A rule that may still answer: no "times", or fewer answers than that so far."""
    return "times" not in rule or rule.get("_answered", 0) < rule["times"]


def matching(path, host, file_name=None):
    """The first live rule for the path, host and (when given) source file name."""
    return next((r for r in rules if live(r) and r.get("path", path) == path and
                 r.get("host", host) == host and
                 (file_name is None or r.get("file", file_name) == file_name)), None)


def default_answer(file_name):
    return json.dumps({"image": {"url": "https://tolvacdn.example/images/" + file_name}})


def source_text(body):
    """The source part's text (an address upload), or None when the source is a file."""
    marker = b'name="source"\r\n\r\n'
    start = body.find(marker)
    if start < 0:
        return None
    start += len(marker)
    end = body.find(b"\r\n", start)
    return body[start:end if end >= 0 else len(body)].decode("utf-8", "replace")


def answer_name(record):
    if record["source"] is None:
        return record["fileName"]
    return record["source"].split("?")[0].split("#")[0].rstrip("/").rsplit("/", 1)[-1]


def source_file_name(body):
    marker = b'name="source"; filename="'
    start = body.find(marker)
    if start < 0:
        return ""
    start += len(marker)
    end = start
    while end < len(body) and body[end:end + 1] != b'"':
        end += 2 if body[end:end + 1] == b"\\" else 1
    return body[start:end].decode("utf-8", "replace")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TolvaTestServer/1.0"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with lock:
            connection_counter[0] += 1
            self.connection_id = connection_counter[0]
        self.tls = False
        self.tunnel_host = None

    # --- proxy side -----------------------------------------------------------------------
    def proxy_refused(self):
        """Notes a proxied request or CONNECT; True when --proxy-auth was given and the request
        lacks those credentials."""
        given = self.headers.get("Proxy-Authorization")
        wanted = self.server.proxy_auth
        refused = wanted is not None and given != "Basic " + base64.b64encode(
            wanted.encode("utf-8")).decode("ascii")
        with lock:
            proxied.append({"method": self.command, "target": self.path,
                            "proxyAuthorization": given, "refused": refused})
        return refused

    def refuse_proxied(self):
        """The proxy's 407; the connection closes after it."""
        self.send_response(407, "Proxy Authentication Required")
        self.send_header("Proxy-Authenticate", 'Basic realm="tolva test proxy"')
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True

    def do_CONNECT(self):
        if self.proxy_refused():
            return self.refuse_proxied()
        host = self.path.rsplit(":", 1)[0]
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.server.cert, self.server.key)
        try:
            tls = context.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        self.connection = tls
        self.rfile = tls.makefile("rb", -1)
        self.wfile = tls.makefile("wb", 0)
        self.tls = True
        self.tunnel_host = host
        self.close_connection = False

    # --- requests -------------------------------------------------------------------------
    def wait_for_release(self):
        token = object()
        with lock:
            held.append(token)
            lock.notify_all()
            lock.wait_for(lambda: token in released or stop.is_set())
            released.discard(token)

    def read_body(self, hold_after=None, keep=True):
        """The request body; with keep=False only its first 64 KiB (enough for the parts before
        the file's bytes), so that large uploads cost the server no memory. Sets body_length."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    self.body_length = len(body)
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        body, self.body_length = bytearray(), 0

        def take(count):
            nonlocal body
            while count > 0:
                piece = self.rfile.read(min(count, 1 << 20))
                if not piece:
                    return
                count -= len(piece)
                self.body_length += len(piece)
                body += piece if keep else piece[: max(0, 65536 - len(body))]

        if hold_after is None or hold_after >= length:
            take(length)
            return bytes(body)
        # A small receive buffer, so that the client cannot run far ahead while the body is held.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        take(hold_after)
        self.wait_for_release()
        try:
            take(length - self.body_length)
        except OSError:  # the client gave up on the request
            pass
        return bytes(body)

    def target(self):
        """(host, path) of the request, whether proxied, tunnelled or direct."""
        if self.path.startswith("http://") or self.path.startswith("https://"):
            parts = urllib.parse.urlsplit(self.path)
            return parts.hostname, parts.path, True
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
        return host, self.path.split("?", 1)[0], self.tls

    def read_body_slowly(self, chunk, every, slow):
        # A small receive buffer, so that the client's pace follows this one and a client that
        # goes away is noticed soon after.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        left = int(self.headers.get("Content-Length", "0"))
        body = b""
        while left > 0:
            try:
                if len(body) >= slow:
                    return body + self.rfile.read(left)
                piece = self.rfile.read(min(chunk, left))
            except OSError:  # the client reset the connection
                break
            if not piece:
                break
            body += piece
            left -= len(piece)
            time.sleep(every)
        return body

    def handle_any(self):
        host, path, proxied = self.target()
        if not proxied and path.startswith("/_admin/"):
            return self.admin(path)
        with lock:
            open_requests[0] += 1
        try:
            self.handle_service(host, path)
        finally:
            with lock:
                open_requests[0] -= 1

    def handle_service(self, host, path):
        if self.path.startswith(("http://", "https://")) and self.proxy_refused():
            self.read_body(keep=False)  # first, so that the client is not cut off while it sends
            return self.refuse_proxied()
        with lock:
            hold_after = next((r["holdBodyAfter"] for r in rules if "holdBodyAfter" in r and
                               r.get("path", path) == path and r.get("host", host) == host), None)
            first = matching(path, host)
            reader = first if first and first.get("action") in ("stall", "trickle") else None
            if reader:
                reader["_answered"] = reader.get("_answered", 0) + 1
        cut_short = False
        if reader and reader["action"] == "stall":
            body = self.rfile.read(reader.get("after", 0))
            self.body_length = len(body)
        elif reader:
            body = self.read_body_slowly(reader.get("chunk", 16384), reader.get("every", 0.02),
                                         reader.get("slow", float("inf")))
            self.body_length = len(body)
            cut_short = self.body_length < int(self.headers.get("Content-Length", self.body_length))
        else:
            body = self.read_body(hold_after, keep=self.server.keep_bodies)
            cut_short = self.body_length < int(self.headers.get("Content-Length", self.body_length))
        with lock:
            record = {
                "seq": len(requests),
                "connection": self.connection_id,
                "tls": self.tls,
                "method": self.command,
                "target": self.path,
                "host": host,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode("ascii") if self.server.keep_bodies else "",
                "bodyLength": self.body_length,
                "fileName": source_file_name(body),
                "source": source_text(body),
                "arrived": time.monotonic(),
                "complete": not cut_short,
            }
            requests.append(record)
            if cut_short:
                self.close_connection = True
                return
            rule = reader or matching(path, host, record["fileName"])
            if rule and not reader:
                rule["_answered"] = rule.get("_answered", 0) + 1
        action = rule.get("action") if rule else None
        if action == "stall":
            stop.wait()
            return
        if action == "hold":
            self.wait_for_release()
        if action == "hang":
            stop.wait()
            return
        if action == "close":
            self.close_connection = True
            return
        if action == "drop":
            self.reset_connection()
            return
        status = rule.get("status", 200) if rule else 200
        if rule and "bodyBase64" in rule:
            text = base64.b64decode(rule["bodyBase64"])
        else:
            text = rule.get("body") if rule and "body" in rule else default_answer(answer_name(record))
        payload = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if rule and "padTo" in rule:
            payload += b" " * (rule["padTo"] - len(payload))
        self.send_response(status)
        for name, value in (rule.get("headers", {}) if rule else {}).items():
            self.send_header(name, value)
        if action == "flood":
            return self.flood(rule.get("length"))
        if action in ("reset", "halt"):
            self.send_header("Content-Length", str(len(payload) + 1000))
            self.end_headers()
            self.wfile.write(payload[: max(1, len(payload) // 2)])
            self.wfile.flush()
            if action == "halt":
                stop.wait()
                return
            time.sleep(0.05)
            self.reset_connection()
            return
        if rule and rule.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(payload), 65536):
                piece = payload[start:start + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()

    def reset_connection(self):
        """Closes the connection with a reset (RST) rather than an orderly close."""
        raw = self.connection
        if isinstance(raw, ssl.SSLSocket):
            raw = socket.socket(fileno=raw.detach())
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()
        self.close_connection = True

    def flood(self, length):
        """Body bytes until the client closes the connection (or `length` of them are sent)."""
        chunked = length is None
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        piece = b"x" * 65536
        frame = b"%x\r\n" % len(piece) + piece + b"\r\n" if chunked else piece
        left = length
        self.close_connection = True
        try:
            while (chunked or left > 0) and not stop.is_set():
                self.wfile.write(frame if chunked or left >= len(piece) else piece[:left])
                if not chunked:
                    left -= min(left, len(piece))
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            pass

    do_POST = handle_any
    do_GET = handle_any
    do_PUT = handle_any

    # --- control --------------------------------------------------------------------------
    def admin(self, path):
        body = self.read_body()
        answer = {}
        with lock:
            if path == "/_admin/rules":
                rules[:] = json.loads(body)
            elif path == "/_admin/requests":
                answer = requests
                if self.path.endswith("?bodies=0"):
                    answer = [{k: v for k, v in r.items() if k != "body"} for r in requests]
            elif path == "/_admin/proxied":
                answer = proxied
            elif path == "/_admin/held":
                answer = {"held": len(held)}
            elif path == "/_admin/open":
                answer = {"open": open_requests[0]}
            elif path == "/_admin/release":
                count = json.loads(body).get("count", 1)
                for token in held[:count]:
                    released.add(token)
                del held[:count]
                lock.notify_all()
            elif path == "/_admin/reset":
                rules.clear()
                requests.clear()
                proxied.clear()
                released.update(held)
                held.clear()
                lock.notify_all()
            else:
                answer = {"error": "unknown control path " + path}
            payload = json.dumps(answer).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that gives up on an answer (as the engine does past its limits) is expected.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--no-bodies", action="store_true", help="keep no request bodies")
    parser.add_argument("--proxy-auth", metavar="USER:PASSWORD",
                        help="answer 407 to proxied requests without these credentials")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.cert, server.key = args.cert, args.key
    server.keep_bodies = not args.no_bodies
    server.proxy_auth = args.proxy_auth
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()  # until the test closes the pipe or ends
    stop.set()
    with lock:
        lock.notify_all()


if __name__ == "__main__":
    main()
