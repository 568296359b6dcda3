"""POST /intercept/diff and POST /intercept/command on the real binary: body refusals and verdicts."""

import json
import socket
import unittest

from harness import FakeServer, Proxy, http_request

JSON = [("Content-Type", "application/json")]
AWS_KEY = "AKIA" + "QWERTYUIOPASDFGH"


class CheckRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()
        cls.proxy = Proxy(cls.cloud.url)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.cloud.close()

    def post(self, path, body, headers=JSON):
        if isinstance(body, str):
            body = body.encode()
        return http_request(self.proxy.url + path, "POST", body, headers)

    def test_refused_bodies(self):
        cases = [
            # (path, content type, body, status, text the answer must contain)
            ("/intercept/command", "text/plain", '{"command":"ls"}', 415, ""),
            ("/intercept/command", "application/json", "", 400, ""),
            ("/intercept/command", "application/json", '{"command":"ls"', 400, ""),
            ("/intercept/command", "application/json", '["a","b"]', 400, ""),
            ("/intercept/command", "application/json", '"ls"', 422, "struct CommandRequest"),
            ("/intercept/command", "application/json", "[]", 422, "struct CommandRequest with 1 element"),
            ("/intercept/command", "application/json", '{"Command":"ls"}', 422, "command"),
            ("/intercept/diff", "application/json", '["+x"]', 422, "struct DiffRequest with 2 elements"),
            ("/intercept/diff", "application/json", '{"diff":"a","diff":"a"}', 422, "diff"),
            ("/intercept/diff", "application/json", '{"diff":"a","source":1}', 422, "source: invalid type"),
            ("/intercept/diff", "application/vnd.x+json", "7", 422, "struct DiffRequest"),
        ]
        for path, content_type, body, status, text in cases:
            with self.subTest(path=path, body=body):
                got, headers, answer = self.post(path, body, [("Content-Type", content_type)])
                self.assertEqual(got, status, answer)
                self.assertIn(text.encode(), answer)
                self.assertTrue(dict(headers)["Content-Type"].startswith("text/plain"))

    def test_body_over_2_mib_is_refused_at_the_head(self):
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as s:
            s.sendall(b"POST /intercept/diff HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Content-Length: 2097153\r\nExpect: 100-continue\r\n\r\n")
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 413 "))

    def test_other_method_is_405(self):
        for path in ("/intercept/diff", "/intercept/command"):
            status, _, _ = http_request(self.proxy.url + path, "GET")
            self.assertEqual(status, 405, path)

    def test_accepted_forms(self):
        padding = "x" * (2097152 - len('{"diff":""}'))
        cases = [
            ("/intercept/diff", '{"diff":"+a"}'),
            ("/intercept/diff", '{"diff":"+a","source":null}'),
            ("/intercept/diff", '["+a",null]'),
            ("/intercept/diff", '{"x":{"y":[1,null]},"diff":"+a","z":null} and then text'),
            ("/intercept/diff", '{"diff":"%s"}' % padding),  # exactly 2 MiB
            ("/intercept/command", ' ["ls"]'),
            ("/intercept/command", '{"command":"ls","source":[]}{'),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body[:60]):
                status, headers, answer = self.post(path, body)
                self.assertEqual(status, 200, answer[:200])
                self.assertEqual(dict(headers)["Content-Type"], "application/json")
                self.assertTrue(json.loads(answer)["allowed"])

    def test_clean_verdicts_are_written_compactly_in_declared_order(self):
        for path, body, rating in (("/intercept/command", '{"command":"ls -la"}', "Low"),
                                   ("/intercept/diff", '{"diff":"+x = 1\\n"}', "High")):
            status, _, answer = self.post(path, body)
            self.assertEqual(status, 200)
            self.assertRegex(answer.decode(),
                             r'^\{"allowed":true,"findings":\[\],"risk_score":0,"risk_rating":"%s",'
                             r'"treatment_strategy":"Accept","redacted_payload":null,"latency_ms":\d+\}$'
                             % rating)

    def test_blocked_command_empties_every_match_text(self):
        status, _, answer = self.post("/intercept/command", json.dumps({"command": "sudo rm -rf /"}))
        self.assertEqual(status, 200)
        verdict = json.loads(answer)
        self.assertEqual(verdict["findings"], [
            {"rule_name": "Destructive File Deletion", "match_text": "",
             "description": "Blocked potentially destructive recursive/forced 'rm' command."},
            {"rule_name": "Privilege Escalation", "match_text": "",
             "description": "Root privilege execution (sudo/doas) is restricted by policy."},
        ])
        self.assertEqual((verdict["allowed"], verdict["risk_score"], verdict["risk_rating"],
                          verdict["treatment_strategy"], verdict["redacted_payload"]),
                         (False, 100, "High", "Block", None))
        self.assertEqual(list(verdict), ["allowed", "findings", "risk_score", "risk_rating",
                                         "treatment_strategy", "redacted_payload", "latency_ms"])

    def test_blocked_diff_keeps_the_match_text(self):
        diff = "--- a/k\n+++ b/k\n@@ -1 +1 @@\n-old\n+key = \"%s\"\n" % AWS_KEY
        status, _, answer = self.post("/intercept/diff", json.dumps({"diff": diff, "source": "ide"}))
        self.assertEqual(status, 200)
        verdict = json.loads(answer)
        self.assertEqual((verdict["allowed"], verdict["risk_score"], verdict["risk_rating"]), (False, 90, "High"))
        self.assertIn(AWS_KEY, [f["match_text"] for f in verdict["findings"]])
        # Only added lines are scanned: the same key on a removed line passes.
        removed = "--- a/k\n+++ b/k\n@@ -1 +0,0 @@\n-key = \"%s\"\n" % AWS_KEY
        status, _, answer = self.post("/intercept/diff", json.dumps({"diff": removed}))
        self.assertTrue(json.loads(answer)["allowed"])


if __name__ == "__main__":
    unittest.main()
