"""Rule synchronisation and audit upload of the real binary against a fake cloud API on loopback.

The rule sync runs a cycle at start and then every 10 s; a failed audit upload pauses 5 s. The tests
that need those waits run their proxies side by side and check everything at the end of one wait. Each
wait is for an event the fake cloud sees, with a bound far above the expected time that only turns a
hang into a failure.
"""

import json
import threading
import time
import unittest

from harness import FakeServer, Proxy, http_request, json_answer

VERSION = "/api/v1/proxy/rules/version"
RULES = "/api/v1/proxy/rules"
AUDIT = "/api/v1/proxy/audit"
JSON = [("Content-Type", "application/json")]
GATE_LIMIT = 60  # seconds a held upload waits at most, so that a failing test cannot hang its server

CODENAME_RULE = {"id": 1, "organization_id": 9, "name": "Codename", "pattern": "PROJECT-[A-Z]+",
                 "action": "block", "enabled": True, "created_at": "2024-05-01T14:00:00+02:00",
                 "environment": "production", "description": "an extra key is skipped"}
# The same kind of record in array form, disabled and with an offset: rules apply whatever they say.
TICKET_RULE = [2, 9, "Ticket Ref", "TCK-[0-9]{4}", "BLOCK", False, "2024-05-01T12:00:00.5-07:30", "staging"]
CUSTOMER_RULE = {"id": 3, "organization_id": 9, "name": "Customer Name", "pattern": "Globex",
                 "action": "redact", "enabled": True, "created_at": "2024-05-01T12:00:00Z",
                 "environment": "production"}


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class ScriptedCloud(FakeServer):
    """A fake cloud API. The n-th version or rule-list request gets the n-th scripted answer (the last
    one repeats); the first version request is the start-up probe. An audit upload gets 500 while
    `audit_failures` is above 0 (which it then lowers) or `audit_outage` is set, else 204; each is logged
    with the status it got. While `audit_gate` is closed (cleared), an arriving upload is counted in
    `audit_arrivals` and waits for it to open before it is answered."""

    def __init__(self, versions, rule_lists=(b"[]",)):
        self.versions = list(versions)
        self.rule_lists = list(rule_lists)
        self.audit_failures = 0
        self.audit_outage = False
        self.audit_log = []
        self.audit_arrivals = 0
        self.audit_gate = threading.Event()
        self.audit_gate.set()
        self.counts = {VERSION: 0, RULES: 0}
        self.count_lock = threading.Lock()
        super().__init__(self.answer)

    def answer(self, request):
        path = request["path"]
        if path == AUDIT:
            with self.count_lock:
                self.audit_arrivals += 1
            self.audit_gate.wait(GATE_LIMIT)
        with self.count_lock:
            if path == AUDIT:
                status = 500 if self.audit_failures > 0 or self.audit_outage else 204
                self.audit_failures = max(0, self.audit_failures - 1)
                self.audit_log.append((status, request["body"]))
                return (status, [], b"")
            if path not in self.counts:
                return (404, [], b"")
            index = self.counts[path]
            self.counts[path] += 1
        script = self.versions if path == VERSION else self.rule_lists
        answer = script[min(index, len(script) - 1)]
        if isinstance(answer, tuple):
            return answer
        return (200, JSON, answer if isinstance(answer, bytes) else json.dumps(answer).encode())

    def uploads(self, status=None):
        """The raw bodies of the audit uploads answered so far, in order; only those that got `status`
        when given."""
        with self.count_lock:
            return [body for got, body in self.audit_log if status in (None, got)]

    def uploaded_events(self):
        return [event for body in self.uploads(204) for event in json.loads(body)["events"]]


def has_line(proxy, text):
    return any(text in line for line in list(proxy.lines))


def post(proxy, path, body):
    status, _, answer = http_request(proxy.url + path, "POST", json.dumps(body).encode(), JSON)
    return status, json.loads(answer) if answer.startswith(b"{") else answer


def installed(proxy):
    return has_line(proxy, "Rule set changed \u2014 synced from VELKOR Cloud")


