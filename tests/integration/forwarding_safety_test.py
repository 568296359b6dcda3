"""Forwarded requests go only where OPENAI_UPSTREAM points, with the agent's bytes, and redirects
neither leak the agent's credentials nor garble the method."""

import socketserver
import threading
import unittest

from harness import FakeServer, Proxy, raw_http


class RecordingUpstream:
    """A raw HTTP/1.1 server that records each request (line, header pairs, body) as the bytes came
    and answers with `respond(request)`, a whole raw answer, then closes the connection."""

    def __init__(self, respond, host="127.0.0.1"):
        self.requests = []
        self.lock = threading.Lock()
        outer = self

        class Handler(socketserver.StreamRequestHandler):
            timeout = 10

            def handle(self):
                lines = [self.rfile.readline().rstrip(b"\r\n")]
                while lines[-1] or len(lines) == 1:
                    lines.append(self.rfile.readline().rstrip(b"\r\n"))
                headers = [tuple(x.strip() for x in line.split(b":", 1)) for line in lines[1:-1]]
                length = sum(int(v) for k, v in headers if k.lower() == b"content-length")
                request = {"line": lines[0], "headers": headers, "body": self.rfile.read(length)}
                with outer.lock:
                    outer.requests.append(request)
                self.wfile.write(respond(request))

        self.server = socketserver.ThreadingTCPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://%s:%d" % (host, self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def ok(body=b"ok"):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)


def redirect(status, location):
    return b"HTTP/1.1 %d Moved\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % (
        status, location.encode())


def header(request, name):
    return [v for k, v in request["headers"] if k.lower() == name]


class ForwardingSafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()
        cls.other = RecordingUpstream(lambda req: ok(b"other origin"))
        # 127.0.0.2 is loopback too: a request that reaches it went to a host the agent chose.
        cls.elsewhere = RecordingUpstream(lambda req: ok(b"elsewhere"), host="127.0.0.2")

        def respond(req):
            path = req["line"].split(b" ")[1]
            if path.startswith(b"/to/"):
                return redirect(int(path[4:7]), "/final")
            if path == b"/cross":
                return redirect(307, cls.other.url + "/landed")
            return ok()

        cls.upstream = RecordingUpstream(respond)
        cls.proxy = Proxy(cls.cloud.url, cls.upstream.url)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        for server in (cls.upstream, cls.other, cls.elsewhere, cls.cloud):
            server.close()

    def last_at_upstream(self):
        return self.upstream.recorded()[-1]

    def test_the_request_target_never_chooses_the_host(self):
        for target in (b"@127.0.0.2:%d/v1/models" % self.elsewhere.port,
                       b"127.0.0.2:%d" % self.elsewhere.port,
                       b"http://127.0.0.2:%d/v1/models" % self.elsewhere.port):
            with self.subTest(target=target):
                before = len(self.upstream.recorded())
                status, _, _ = raw_http(self.proxy.port, b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n"
                                        b"Authorization: Bearer sk-agent\r\nX-Api-Key: k\r\n\r\n")
                self.assertNotEqual(status, 502)
                for req in self.upstream.recorded()[before:]:
                    self.assertTrue(req["line"].split(b" ")[1].startswith(b"/"), req["line"])
                    self.assertNotIn(b"Basic", b" ".join(header(req, b"authorization")))
        self.assertEqual(self.elsewhere.recorded(), [])

    def test_path_and_query_bytes_arrive_as_sent(self):
        for target in (b"/caf\xc3\xa9?q=\xc3\xa9", b"/a%2Fb/../c?x=%20", b"//double"):
            with self.subTest(target=target):
                status, _, body = raw_http(self.proxy.port, b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual((status, body), (200, b"ok"))
                self.assertEqual(self.last_at_upstream()["line"], b"GET " + target + b" HTTP/1.1")

    def test_redirects_change_method_and_body_as_http_says(self):
        cases = [(b"PUT", 302, b"PUT", True), (b"PATCH", 301, b"PATCH", True), (b"POST", 301, b"GET", False),
                 (b"DELETE", 303, b"GET", False), (b"PUT", 303, b"GET", False), (b"POST", 307, b"POST", True)]
        for method, status, final_method, body_kept in cases:
            with self.subTest(method=method, status=status):
                answer = raw_http(self.proxy.port, method + b" /to/%d HTTP/1.1\r\nHost: x\r\n"
                                  b"Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}" % status)
                self.assertEqual(answer[0], 200)
                final = self.last_at_upstream()
                self.assertEqual(final["line"], final_method + b" /final HTTP/1.1")
                self.assertEqual(final["body"], b'{"a":1}' if body_kept else b"")

    def test_credentials_stay_behind_on_a_redirect_to_another_origin(self):
        credentials = [(b"Authorization", b"Bearer sk-agent"), (b"X-Api-Key", b"k1"), (b"api-key", b"k2"),
                       (b"Cookie", b"s=1"), (b"Proxy-Authorization", b"Basic eA==")]
        head = b"".join(k + b": " + v + b"\r\n" for k, v in credentials)
        status, _, body = raw_http(self.proxy.port, b"GET /cross HTTP/1.1\r\nHost: x\r\n" + head +
                                   b"X-Trace: t1\r\n\r\n")
        self.assertEqual((status, body), (200, b"other origin"))
        landed = self.other.recorded()[-1]
        self.assertEqual(landed["line"], b"GET /landed HTTP/1.1")
        self.assertEqual(header(landed, b"x-trace"), [b"t1"])
        for name, _ in credentials:
            self.assertEqual(header(landed, name.lower()), [], name)
        # The first origin got them all.
        first = [r for r in self.upstream.recorded() if r["line"].startswith(b"GET /cross ")][-1]
        for name, value in credentials:
            self.assertEqual(header(first, name.lower()), [value], name)

    def test_a_header_value_with_a_control_character_is_never_sent(self):
        before = len(self.upstream.recorded())
        status, _, _ = raw_http(self.proxy.port, b"GET /v1/models HTTP/1.1\r\nHost: x\r\n"
                                b"X-Api-Key: abc\x01def\r\n\r\n")
        self.assertIn(status, (400, 502))
        self.assertEqual(len(self.upstream.recorded()), before)

    def test_expect_continue_is_copied_and_the_body_sent(self):
        status, _, _ = raw_http(self.proxy.port, b"POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                b"Content-Length: 5\r\n\r\nhello")
        self.assertEqual(status, 200)
        sent = self.last_at_upstream()
        self.assertEqual(header(sent, b"expect"), [b"100-continue"])
        self.assertEqual(sent["body"], b"hello")


if __name__ == "__main__":
    unittest.main()
