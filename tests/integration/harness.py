"""Shared helpers for the integration tests: start the real binary, fake cloud and upstream servers.

Run as a program (`python3 harness.py chat_test`), it runs one test module the way `python3 -m unittest
-v` does, and ends with status 77, which ctest reports as skipped, when a test was skipped and none
failed."""

import http.server
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time
import unittest

BINARY = os.environ.get("VELKOR_PROXY_BIN", "")


# Ports handed out by free_port(), each held by a socket that is bound but not listening for the life of
# this test process: a connection to it is refused, and a plain bind (another test's free_port, a server
# without SO_REUSEADDR) fails, while the proxy, which sets SO_REUSEADDR, can still listen on it.
_held_ports = {}


def _port_candidates():
    """Loopback ports the kernel never picks by itself (for bind to port 0 or an outgoing connection), so
    that the fake servers and client sockets of tests running beside this one cannot land on them."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if low - 1024 >= 4096:
        return range(max(1024, low - 16384), low)
    if 65535 - high >= 4096:
        return range(high + 1, 65536)
    return [0]  # no room outside the kernel's range: take what it gives


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on, reserved for this test process (see _held_ports):
    a proxy can be started on it, and until then a connection to it is refused."""
    candidates = _port_candidates()
    for _ in range(1000):
        port = random.choice(candidates)
        if port in _held_ports:
            continue
        holder = socket.socket()
        try:
            # Bound without SO_REUSEADDR, so the bind fails if any socket uses the port (another test's
            # reservation included); the option is set afterwards so that the proxy can bind beside it.
            holder.bind(("127.0.0.1", port))
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        except OSError:
            holder.close()
            continue
        port = holder.getsockname()[1]
        _held_ports[port] = holder
        return port
    raise RuntimeError("no free loopback port in %r" % (candidates,))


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


class ProxyEnded(RuntimeError):
    """The proxy ended before it was listening; carries its exit status and its stderr text."""

    def __init__(self, returncode, stderr):
        super().__init__("proxy ended early (status %r): %r" % (returncode, stderr))
        self.returncode = returncode
        self.stderr = stderr


