"""Every request that no route serves is relayed to the model API named by OPENAI_UPSTREAM."""

import gzip
import socket
import threading
import unittest

from harness import FakeServer, Proxy, ProxyCase, free_port, h2_request, http_request, raw_http

GZIP_BODY = gzip.compress(b"compressed answer " * 50)
ERROR_BODY = b'{"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}}'
INTERESTING = ("authorization", "cookie", "x-dup", "x-one", "expect", "x-case")


def upstream_answer(req):
    path = req["path"]
    if path.startswith("/r/"):
        left = int(path[3:])
        if left > 0:
            return 302, [("Location", "/r/%d" % (left - 1))], b""
        return 200, [("Content-Type", "text/plain")], b"end of chain"
    if path == "/status401":
        return 401, [("Content-Type", "application/json"), ("WWW-Authenticate", "Bearer"),
                     ("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")], ERROR_BODY
    if path == "/gzip":
        return 200, [("Content-Type", "text/plain"), ("Content-Encoding", "gzip")], GZIP_BODY
    return 200, [("Content-Type", "text/plain"), ("X-Upstream", "yes")], b"upstream body"


def send(version, url, method="GET", body=None, headers=None):
    if version == "h2":
        return h2_request(url, method, body, headers)
    return http_request(url, method, body, headers)


def pick(headers, names=INTERESTING):
    return [(k.lower(), v) for k, v in headers if k.lower() in names]


class RawUpstream:
    """Answers every request with the bytes `answer` and closes the connection; records each request
    line as it came (the harness's server folds a leading "//" of the path into one "/")."""

    def __init__(self, answer):
        self.answer = answer
        self.request_lines = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.request_lines.append(data.split(b"\r\n", 1)[0].decode())
                conn.sendall(self.answer)

    def close(self):
        self.sock.close()


