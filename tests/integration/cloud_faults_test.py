"""The cloud link of the real binary when the cloud misbehaves: answers whose body stalls or breaks off,
a key that cannot travel as a header, a password in the cloud URL, and rule dates far from today."""

import json
import unittest

from cloud_test import has_line, wait_until
from harness import FakeServer, Proxy, base_env, free_port, http_request, json_answer, run

VERSION = "/api/v1/proxy/rules/version"
RULES = "/api/v1/proxy/rules"
AUDIT = "/api/v1/proxy/audit"
JSON = [("Content-Type", "application/json")]
# Announces a body far longer than the one bytes written; the connection is then kept without a byte more.
STALLED_BODY = [("Content-Type", "application/json"), ("Content-Length", "1000")]
# The same, but the connection is closed after the first bytes.
BROKEN_BODY = STALLED_BODY + [("Connection", "close")]


def block_command(proxy, command):
    """A command check that the proxy refuses, which puts audit events into its ring."""
    status, _, answer = http_request(proxy.url + "/intercept/command", "POST",
                                     json.dumps({"command": command}).encode(), JSON)
    assert status == 200 and json.loads(answer)["allowed"] is False, answer


class ProbeTest(unittest.TestCase):
    def test_a_rejected_key_ends_start_up_whatever_its_body_does(self):
        for name, headers in (("body stalls", STALLED_BODY), ("body breaks off", BROKEN_BODY)):
            with self.subTest(name):
                cloud = FakeServer(lambda req, headers=headers: (401, headers, b'{"error":'))
                self.addCleanup(cloud.close)
                env = base_env(VELKOR_API_KEY="vlk_refused", VELKOR_CLOUD_URL=cloud.url, PORT=str(free_port()))
                done = run([], env=env, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr, b"The API key was rejected by VELKOR. Check VELKOR_API_KEY.\n")
                self.assertNotIn(b"is running on", done.stdout)


    def test_a_redirect_to_another_origin_is_not_followed_and_blames_no_key(self):
        # The key is never sent to the other origin, so its 401 would say nothing about the key.
        elsewhere = FakeServer(lambda req: (401, JSON, b'{"error":"bad key"}'))
        self.addCleanup(elsewhere.close)
        target = "http://localhost:%d" % elsewhere.port
        cloud = FakeServer(lambda req: (308, [("Location", target + req["path"])], b""))
        self.addCleanup(cloud.close)
        proxy = Proxy(cloud.url, VELKOR_LOG="proxy=warn")
        self.addCleanup(proxy.close)
        block_command(proxy, "rm -rf /")
        hint = "set VELKOR_CLOUD_URL=%s to use it" % target
        self.assertTrue(has_line(proxy, "cannot reach VELKOR yet (request to %s%s was redirected to %s, another "
                                        "origin, where the API key is not sent; %s)" % (cloud.url, VERSION, target,
                                                                                       hint)), proxy.lines)
        wait_until(lambda: has_line(proxy, "Rule version check failed"), 20, "the failed version check")
        wait_until(lambda: has_line(proxy, "Audit flush to Cloud failed"), 20, "the failed upload")
        self.assertTrue(any("Rule version check failed" in line and hint in line for line in proxy.lines))
        self.assertEqual(elsewhere.recorded(), [])
        self.assertEqual("".join(proxy.errors), "")
        for request in cloud.recorded():
            self.assertIn(("x-api-key", "vlk_test_key"), [(k.lower(), v) for k, v in request["headers"]])


class CloudFaultsTest(unittest.TestCase):
    def start(self, cloud_url, **env):
        proxy = Proxy(cloud_url, VELKOR_LOG="proxy=debug", **env)
        self.addCleanup(proxy.close)
        return proxy

    def cloud(self, handler=None):
        server = FakeServer(handler)
        self.addCleanup(server.close)
        return server

    def test_a_key_with_a_control_character_never_leaves(self):
        cloud = self.cloud()
        proxy = self.start(cloud.url, VELKOR_API_KEY="vlk_abc\x01def")
        block_command(proxy, "rm -rf /")
        wait_until(lambda: has_line(proxy, "Rule version check failed"), 20, "the failed version check")
        wait_until(lambda: has_line(proxy, "Audit flush to Cloud failed"), 20, "the failed upload")
        self.assertTrue(has_line(proxy, "cannot reach VELKOR yet ("))
        self.assertTrue(has_line(proxy, "invalid value for header `x-api-key`"))
        self.assertFalse(has_line(proxy, "connected to VELKOR"))
        self.assertEqual(cloud.recorded(), [])

    def test_a_password_in_the_cloud_url_is_masked_in_the_log(self):
        cloud = self.cloud(lambda req: json_answer({}))
        closed_port = free_port()
        cases = (("reachable", "s3cret-pw", cloud.port, "connected to VELKOR"),
                 ("unreachable", "s3cret-pw", closed_port, "Rule version check failed"),
                 ("not a valid URL", "s3cret pw", cloud.port, "Rule version check failed"))
        proxies = {name: (self.start("http://agent:%s@127.0.0.1:%d" % (password, port)), port, line)
                   for name, password, port, line in cases}
        for name, (proxy, port, line) in proxies.items():
            with self.subTest(name):
                wait_until(lambda: has_line(proxy, line), 20, line)
                self.assertTrue(has_line(proxy, "cloud=http://agent:***@127.0.0.1:%d" % port))
                self.assertEqual([l for l in proxy.lines if "s3cret" in l], [])

    def test_an_audit_answer_whose_body_stalls_holds_no_later_upload(self):
        def answer(req):
            if req["path"] == AUDIT:
                return (200, STALLED_BODY, b"{")
            return json_answer({})
        cloud = self.cloud(answer)
        proxy = self.start(cloud.url)
        block_command(proxy, "rm -rf /first-batch")
        wait_until(lambda: len(cloud.recorded(AUDIT)) == 1, 20, "the first upload")
        block_command(proxy, "rm -rf /second-batch")
        # The first upload counts as done when its head arrives: the next one carries only the new events.
        wait_until(lambda: len(cloud.recorded(AUDIT)) == 2, 20, "the second upload")
        first, second = (r["body"] for r in cloud.recorded(AUDIT))
        self.assertIn(b"first-batch", first)
        self.assertNotIn(b"first-batch", second)
        self.assertIn(b"second-batch", second)
        self.assertFalse(has_line(proxy, "Audit flush to Cloud failed"))

    def test_rules_dated_far_from_today_are_installed(self):
        rule = {"id": 1, "organization_id": 9, "name": "Sentinel", "pattern": "SENTINEL-[0-9]+", "action": "block",
                "enabled": True, "created_at": "9999-12-31T23:59:59Z", "environment": "production"}
        early = dict(rule, id=2, name="Early", pattern="EARLY-[0-9]+", created_at="0001-01-01T00:00:00+01:00")

        def answer(req):
            if req["path"] == VERSION:
                return json_answer({"version": "r1"})
            if req["path"] == RULES:
                return json_answer([rule, early])
            return (204, [], b"")
        proxy = self.start(self.cloud(answer).url)
        wait_until(lambda: has_line(proxy, "rules=2 version=r1"), 20, "the rule install")
        for command, name in (("echo SENTINEL-42", "Sentinel"), ("echo EARLY-7", "Early")):
            status, _, body = http_request(proxy.url + "/intercept/command", "POST",
                                           json.dumps({"command": command}).encode(), JSON)
            self.assertEqual(json.loads(body)["findings"][0]["rule_name"], name)


if __name__ == "__main__":
    unittest.main()
