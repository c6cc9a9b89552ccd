"""A loopback upload endpoint that answers at once: nginx (Debian's nginx-light), for the benchmarks.

It serves as the HTTP proxy of both programs measured (tolva-cli, the window, curl): every POST,
whatever its address, has its body read and dropped, and is answered with one fixed success of
the service's upload API. Nothing is kept, so its cost is the same for whatever it is compared
against. Each request is logged with its connection's number, so connections can be counted.

    with FastEndpoint() as endpoint:
        env["http_proxy"] = endpoint.proxy
        ...
        endpoint.requests()      # [(connection, status)] since the last reset()
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

NGINX = "/usr/sbin/nginx"

ANSWER = ('{"status_code":200,"success":{"message":"image uploaded","code":200},'
          '"image":{"id_encoded":"abc12","url":"https://i.tolva.example/abc12.png",'
          '"url_viewer":"https://tolva.example/i/abc12",'
          '"medium":{"url":"https://i.tolva.example/abc12.md.png"},'
          '"thumb":{"url":"https://i.tolva.example/abc12.th.png"}},"status_txt":"OK"}')

CONFIG = """
daemon off;
master_process on;
worker_processes %(workers)d;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log error;
events { worker_connections 4096; }
http {
    log_format requests '$connection $status';
    access_log %(dir)s/access.log requests buffer=256k flush=100ms;
    client_body_temp_path %(dir)s/body;
    proxy_temp_path %(dir)s/proxy;
    fastcgi_temp_path %(dir)s/fastcgi;
    uwsgi_temp_path %(dir)s/uwsgi;
    scgi_temp_path %(dir)s/scgi;
    client_max_body_size 0;
    keepalive_requests 100000;
    keepalive_timeout 120s;
    server {
        listen 127.0.0.1:%(port)d;
        location / {
            default_type application/json;
            return 200 '%(answer)s';
        }
    }
}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FastEndpoint:
    def __init__(self, workers=4):
        if not os.path.exists(NGINX):
            raise SystemExit("nginx is missing: scripts/setup.sh installs nginx-light")
        self.dir = tempfile.mkdtemp(prefix="tolva-nginx-")
        self.port = free_port()
        self.proxy = "http://127.0.0.1:%d" % self.port
        with open(os.path.join(self.dir, "nginx.conf"), "w") as conf:
            conf.write(CONFIG % {"workers": workers, "dir": self.dir, "port": self.port,
                                 "answer": ANSWER})
        self.process = subprocess.Popen(
            [NGINX, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"), "-e",
             os.path.join(self.dir, "error.log")], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("nginx did not start: see " + self.dir + "/error.log")
                time.sleep(0.02)

    def _log(self):
        return os.path.join(self.dir, "access.log")

    def reset(self):
        time.sleep(0.15)  # the log's buffer is flushed every 100 ms
        open(self._log(), "w").close()

    def requests(self):
        """(connection, status) of every request answered since the last reset()."""
        time.sleep(0.15)
        with open(self._log()) as log:
            return [tuple(int(x) for x in line.split()) for line in log if line.strip()]

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