class ForwardingTest(ProxyCase):
    upstream_answer = staticmethod(upstream_answer)

    def sent_upstream(self, case):
        found = [r for r in self.upstream.recorded()
                 if ("X-Case", case) in r["headers"] or ("x-case", case) in r["headers"]]
        self.assertEqual(len(found), 1, case)
        return found[0]

    def test_method_path_and_query_are_copied_unchanged(self):
        targets = ["/v1/models?limit=2", "/v1/models?", "/", "/a%2Fb/../c?x=%20&y=?z", "/v1/chat/completionsX"]
        for version in ("h1", "h2"):
            for i, target in enumerate(targets):
                case = "%s-path-%d" % (version, i)
                with self.subTest(version=version, target=target):
                    status, headers, body = send(version, self.proxy.url + target, headers=[("X-Case", case)])
                    self.assertEqual((status, body), (200, b"upstream body"))
                    self.assertIn(("x-upstream", "yes"), pick(headers, ("x-upstream",)))
                    sent = self.sent_upstream(case)
                    self.assertEqual((sent["method"], sent["path"]), ("GET", target))
            case = version + "-brew"
            status, _, body = send(version, self.proxy.url + "/pot?sugar=1", "BREW", b"coffee",
                                   [("X-Case", case), ("Content-Type", "text/plain")])
            self.assertEqual((status, body), (200, b"upstream body"))
            sent = self.sent_upstream(case)
            self.assertEqual((sent["method"], sent["path"], sent["body"]), ("BREW", "/pot?sugar=1", b"coffee"))
            self.assertIn(("content-type", "text/plain"), pick(sent["headers"], ("content-type",)))

    def test_headers_are_copied_in_order_except_host_and_framing(self):
        for version in ("h1", "h2"):
            case = version + "-headers"
            sent_headers = [("X-Case", case), ("Authorization", "Bearer sk-agent"), ("X-Dup", "first"),
                            ("X-One", "1"), ("X-Dup", "second"), ("Cookie", "c=1")]
            send(version, self.proxy.url + "/v1/models", "POST", b"{}", sent_headers)
            sent = self.sent_upstream(case)
            self.assertEqual(pick(sent["headers"]), pick(sent_headers))
            # The agent's Host names the proxy; the upstream gets its own.
            self.assertEqual([v for k, v in sent["headers"] if k.lower() == "host"],
                             ["127.0.0.1:%d" % self.upstream.port])
            self.assertEqual(sent["body"], b"{}")

        # A chunked body reaches the upstream whole, framed by the client, with the agent's Host dropped.
        raw_http(self.proxy.port, b"POST /upload HTTP/1.1\r\nHost: agent.example\r\nX-Case: chunked\r\n"
                                  b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
        sent = self.sent_upstream("chunked")
        names = [k.lower() for k, _ in sent["headers"]]
        self.assertEqual(sent["body"], b"hello world")
        self.assertNotIn("transfer-encoding", names)
        self.assertEqual(names.count("host"), 1)
        self.assertIn(("Content-Length", "11"), sent["headers"])

    def test_upstream_answers_are_relayed_as_they_came(self):
        for version in ("h1", "h2"):
            with self.subTest(version=version):
                status, headers, body = send(version, self.proxy.url + "/status401")
                self.assertEqual((status, body), (401, ERROR_BODY))
                self.assertEqual(pick(headers, ("content-type", "www-authenticate", "set-cookie")),
                                 [("content-type", "application/json"), ("www-authenticate", "Bearer"),
                                  ("set-cookie", "a=1"), ("set-cookie", "b=2")])

                status, headers, body = send(version, self.proxy.url + "/gzip",
                                             headers=[("Accept-Encoding", "gzip")])
                self.assertEqual((status, body), (200, GZIP_BODY))
                self.assertIn(("content-encoding", "gzip"), pick(headers, ("content-encoding",)))

                status, _, body = send(version, self.proxy.url + "/r/10")
                self.assertEqual((status, body), (200, b"end of chain"))
                status, headers, body = send(version, self.proxy.url + "/r/11")
                self.assertEqual((status, body), (502, b""))
                self.assertEqual(pick(headers, ("content-type",)), [])

    def test_unreadable_request_body_answers_500_and_sends_nothing(self):
        before = len(self.upstream.recorded())
        status, _, body = raw_http(self.proxy.port, b"POST /broken HTTP/1.1\r\nHost: a\r\n"
                                                    b"Transfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n")
        self.assertEqual((status, body), (500, b""))
        self.assertEqual(len(self.upstream.recorded()), before)


class UpstreamSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()

    @classmethod
    def tearDownClass(cls):
        cls.cloud.close()

    def with_proxy(self, upstream_url):
        proxy = Proxy(self.cloud.url, upstream_url)
        self.addCleanup(proxy.close)
        return proxy

    def test_base_with_trailing_slash_gives_a_double_slash(self):
        upstream = RawUpstream(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        self.addCleanup(upstream.close)
        proxy = self.with_proxy(upstream.url + "/")
        status, _, body = http_request(proxy.url + "/v1/models?limit=2")
        self.assertEqual((status, body), (200, b"ok"))
        self.assertEqual(upstream.request_lines, ["GET //v1/models?limit=2 HTTP/1.1"])

    def test_failures_answer_with_empty_bodies(self):
        # The head promises 100 body bytes; 5 arrive before the connection closes.
        cut = RawUpstream(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort")
        self.addCleanup(cut.close)
        cases = [("", 502), ("not a url", 502), ("http://127.0.0.1:%d" % free_port(), 502), (cut.url, 500)]
        for upstream_url, expected in cases:
            proxy = self.with_proxy(upstream_url)
            for version in ("h1", "h2"):
                with self.subTest(upstream=upstream_url, version=version):
                    status, headers, body = send(version, proxy.url + "/v1/models")
                    self.assertEqual((status, body), (expected, b""))
                    self.assertEqual(pick(headers, ("content-type",)), [])


if __name__ == "__main__":
    unittest.main()
