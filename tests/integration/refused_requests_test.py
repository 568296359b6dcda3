"""Requests the proxy cannot serve as sent: a target with a fragment (HTTP/1.1 and HTTP/2) and a body
with a transfer coding under chunked. Each is refused at the head, and nothing reaches the upstream."""

import http.client
import json
import os
import socket
import subprocess
import tempfile
import unittest

from harness import ProxyCase, json_answer, raw_http

KEY = "vlk_live_abcdefghijklmnopqrstuvwx1234"
CHAT = json.dumps({"messages": [{"role": "user", "content": "use " + KEY}]}).encode()


def h2_status_for_target(port, target, body):
    """POSTs `body` as JSON over HTTP/2 with `target` sent as :path exactly; returns (status, body)."""
    with tempfile.TemporaryDirectory() as tmp:
        data_file, body_file = os.path.join(tmp, "data"), os.path.join(tmp, "body")
        with open(data_file, "wb") as f:
            f.write(body)
        done = subprocess.run(
            ["curl", "-sS", "--http2-prior-knowledge", "--max-time", "30", "-o", body_file, "-w", "%{http_code}",
             "-H", "Content-Type: application/json", "--data-binary", "@" + data_file,
             "--request-target", target, "http://127.0.0.1:%d/" % port],
            capture_output=True, timeout=40)
        answer = b""
        if os.path.exists(body_file):
            with open(body_file, "rb") as f:
                answer = f.read()
    return int(done.stdout or b"0"), answer


class RefusedRequestsTest(ProxyCase):
    upstream_answer = staticmethod(lambda req: json_answer({"path": req["path"]}))

    def test_a_target_with_a_fragment_is_refused_over_both_versions(self):
        for target in (b"/v1/chat/completions#x", b"/v1/models#x", b"/v1/models?limit=2#frag"):
            with self.subTest(version="1.1", target=target):
                status, _, body = raw_http(self.proxy.port, b"POST " + target + b" HTTP/1.1\r\nHost: x\r\n"
                                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                                           % len(CHAT) + CHAT)
                self.assertEqual((status, body), (400, b"Bad request"))
            with self.subTest(version="2", target=target):
                self.assertEqual(h2_status_for_target(self.proxy.port, target.decode(), CHAT), (400, b"Bad request"))
        self.assertEqual(self.upstream.recorded(), [])

    def test_a_coding_under_chunked_is_not_implemented(self):
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(CHAT), CHAT)
        for path, coding in ((b"/v1/chat/completions", b"gzip, chunked"), (b"/v1/files", b"foo, chunked")):
            with self.subTest(path=path, coding=coding):
                with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as s:
                    s.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              b"Transfer-Encoding: " + coding + b"\r\n\r\n" + chunked)
                    resp = http.client.HTTPResponse(s)
                    resp.begin()
                    resp.read()
                    self.assertEqual(resp.status, 501)
                    self.assertEqual(resp.getheader("Connection"), "close")
                    self.assertEqual(s.recv(65536), b"")  # closed: the body is never parsed
        self.assertEqual(self.upstream.recorded(), [])


if __name__ == "__main__":
    unittest.main()
