"""POST /v1/chat/completions: prompts pass, are redacted or are blocked before they reach the model API."""

import json
import time
import unittest

from harness import FakeServer, Proxy, ProxyCase, h2_request, http_request, json_answer

KEY = "vlk_live_abcdefghijklmnopqrstuvwx1234"
COMPLETION = {"id": "chatcmpl-1", "object": "chat.completion", "choices": [
    {"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}]}


def send(version, url, body, headers=None):
    headers = headers if headers is not None else [("Content-Type", "application/json")]
    if version == "h2":
        return h2_request(url, "POST", body, headers)
    return http_request(url, "POST", body, headers)


class ChatTest(ProxyCase):
    upstream_answer = staticmethod(lambda req: json_answer(COMPLETION))
    proxy_env = {"VELKOR_LOG": "proxy=debug"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.chat_url = cls.proxy.url + "/v1/chat/completions"

    def sent_upstream(self, marker):
        found = [r for r in self.upstream.recorded() if marker.encode() in r["body"]]
        self.assertEqual(len(found), 1, marker)
        return found[0]

    def assert_logged(self, text):
        deadline = time.time() + 10
        while time.time() < deadline:
            if any(text in line for line in list(self.proxy.lines)):
                return
            time.sleep(0.05)
        self.fail("not logged: %r" % text)

    def test_clean_prompt_is_forwarded_sorted_and_compact(self):
        for version in ("h1", "h2"):
            with self.subTest(version=version):
                body = ('{ "stream" : false, "model": "gpt-x", "model": "%s-model",\n'
                        '  "messages": [ {"role": "user", "content": "hello \\u00e9"},'
                        ' {"role": "assistant", "content": null, "tool_calls": [{"id": "t", "b": 1, "a": 2.50}]} ] }'
                        % version)
                status, headers, answer = send(version, self.chat_url + "?api-version=1", body.encode(),
                                               [("Content-Type", "application/json; charset=utf-8"),
                                                ("Authorization", "Bearer sk-agent")])
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(answer), COMPLETION)
                self.assertIn(("content-type", "application/json"), [(k.lower(), v) for k, v in headers])
                sent = self.sent_upstream(version + "-model")
                self.assertEqual((sent["method"], sent["path"]), ("POST", "/v1/chat/completions"))
                self.assertEqual(sent["body"].decode(),
                                 '{"messages":[{"content":"hello \u00e9","role":"user"},{"content":null,'
                                 '"role":"assistant","tool_calls":[{"a":2.5,"b":1,"id":"t"}]}],'
                                 '"model":"%s-model","stream":false}' % version)
                sent_headers = [(k.lower(), v) for k, v in sent["headers"]]
                self.assertIn(("content-type", "application/json; charset=utf-8"), sent_headers)
                self.assertIn(("authorization", "Bearer sk-agent"), sent_headers)
        self.assert_logged("VELKOR proxy: request PASSED \u2014 forwarding to upstream")

    def test_secret_is_redacted_in_every_message_before_forwarding(self):
        for version in ("h1", "h2"):
            with self.subTest(version=version):
                body = {"model": version + "-redact", "messages": [
                    {"role": "system", "content": "use " + KEY},
                    {"role": "user", "content": [{"type": "text", "text": "again " + KEY}, {"type": "image"}]},
                    {"role": "user", "content": "nothing secret"}]}
                status, _, answer = send(version, self.chat_url, json.dumps(body).encode())
                self.assertEqual((status, json.loads(answer)), (200, COMPLETION))
                sent = json.loads(self.sent_upstream(version + "-redact")["body"])
                self.assertEqual([m["content"] for m in sent["messages"]], [
                    "use [REDACTED_VELKOR_SECRET_KEY]",
                    [{"text": "again [REDACTED_VELKOR_SECRET_KEY]", "type": "text"}, {"type": "image"}],
                    "nothing secret"])
        self.assert_logged("VELKOR proxy: secrets REDACTED from prompt")

    def test_obfuscated_secret_is_blocked_and_never_sent(self):
        hidden = "\u200b".join(KEY)  # zero-width spaces: found only once they are folded away
        before = len(self.upstream.recorded())
        for version in ("h1", "h2"):
            with self.subTest(version=version):
                body = {"messages": [{"role": "user", "content": "my key is " + hidden}]}
                status, headers, answer = send(version, self.chat_url, json.dumps(body).encode())
                self.assertEqual(status, 403)
                self.assertIn(("content-type", "application/json"), [(k.lower(), v) for k, v in headers])
                self.assertEqual(answer, b'{"error":{"code":"insufficient_quota","message":"VELKOR Interceptor '
                                         b'Blocked Request: VELKOR API secret key leaked. [obfuscated: fold]",'
                                         b'"param":null,"type":"security_policy_violation"}}')
        self.assertEqual(len(self.upstream.recorded()), before)
        self.assert_logged("VELKOR proxy: request BLOCKED reason=VELKOR API secret key leaked. [obfuscated: fold]")

    def test_body_that_is_not_json_never_reaches_the_handler(self):
        before = len(self.upstream.recorded())
        status, _, answer = send("h1", self.chat_url, b'{"messages": [', [("Content-Type", "application/json")])
        self.assertEqual(status, 400)
        self.assertTrue(answer.startswith(b"Request body is not valid JSON: "), answer)
        status, _, _ = send("h2", self.chat_url, b'{"messages": []}', [("Content-Type", "text/plain")])
        self.assertEqual(status, 415)
        self.assertEqual(len(self.upstream.recorded()), before)


def workspace_rule(rule_id, name, pattern, action):
    return {"id": rule_id, "organization_id": 7, "name": name, "pattern": pattern, "action": action,
            "enabled": True, "created_at": "2026-01-01T00:00:00Z", "environment": "production"}


RULES = [workspace_rule(1, "Privilege Escalation", "sudo", "warn"),
         workspace_rule(2, "Internal Host", "corp\\.internal", "BLOCK")]


def cloud_answer(req):
    if req["path"] == "/api/v1/proxy/rules/version":
        return json_answer({"version": "v1"})
    if req["path"] == "/api/v1/proxy/rules":
        return json_answer(RULES)
    return 200, [], b""


class ChatAuditTest(unittest.TestCase):
    """With workspace rules from the cloud API: what is blocked, and the audit events that leave the machine."""

    def setUp(self):
        self.cloud = FakeServer(cloud_answer)
        self.upstream = FakeServer(lambda req: json_answer(COMPLETION))
        self.proxy = Proxy(self.cloud.url, self.upstream.url, VELKOR_LOG="proxy=info")
        for server in (self.proxy, self.upstream, self.cloud):
            self.addCleanup(server.close)

    def uploaded_events(self, count):
        deadline = time.time() + 15
        while time.time() < deadline:
            events = [e for r in self.cloud.recorded("/api/v1/proxy/audit") for e in json.loads(r["body"])["events"]]
            if len(events) >= count:
                return events
            time.sleep(0.05)
        self.fail("audit events not uploaded: %r" % events)

    def test_blocks_by_workspace_rules_and_uploads_the_events_in_order(self):
        deadline = time.time() + 15
        while not any("Rule set changed" in line for line in list(self.proxy.lines)):
            self.assertLess(time.time(), deadline, "rules never synced")
            time.sleep(0.05)

        hidden = "\u200b".join(KEY)
        blocked = [("h1", "please run sudo now", "Custom Rule Match: warn"),
                   ("h2", "see corp.internal now", "Custom Rule Match: BLOCK"),
                   ("h1", "key " + hidden, "VELKOR API secret key leaked. [obfuscated: fold]")]
        for version, prompt, reason in blocked:
            body = json.dumps({"messages": [{"role": "user", "content": prompt}]}).encode()
            status, _, answer = send(version, self.proxy.url + "/v1/chat/completions", body)
            self.assertEqual(status, 403, prompt)
            self.assertEqual(json.loads(answer)["error"]["message"], "VELKOR Interceptor Blocked Request: " + reason)
        body = json.dumps({"messages": [{"role": "user", "content": "use " + KEY}]}).encode()
        status, _, _ = send("h2", self.proxy.url + "/v1/chat/completions", body)
        self.assertEqual(status, 200)
        self.assertEqual(len(self.upstream.recorded()), 1)

        def blocked_events(payload, reason, risk_score):
            return [{"LogBlock": {"payload": payload, "reason": reason}},
                    {"LogAudit": {"action": "AI Prompt (Blocked)",
                                  "metadata": {"reason": reason, "risk_score": risk_score}}}]

        self.assertEqual(self.uploaded_events(7),
                         blocked_events("please run [REDACTED_PRIVILEGE_ESCALATION] now\n", "Custom Rule Match: warn", 100)
                         + blocked_events("see [REDACTED_INTERNAL_HOST] now\n", "Custom Rule Match: BLOCK", 70)
                         + blocked_events("[REDACTED_OBFUSCATED_PAYLOAD]",
                                          "VELKOR API secret key leaked. [obfuscated: fold]", 70)
                         + [{"LogAudit": {"action": "AI Prompt (Redacted)", "metadata": {"risk_score": 70}}}])


if __name__ == "__main__":
    unittest.main()
