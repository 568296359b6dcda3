"""Request targets and body framing as a hostile client sends them, over raw sockets: the host of a
target never chooses where a request goes, and a body whose length cannot be trusted is refused."""

import http.client
import json
import socket
import unittest

from harness import ProxyCase, json_answer, raw_http

KEY = "vlk_live_abcdefghijklmnopqrstuvwx1234"
SMUGGLED = b"GET /v1/SMUGGLED HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer sk-attacker\r\n\r\n"


def upstream_answer(req):
    if req["method"] == "HEAD":
        return 200, [("Transfer-Encoding", "chunked"), ("Content-Type", "text/plain")], b""
    return json_answer({"path": req["path"]})


def raw_head(port, target):
    """A HEAD request over a raw socket: returns (status, headers)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"HEAD " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        resp = http.client.HTTPResponse(s, method="HEAD")
        resp.begin()
        return resp.status, [(k.lower(), v) for k, v in resp.getheaders()]


class RequestFramingTest(ProxyCase):
    upstream_answer = staticmethod(upstream_answer)

    def test_absolute_form_is_served_as_its_path_and_query(self):
        # The target names a host that listens nowhere: only its path and query count.
        status, _, body = raw_http(self.proxy.port, b"GET http://127.0.0.2:9/v1/models?limit=2 HTTP/1.1\r\n"
                                                    b"Host: x\r\nAuthorization: Bearer sk-agent\r\n\r\n")
        self.assertEqual((status, json.loads(body)), (200, {"path": "/v1/models?limit=2"}))

        chat = json.dumps({"messages": [{"role": "user", "content": "use " + KEY}]}).encode()
        target = b"http://127.0.0.1:%d/v1/chat/completions" % self.proxy.port
        status, _, _ = raw_http(self.proxy.port, b"POST " + target + b" HTTP/1.1\r\nHost: x\r\n"
                                b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(chat) + chat)
        self.assertEqual(status, 200)
        sent = [r for r in self.upstream.recorded("/v1/chat/completions") if b"REDACTED" in r["body"]]
        self.assertEqual(len(sent), 1)
        self.assertNotIn(KEY.encode(), sent[0]["body"])

    def test_targets_that_are_not_paths_are_refused_and_never_forwarded(self):
        for line in (b"GET @127.0.0.2:9/v1/models HTTP/1.1", b"CONNECT 127.0.0.2:9 HTTP/1.1",
                     b"OPTIONS * HTTP/1.1", b"GET v1/models HTTP/1.1"):
            with self.subTest(line=line):
                before = len(self.upstream.recorded())
                status, _, _ = raw_http(self.proxy.port, line + b"\r\nHost: x\r\nAuthorization: Bearer sk-a\r\n\r\n")
                self.assertEqual(status, 400)
                self.assertEqual(len(self.upstream.recorded()), before)

    def test_a_body_of_unknown_length_is_refused_and_its_bytes_never_parsed(self):
        for coding in (b"identity", b"chunked, identity", b"gzip"):
            with self.subTest(coding=coding):
                request = (b"POST /v1/files HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding +
                           b"\r\n\r\n" + SMUGGLED)
                with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as s:
                    s.sendall(request)
                    resp = http.client.HTTPResponse(s)
                    resp.begin()
                    resp.read()
                    self.assertEqual(resp.status, 400)
                    self.assertEqual(s.recv(65536), b"")  # closed: nothing more is answered
        self.assertEqual(self.upstream.recorded("/v1/SMUGGLED"), [])
        self.assertEqual(self.upstream.recorded("/v1/files"), [])

    def test_a_head_answer_keeps_the_upstreams_chunked_framing(self):
        status, headers = raw_head(self.proxy.port, b"/v1/models")
        self.assertEqual(status, 200)
        self.assertIn(("transfer-encoding", "chunked"), headers)
        self.assertNotIn("content-length", [k for k, _ in headers])


if __name__ == "__main__":
    unittest.main()