class RuleSyncTest(unittest.TestCase):
    def test_rules_are_installed_kept_on_bad_lists_and_refetched(self):
        good = [CODENAME_RULE, TICKET_RULE]
        broken = {
            "missing environment": [{k: v for k, v in CODENAME_RULE.items() if k != "environment"}],
            "duplicate key": b'[{"id":1,"id":1,"organization_id":9,"name":"n","pattern":"p","action":"a",'
                             b'"enabled":true,"created_at":"2024-05-01T12:00:00Z","environment":"e"}]',
            "seven-element array": [TICKET_RULE[:7]],
        }
        clouds, proxies = {}, {}
        try:
            # One proxy per unreadable list: r1 installs (after the probe), then r2 brings the bad list twice.
            for name, bad in broken.items():
                clouds[name] = ScriptedCloud([{"version": "r1"}, {"version": "r1"}, {"version": "r2"}], [good, bad])
            # One proxy whose version never changes, started with a key that needs trimming.
            clouds["steady"] = ScriptedCloud([{"version": "r1"}], [good])
            for name, cloud in clouds.items():
                key = " \t vlk_test_steady\u3000" if name == "steady" else "vlk_test_key"
                proxies[name] = Proxy(cloud.url, VELKOR_API_KEY=key, VELKOR_LOG="proxy=debug")

            for proxy in proxies.values():
                wait_until(lambda: installed(proxy), 30, "the first rule install")
                self.assertTrue(has_line(proxy, "Rule set changed \u2014 synced from VELKOR Cloud rules=2 version=r1"))
                for command, rule_name in (("deploy PROJECT-ZEUS now", "Codename"), ("close TCK-1234", "Ticket Ref")):
                    status, verdict = post(proxy, "/intercept/command", {"command": command})
                    self.assertEqual(status, 200)
                    self.assertFalse(verdict["allowed"], command)
                    self.assertEqual(verdict["findings"][0]["rule_name"], rule_name)
                    self.assertEqual(verdict["findings"][0]["description"],
                                     "Custom Rule Match: " + ("block" if rule_name == "Codename" else "BLOCK"))
                status, verdict = post(proxy, "/intercept/command", {"command": "ls -la"})
                self.assertTrue(verdict["allowed"])

            # Second and third cycles: the bad list is fetched in both, the steady cloud sees no fetch.
            for name in broken:
                wait_until(lambda: clouds[name].counts[RULES] >= 3, 60, "a third rule-list request")
            # The cloud counts a request when it arrives; the proxy logs the outcome only once it has the
            # answer, so the wait is for the log line itself.
            wait_until(lambda: has_line(proxies["steady"], "Rule version unchanged \u2014 skipping full fetch"), 60,
                       "the second cycle")

            for name, proxy in proxies.items():
                with self.subTest(name):
                    if name == "steady":
                        self.assertEqual(clouds[name].counts[RULES], 1)
                    else:
                        self.assertTrue(has_line(
                            proxy, "Full rule fetch failed after version change err=error decoding response body"))
                        self.assertFalse(has_line(proxy, "version=r2"))
                    status, verdict = post(proxy, "/intercept/command", {"command": "deploy PROJECT-ZEUS"})
                    self.assertFalse(verdict["allowed"], "the old rules stay in force")
                    keys = [v for r in clouds[name].recorded() for k, v in r["headers"] if k.lower() == "x-api-key"]
                    self.assertEqual(len(keys), len(clouds[name].recorded()))
                    self.assertEqual(set(keys), {"vlk_test_steady" if name == "steady" else "vlk_test_key"})
        finally:
            for proxy in proxies.values():
                proxy.close()
            for cloud in clouds.values():
                cloud.close()

    def test_failing_version_checks_are_logged_and_change_nothing(self):
        cloud = ScriptedCloud([(502, [("Content-Type", "text/html")], b"<html>Bad gateway</html>")])
        proxy = Proxy(cloud.url, VELKOR_LOG="proxy=debug")
        try:
            wait_until(lambda: has_line(proxy, "Rule version check failed \u2014 retrying next tick"), 30,
                       "the version-check warning")
            self.assertTrue(has_line(proxy, "retrying next tick err=error decoding response body"))
            self.assertEqual(cloud.counts[RULES], 0)
        finally:
            proxy.close()
            cloud.close()


