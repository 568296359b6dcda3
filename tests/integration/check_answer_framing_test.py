"""`velkor-proxy check` reads answers framed in every HTTP/1.1 way, stays on 127.0.0.1, and runs without
the serve runtime."""

import unittest

from harness import FakeServer, base_env, json_answer, run


def not_running(port_text):
    return (b"VELKOR could not check this command because the proxy is not running on port " +
            port_text.encode() + b". Start it with: VELKOR_API_KEY=vlk_live_... velkor-proxy\n")


def chunked(payload):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(payload), payload)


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

    def test_the_serve_runtime_settings_do_not_concern_check(self):
        code, err, requests, _ = self.check(lambda req: json_answer({"allowed": True}),
                                            VELKOR_WORKER_THREADS="not a number")
        self.assertEqual((code, err, requests), (0, b"", 1))


if __name__ == "__main__":
    unittest.main()
