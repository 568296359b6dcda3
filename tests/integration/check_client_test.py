"""`velkor-proxy check`: against the real proxy, against a fake one that records what it gets, and
without any proxy."""

import json
import os
import subprocess
import tempfile
import threading
import unittest

from harness import BINARY, FakeServer, Proxy, base_env, free_port, json_answer, run

RM_REASON = b"Blocked potentially destructive recursive/forced 'rm' command."


def not_running(port_text):
    return (b"VELKOR could not check this command because the proxy is not running on port " +
            port_text.encode() + b". Start it with: VELKOR_API_KEY=vlk_live_... velkor-proxy\n")


class CheckAgainstRealProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()
        cls.proxy = Proxy(cls.cloud.url)
        cls.env = base_env(PORT=str(cls.proxy.port))

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.cloud.close()

    def check(self, args, stdin=b""):
        r = run(["check"] + args, env=self.env, stdin=stdin)
        return r.returncode, r.stdout, r.stderr

    def test_hook_documents_and_arguments(self):
        blocked = (2, b"", b"VELKOR blocked this command: " + RM_REASON + b"\n")
        cases = [
            ([], json.dumps({"tool_name": "Bash", "tool_input": {"command": "rm -rf /tmp/x"}}).encode(), blocked),
            ([], json.dumps({"command": "rm -rf build"}).encode(), blocked),
            ([], json.dumps({"tool_input": {"command": "ls -la"}}).encode(), (0, b"", b"")),
            (["--", "rm", "--", "-rf", "/"], b"", blocked),
            (["--", "ls", "-la"], b"", (0, b"", b"")),
            (["--"], b"  rm -rf /  \n", blocked),  # nothing left after "--": plain text from stdin
        ]
        for args, stdin, expected in cases:
            with self.subTest(args=args, stdin=stdin):
                self.assertEqual(self.check(args, stdin), expected)

    def test_privilege_reason_comes_from_the_first_finding(self):
        self.assertEqual(self.check(["sudo", "ls"]),
                         (2, b"", b"VELKOR blocked this command: "
                                  b"Root privilege execution (sudo/doas) is restricted by policy.\n"))


class CheckProtocolTest(unittest.TestCase):
    """The proxy is a fake server that records the request and gives a chosen answer."""

    def check(self, handler, args=("ls", "-la"), stdin=b"", port_text=None):
        """Runs the check against a fake proxy; returns (status, stderr, recorded requests, port text)."""
        fake = FakeServer(handler)
        try:
            port = port_text if port_text is not None else str(fake.port)
            r = run(["check"] + list(args), env=base_env(PORT=port), stdin=stdin)
            self.assertEqual(r.stdout, b"")
            return r.returncode, r.stderr, fake.recorded(), port
        finally:
            fake.close()

    def test_request_carries_the_command_exactly(self):
        doc = {"tool_input": {"command": "  echo \u00e9 \"q\"\n"}, "command": "ignored"}
        code, err, reqs, port = self.check(lambda req: json_answer({"allowed": True}), args=(),
                                           stdin=json.dumps(doc).encode())
        self.assertEqual((code, err, len(reqs)), (0, b"", 1))
        req = reqs[0]
        self.assertEqual((req["method"], req["path"]), ("POST", "/intercept/command"))
        self.assertEqual(req["body"], '{"command":"  echo \u00e9 \\"q\\"\\n"}'.encode())
        names = {k.lower(): v for k, v in req["headers"]}
        self.assertEqual(names["content-type"], "application/json")
        self.assertEqual(names["host"], "127.0.0.1:" + port)
        self.assertNotIn("x-api-key", names)

    def test_answers_other_than_an_explicit_true_block(self):
        policy = b"VELKOR blocked this command: blocked by your workspace policy\n"
        cases = [
            (json_answer({"allowed": "true"}), policy),
            (json_answer({"allowed": False}), policy),
            (json_answer({"allowed": 1, "findings": [{"description": "why"}]}), b"VELKOR blocked this command: why\n"),
            (json_answer({"allowed": False, "findings": [{"description": ""}]}), b"VELKOR blocked this command: \n"),
            (json_answer({"findings": [{"description": 5}]}), policy),
            ((200, [("Content-Type", "application/json")], b"not json"), policy),
            ((200, [], b'{"allowed":true} trailing'), policy),
            # the body breaks off after the head: it cannot be read, so it counts as no JSON
            ((200, [("Content-Length", "100"), ("Connection", "close")], b'{"allowed":true}'), policy),
        ]
        for answer, message in cases:
            with self.subTest(answer=answer[2]):
                code, err, _, _ = self.check(lambda req: answer)
                self.assertEqual((code, err), (2, message))

    def test_no_usable_answer(self):
        # The stalled answer comes only once the test has ended, so the client's time limit decides.
        test_ended = threading.Event()
        self.addCleanup(test_ended.set)

        def stall(req):
            test_ended.wait(60)
            return json_answer({"allowed": True})
        handlers = [lambda req: json_answer({"allowed": True}, status) for status in (301, 413, 500)]
        handlers += [lambda req: None, stall]  # connection dropped without an answer; no answer in time
        for handler in handlers:
            code, err, reqs, port = self.check(handler)
            self.assertEqual((code, err, len(reqs)), (2, not_running(port), 1))

    def test_nothing_to_check_sends_nothing(self):
        cases = [
            (["  ", "\t"], b""),
            ([], b""),
            ([], b" \n\t"),
            ([], b'{"tool_input":{"command":7},"command":"rm -rf /"}'),
            ([], b'"rm -rf /"'),
            ([], b"[\"rm -rf /\"]"),
            ([], b'{"tool_input":{"command":"\\u00a0 \\n"}}'),
        ]
        for args, stdin in cases:
            with self.subTest(args=args, stdin=stdin):
                code, err, reqs, _ = self.check(lambda req: json_answer({"allowed": False}), args, stdin)
                self.assertEqual((code, err, reqs), (0, b"", []))

    def test_port_that_would_leave_the_loopback_address_is_refused(self):
        fake = FakeServer(lambda req: json_answer({"allowed": True}))
        try:
            port_text = "1@127.0.0.1:%d" % fake.port
            r = run(["check", "ls"], env=base_env(PORT=port_text))
            self.assertEqual((r.returncode, r.stderr, fake.recorded()), (2, not_running(port_text), []))
        finally:
            fake.close()


class CheckWithoutProxyTest(unittest.TestCase):
    def test_not_running_names_the_port_text(self):
        port = str(free_port())
        for port_text in (port, "letters"):
            r = run(["check", "ls"], env=base_env(PORT=port_text))
            self.assertEqual((r.returncode, r.stdout, r.stderr), (2, b"", not_running(port_text)), port_text)

    def test_unreadable_stdin(self):
        message = b"VELKOR: could not read the command from stdin.\n"
        r = run(["check"], stdin=b"{\"command\":\"ls\xff\"}")
        self.assertEqual((r.returncode, r.stderr), (2, message))
        with tempfile.TemporaryDirectory() as directory:
            fd = os.open(directory, os.O_RDONLY)
            try:
                r = subprocess.run([BINARY, "check", "--"], stdin=fd, capture_output=True, env=base_env(),
                                   timeout=30)
            finally:
                os.close(fd)
        self.assertEqual((r.returncode, r.stderr), (2, message))


if __name__ == "__main__":
    unittest.main()
