"""Shared helpers for the integration tests: start the real binary, fake cloud and upstream servers."""

import http.server
import json
import os
import socket
import subprocess
import threading
import time

BINARY = os.environ.get("VELKOR_PROXY_BIN", "")


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def base_env(**extra):
    """A clean environment for the proxy: no proxy variables, colour off, extra values applied.
    A value of None removes the variable."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
           and not k.startswith("VELKOR_") and k not in ("PORT", "OPENAI_UPSTREAM", "CANON_ENFORCE")}
    env["NO_COLOR"] = "1"
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, env=None, stdin=b"", timeout=30):
    """Runs the binary to its end; returns the CompletedProcess (bytes)."""
    return subprocess.run([BINARY] + list(args), input=stdin, capture_output=True,
                          env=env if env is not None else base_env(), timeout=timeout)


class FakeServer:
    """A threaded HTTP/1.1 server on 127.0.0.1. `handler(request)` returns (status, headers, body);
    every request is recorded as a dict with method, path, headers (list of pairs) and body."""

    def __init__(self, handler=None):
        self.requests = []
        self.lock = threading.Lock()
        self.handler = handler or (lambda req: (200, [("Content-Type", "application/json")], b"{}"))
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_one_request(self):
                try:
                    self.raw_requestline = self.rfile.readline(65537)
                    if not self.raw_requestline:
                        self.close_connection = True
                        return
                    if not self.parse_request():
                        return
                    outer._serve(self)
                except (ConnectionError, socket.timeout):
                    self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _serve(self, h):
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        if h.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(h.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    h.rfile.readline()
                    break
                body += h.rfile.read(size)
                h.rfile.readline()
        req = {"method": h.command, "path": h.path, "headers": list(h.headers.items()), "body": body}
        with self.lock:
            self.requests.append(req)
        result = self.handler(req)
        if result is None:  # the handler wants the connection dropped without an answer
            h.close_connection = True
            return
        status, headers, payload = result
        h.send_response_only(status)
        names = [k.lower() for k, _ in headers]
        for k, v in headers:
            h.send_header(k, v)
        if "content-length" not in names and "transfer-encoding" not in names:
            h.send_header("Content-Length", str(len(payload)))
        h.end_headers()
        h.wfile.write(payload)
        h.wfile.flush()

    def recorded(self, path_prefix=""):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(path_prefix)]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def json_answer(value, status=200):
    return (status, [("Content-Type", "application/json")], json.dumps(value).encode())


class Proxy:
    """The binary in serve mode on a free loopback port. Waits for the running line."""

    def __init__(self, cloud_url, upstream_url=None, port=None, **env):
        self.port = port or free_port()
        values = {"VELKOR_API_KEY": "vlk_test_key", "VELKOR_CLOUD_URL": cloud_url, "PORT": str(self.port)}
        if upstream_url is not None:
            values["OPENAI_UPSTREAM"] = upstream_url
        values.update(env)
        self.url = "http://127.0.0.1:%d" % self.port
        self.process = subprocess.Popen([BINARY], env=base_env(**values), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("proxy ended early: %r" % self.process.stderr.read())
            self.lines.append(line.decode())
            if b"is running on" in line:
                break
        self._drain = threading.Thread(target=self._read_rest, daemon=True)
        self._drain.start()

    def _read_rest(self):
        for line in self.process.stdout:
            self.lines.append(line.decode())

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def http_request(url, method="GET", body=None, headers=None, timeout=30):
    """One HTTP/1.1 request with urllib-free plain sockets semantics: returns (status, headers, body)."""
    import http.client
    from urllib.parse import urlsplit
    parts = urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    target = parts.path or "/"
    if parts.query or url.endswith("?"):
        target += "?" + parts.query
    conn.putrequest(method, target, skip_host=False, skip_accept_encoding=True)
    for k, v in (headers or []):
        conn.putheader(k, v)
    if body is not None:
        conn.putheader("Content-Length", str(len(body)))
    conn.endheaders()
    if body is not None:
        conn.send(body)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, resp.getheaders(), data


def raw_http(port, data, timeout=30):
    """Sends `data` (a whole HTTP/1.1 request, as bytes) on a new connection and reads one answer:
    returns (status, headers, body)."""
    import http.client
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        resp = http.client.HTTPResponse(s)
        resp.begin()
        return resp.status, resp.getheaders(), resp.read()


def h2_request(url, method="GET", body=None, headers=None, timeout=30):
    """One HTTP/2 request by prior knowledge through curl: returns (status, headers, body), header names
    in lower case as HTTP/2 carries them. Fails the caller when curl did not speak HTTP/2."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        head_file, body_file, data_file = (os.path.join(tmp, n) for n in ("head", "body", "data"))
        args = ["curl", "-sS", "--http2-prior-knowledge", "--path-as-is", "-X", method,
                "-D", head_file, "-o", body_file, "-w", "%{http_version}", "--max-time", str(timeout)]
        for k, v in (headers or []):
            args += ["-H", "%s: %s" % (k, v) if v != "" else "%s;" % k]
        if body is not None:
            with open(data_file, "wb") as f:
                f.write(body)
            args += ["--data-binary", "@" + data_file]
        args.append(url)
        done = subprocess.run(args, capture_output=True, timeout=timeout + 5)
        if done.returncode != 0 or done.stdout != b"2":
            raise RuntimeError("curl failed (%d, version %r): %r" % (done.returncode, done.stdout, done.stderr))
        with open(head_file, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        data = b""
        if os.path.exists(body_file):  # curl creates no file for an empty body
            with open(body_file, "rb") as f:
                data = f.read()
    status = int(lines[0].split()[1])
    pairs = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:] if ":" in line]
    return status, pairs, data