class Proxy:
    """The binary in serve mode on a free loopback port. Waits for the running line (30 s at most).
    When the port was chosen here and another program took it first, starts again on another one."""

    START_TIMEOUT = 30
    PORT_ATTEMPTS = 5

    def __init__(self, cloud_url, upstream_url=None, port=None, **env):
        values = {"VELKOR_API_KEY": "vlk_test_key", "VELKOR_CLOUD_URL": cloud_url}
        if upstream_url is not None:
            values["OPENAI_UPSTREAM"] = upstream_url
        values.update(env)
        for attempt in range(1, self.PORT_ATTEMPTS + 1):
            try:
                self._start(port or free_port(), values)
                return
            except ProxyEnded as ended:
                taken = ended.returncode == 1 and ended.stderr.startswith("Cannot listen on ")
                if port is not None or not taken or attempt == self.PORT_ATTEMPTS:
                    raise

    def _start(self, port, values):
        self.port = port
        self.url = "http://127.0.0.1:%d" % port
        self.process = subprocess.Popen([BINARY], env=base_env(**dict({"PORT": str(port)}, **values)),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.errors = []
        self._drain_errors = threading.Thread(target=self._read_errors, daemon=True)
        self._drain_errors.start()
        # A proxy that neither reports running nor ends in time is killed, which ends the reading below.
        state = {"running": False, "killed": False}
        lock = threading.Lock()

        def stop_if_not_running():
            with lock:
                if not state["running"]:
                    state["killed"] = True
                    self.process.kill()

        watchdog = threading.Timer(self.START_TIMEOUT, stop_if_not_running)
        watchdog.daemon = True
        watchdog.start()
        try:
            while True:
                line = self.process.stdout.readline()
                if not line:
                    break
                self.lines.append(line.decode())
                if b"is running on" in line:
                    with lock:
                        state["running"] = not state["killed"]
                    break
        finally:
            watchdog.cancel()
        if state["running"]:
            self._drain = threading.Thread(target=self._read_rest, daemon=True)
            self._drain.start()
            return
        returncode = self.process.wait()
        self._drain_errors.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        if state["killed"]:
            raise RuntimeError("proxy did not report running within %d s: %r" % (self.START_TIMEOUT, self.lines))
        raise ProxyEnded(returncode, "".join(self.errors))

    def _read_rest(self):
        for line in self.process.stdout:
            self.lines.append(line.decode())

    def _read_errors(self):  # read all along, so that a full pipe never stalls the proxy
        for line in self.process.stderr:
            self.errors.append(line.decode())

    def close(self):
        self.process.kill()
        self.process.wait()
        self._drain.join(timeout=10)
        self._drain_errors.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


class ProxyCase(unittest.TestCase):
    """Tests against one proxy per class, forwarding to a fake upstream and syncing with a fake cloud.

    A class sets `upstream_answer` (the upstream's answer function, see FakeServer) and may set
    `proxy_env` (extra environment for the proxy); setUpClass starts cls.cloud, cls.upstream and
    cls.proxy, and tearDownClass stops them."""
    upstream_answer = None
    proxy_env = {}

    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()
        cls.upstream = FakeServer(cls.upstream_answer)
        cls.proxy = Proxy(cls.cloud.url, cls.upstream.url, **cls.proxy_env)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.upstream.close()
        cls.cloud.close()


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


# HTTPS servers for the tests, with certificates from a certificate authority made for the test.


class TestCa:
    """A throwaway certificate authority made with the openssl command in a temporary directory, which
    close() removes. `bundle` is its certificate in PEM, for SSL_CERT_FILE; `hashed_dir` a directory
    that holds it under its subject hash, for SSL_CERT_DIR."""

    def __init__(self):
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="velkor-test-ca-")
        self.bundle = self._path("ca.crt")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", self._path("ca.key"), "-out", self.bundle, "-days", "2",
                      "-subj", "/CN=Velkor Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.hashed_dir = self._path("hashed")
        os.mkdir(self.hashed_dir)
        subject_hash = self._openssl("x509", "-noout", "-subject_hash", "-in", self.bundle).strip()
        with open(self.bundle, "rb") as src, open(os.path.join(self.hashed_dir, subject_hash + ".0"), "wb") as dst:
            dst.write(src.read())

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _openssl(self, *args):
        done = subprocess.run(["openssl"] + list(args), capture_output=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("openssl %s failed: %r" % (args[0], done.stderr))
        return done.stdout.decode()

    def issue(self, name, names="IP:127.0.0.1,DNS:localhost"):
        """A server certificate for the subject alternative `names`, signed by this CA: returns the paths
        of (certificate, key)."""
        cert, key, request, extensions = (self._path(name + suffix) for suffix in (".crt", ".key", ".csr", ".ext"))
        with open(extensions, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % names)
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", key, "-out", request, "-subj", "/CN=" + name)
        self._openssl("x509", "-req", "-in", request, "-CA", self.bundle, "-CAkey", self._path("ca.key"),
                      "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions)
        return cert, key

    def close(self):
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)


class TlsFakeServer(FakeServer):
    """FakeServer over TLS with the given certificate and key; offers HTTP/1.1 only by ALPN. A client
    that refuses the certificate ends its connection without a trace in the test's output."""

    def __init__(self, cert, key, handler=None):
        import ssl
        super().__init__(handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        accept = self.server.get_request

        def get_request():  # the handshake runs on the connection's own thread, at its first read
            sock, address = accept()
            return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

        self.server.get_request = get_request
        self.server.handle_error = lambda request, address: None
        self.url = "https://127.0.0.1:%d" % self.port


class Http2TlsServer:
    """nghttpd (Debian package nghttp2-server) on a free loopback port: HTTP/2 over TLS, by ALPN only.
    It serves `files` (path -> bytes) and answers a POST or PUT with the body it received. Raises
    unittest.SkipTest when nghttpd is not installed."""

    START_TIMEOUT = 10

    def __init__(self, cert, key, files=None):
        import shutil
        import tempfile
        if shutil.which("nghttpd") is None:
            raise unittest.SkipTest("nghttpd is not installed (Debian package nghttp2-server)")
        self.dir = tempfile.mkdtemp(prefix="velkor-h2-")
        for path, data in (files or {}).items():
            full = os.path.join(self.dir, path.lstrip("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        self.port = free_port()
        self.url = "https://127.0.0.1:%d" % self.port
        self.process = subprocess.Popen(["nghttpd", "--echo-upload", "--htdocs=" + self.dir, "--address=127.0.0.1",
                                         str(self.port), key, cert],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + self.START_TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("nghttpd did not start on port %d" % self.port)
                time.sleep(0.05)

    def close(self):
        import shutil
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


SKIPPED_STATUS = 77


def main(argv):
    import unittest
    if len(argv) != 2:
        print("usage: harness.py <test module>", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return SKIPPED_STATUS if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
