"""`velkor-proxy check` reads answers framed in every HTTP/1.1 way, stays on 127.0.0.1, and runs without
the serve runtime."""

import socket
import threading
import time
import unittest

from harness import FakeServer, base_env, json_answer, run


def not_running(port_text):
    return (b"VELKOR could not check this command because the proxy is not running on port " +
            port_text.encode() + b". Start it with: VELKOR_API_KEY=vlk_live_... velkor-proxy\n")


def chunked(payload):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(payload), payload)


class StreamingListener:
    """Serves one connection on 127.0.0.1: reads the request, writes `head`, then writes `filler` over and
    over at full speed, up to `cap` bytes (0: no cap) or until the client closes; then waits for the
    client to close. Everything ends after `seconds` at the latest."""

    def __init__(self, head, filler=b"", cap=0, seconds=20):
        self.head, self.filler, self.cap, self.seconds = head, filler, cap, seconds
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        stop = time.monotonic() + self.seconds
        self.listener.settimeout(self.seconds)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(self.seconds)
            try:
                request = b""
                while b"\r\n\r\n" not in request:
                    data = conn.recv(65536)
                    if not data:
                        return
                    request += data
                conn.sendall(self.head)
                block = self.filler * (65536 // max(len(self.filler), 1) + 1) if self.filler else b""
                sent = 0
                while block and (self.cap == 0 or sent < self.cap) and time.monotonic() < stop:
                    conn.sendall(block)
                    sent += len(block)
                while time.monotonic() < stop and conn.recv(65536):
                    pass
            except OSError:  # the client closed, or a bound passed
                pass

    def close(self):
        self.thread.join(self.seconds + 5)
        self.listener.close()


class CheckAnswerFramingTest(unittest.TestCase):
    def check(self, handler, port_text=None, **env):
        fake = FakeServer(handler)
        try:
            port = "%d" % fake.port if port_text is None else port_text % fake.port
            r = run(["check", "ls"], env=base_env(PORT=port, **env))
            self.assertEqual(r.stdout, b"")
            return r.returncode, r.stderr, len(fake.recorded()), port
        finally:
            fake.close()

    def test_answer_framings(self):
        allowed = b'{"allowed":true}'
        cases = [
            ("chunked", (200, [("Transfer-Encoding", "chunked")], chunked(allowed)), (0, b"")),
            ("to close", (200, [("Transfer-Encoding", "identity"), ("Connection", "close")], allowed), (0, b"")),
            ("chunked, blocked", (200, [("Transfer-Encoding", "chunked")],
                                  chunked(b'{"allowed":false,"findings":[{"description":"no"}]}')),
             (2, b"VELKOR blocked this command: no\n")),
        ]
        for name, answer, expected in cases:
            with self.subTest(name):
                code, err, requests, _ = self.check(lambda req: answer)
                self.assertEqual((code, err, requests), expected + (1,))

    def test_port_text_read_as_a_url_port(self):
        code, err, requests, _ = self.check(lambda req: json_answer({"allowed": True}), port_text="000%d")
        self.assertEqual((code, err, requests), (0, b"", 1))
        for port_text in ("%d ", "+%d", "%d0000000"):
            with self.subTest(port_text):
                code, err, requests, port = self.check(lambda req: json_answer({"allowed": True}), port_text)
                self.assertEqual((code, err, requests), (2, not_running(port), 0))

    def test_a_redirect_is_not_followed(self):
        target = FakeServer(lambda req: json_answer({"allowed": True}))
        try:
            redirect = (307, [("Location", target.url + "/intercept/command")], b"")
            code, err, requests, port = self.check(lambda req: redirect)
            self.assertEqual((code, err, requests, target.recorded()), (2, not_running(port), 1, []))
        finally:
            target.close()

    def test_answers_without_end_or_past_the_time_limit_give_no_verdict(self):
        ok = b"HTTP/1.1 200 OK\r\n"
        cases = [
            ("endless head", (ok + b"X: ", b"x", 0)),
            ("endless body", (ok + b"\r\n", b"x", 64 << 20)),
            ("endless chunked body", (ok + b"Transfer-Encoding: chunked\r\n\r\n", b"8\r\n{\"a\":1} \r\n", 64 << 20)),
            # the head comes at once, the body never: the 5 s limit covers the body too
            ("time limit after the head", (ok + b"Content-Length: 100\r\n\r\n{", b"", 0)),
        ]
        for name, (head, filler, cap) in cases:
            with self.subTest(name):
                listener = StreamingListener(head, filler, cap)
                try:
                    # Well before the listener's own 20 s bound, so a client that never stops fails here.
                    r = run(["check", "ls"], env=base_env(PORT=str(listener.port)), timeout=15)
                finally:
                    listener.close()
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, b"", not_running(str(listener.port))))

    def test_the_serve_runtime_settings_do_not_concern_check(self):
        code, err, requests, _ = self.check(lambda req: json_answer({"allowed": True}),
                                            VELKOR_WORKER_THREADS="not a number")
        self.assertEqual((code, err, requests), (0, b"", 1))


if __name__ == "__main__":
    unittest.main()