class AuditUploadTest(unittest.TestCase):
    def start(self, rules, **env):
        self.cloud = ScriptedCloud([{"version": "r1"}], [rules])
        self.addCleanup(self.cloud.close)
        self.proxy = Proxy(self.cloud.url, VELKOR_LOG="proxy=info", **env)
        self.addCleanup(self.proxy.close)
        wait_until(lambda: installed(self.proxy), 30, "the rule install")

    def block_command(self, n):
        status, verdict = post(self.proxy, "/intercept/command", {"command": "deploy PROJECT-ZEUS #%d" % n})
        self.assertFalse(verdict["allowed"])

    def test_bodies_of_a_blocked_diff_and_a_redacted_chat(self):
        upstream = FakeServer(lambda req: json_answer({"id": "chatcmpl-1", "choices": []}))
        self.addCleanup(upstream.close)
        self.start([CODENAME_RULE, CUSTOMER_RULE], OPENAI_UPSTREAM=upstream.url)
        self.assertEqual(self.cloud.uploads(), [], "nothing is uploaded before an event exists")

        diff = "--- a/notes.md\n+++ b/notes.md\n@@ -1 +1 @@\n-old\n+ship PROJECT-ZEUS \"today\"\n context\n"
        status, verdict = post(self.proxy, "/intercept/diff", {"diff": diff})
        self.assertEqual([f["rule_name"] for f in verdict["findings"]], ["Codename"])
        wait_until(lambda: len(self.cloud.uploaded_events()) >= 2, 30, "the diff's events")

        status, _ = post(self.proxy, "/v1/chat/completions",
                         {"model": "m", "messages": [{"role": "user", "content": "Write to Globex"}]})
        self.assertEqual(status, 200)
        wait_until(lambda: len(self.cloud.uploaded_events()) >= 3, 30, "the chat's event")

        expected = [
            '{"LogBlock":{"payload":"--- a/notes.md\\n+++ b/notes.md\\n@@ -1 +1 @@\\n-old\\n'
            '+ship [REDACTED_CODENAME] \\"today\\"\\n context\\n","reason":"Custom Rule Match: block"}}',
            '{"LogAudit":{"action":"IDE Scan (Blocked)","metadata":{"reason":"Custom Rule Match: block",'
            '"risk_score":90}}}',
            '{"LogAudit":{"action":"AI Prompt (Redacted)","metadata":{"risk_score":70}}}',
        ]
        # The diff's two events travel in one body or, if the poll fell between them, in two.
        inner = []
        for body in self.cloud.uploads():
            self.assertTrue(body.startswith(b'{"events":[') and body.endswith(b"]}"), body)
            inner.append(body[len(b'{"events":['):-2].decode())
        self.assertEqual(",".join(inner), ",".join(expected))
        for request in self.cloud.recorded(AUDIT):
            headers = {k.lower(): v for k, v in request["headers"]}
            self.assertEqual(request["method"], "POST")
            self.assertEqual(headers["content-type"], "application/json")
            self.assertEqual(headers["x-api-key"], "vlk_test_key")

    def test_failed_upload_is_retried_from_the_same_event_in_batches_of_fifty(self):
        self.start([CODENAME_RULE])
        self.cloud.audit_failures = 1
        # The first upload is held unanswered until 59 more commands are in the ring (120 events in
        # all); its failure then starts the pause, and the retry finds every event.
        self.cloud.audit_gate.clear()
        self.addCleanup(self.cloud.audit_gate.set)
        self.block_command(0)
        wait_until(lambda: self.cloud.audit_arrivals >= 1, 30, "the first upload")
        for n in range(1, 60):
            self.block_command(n)
        self.cloud.audit_gate.set()
        wait_until(lambda: len(self.cloud.uploads()) >= 4, 60, "the retry")
        time.sleep(0.5)  # nothing more may follow

        bodies = [json.loads(body)["events"] for body in self.cloud.uploads()]
        self.assertEqual([len(events) for events in bodies[1:]], [50, 50, 20])
        self.assertEqual(bodies[1][0], bodies[0][0])
        self.assertEqual(bodies[1][0]["LogBlock"]["payload"], "deploy [REDACTED_CODENAME] #0")
        self.assertEqual(bodies[3][-1]["LogAudit"]["action"], "Terminal Command (Blocked)")
        self.assertEqual(bodies[3][-2]["LogBlock"]["payload"], "deploy [REDACTED_CODENAME] #59")
        self.assertTrue(has_line(self.proxy, "Audit flush to Cloud failed \u2014 retrying in 5s"))

    def test_upload_after_a_long_outage_resumes_with_the_oldest_event_held(self):
        self.start([CODENAME_RULE])
        self.cloud.audit_outage = True
        for n in range(600):  # 1200 events: the ring keeps the last 1024, from command #88 on
            self.block_command(n)
        wait_until(lambda: self.cloud.uploads(500), 30, "an upload during the outage")
        self.cloud.audit_outage = False
        wait_until(lambda: len(self.cloud.uploaded_events()) >= 1024, 60, "the resumed upload")
        time.sleep(0.5)  # nothing more may follow

        resumed = self.cloud.uploaded_events()
        self.assertEqual(len(resumed), 1024)
        self.assertEqual(resumed[0], {"LogBlock": {"payload": "deploy [REDACTED_CODENAME] #88",
                                                   "reason": "Custom Rule Match: block"}})
        self.assertEqual(resumed[-2]["LogBlock"]["payload"], "deploy [REDACTED_CODENAME] #599")


if __name__ == "__main__":
    unittest.main()
