"""Forwards to an HTTPS model API, over HTTP/1.1 and over HTTP/2 (chosen by ALPN), verified against the
trust store: the one that SSL_CERT_FILE or SSL_CERT_DIR names, else the platform's, which does not know
the test's certificate authority."""

import json
import os
import unittest

from harness import FakeServer, Http2TlsServer, Proxy, TestCa, TlsFakeServer, http_request

KEY = "vlk_live_abcdefghijklmnopqrstuvwx1234"
MODELS = b'{"object":"list","data":[{"id":"gpt-x"}]}'


def upstream_answer(req):
    if req["method"] == "POST":  # like nghttpd --echo-upload: the body comes back
        return 200, [("Content-Type", "application/json")], req["body"]
    return 200, [("Content-Type", "application/json"), ("X-Upstream", "h1")], MODELS


class HttpsForwardingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestCa()
        cls.closers = [cls.ca.close]
        cert, key = cls.ca.issue("upstream")
        other_cert, other_key = cls.ca.issue("other", "DNS:other.invalid")
        cls.h1 = cls.start(TlsFakeServer(cert, key, upstream_answer))
        cls.h2 = cls.start(Http2TlsServer(cert, key, {"/v1/models": MODELS}))
        cls.wrong_name = cls.start(TlsFakeServer(other_cert, other_key, upstream_answer))
        cls.cloud = cls.start(FakeServer())
        trusted = {"SSL_CERT_FILE": cls.ca.bundle}
        missing_file = os.path.join(cls.ca.dir, "none.pem")
        cls.proxies = {
            "h1": cls.start(Proxy(cls.cloud.url, cls.h1.url, **trusted)),
            "h2": cls.start(Proxy(cls.cloud.url, cls.h2.url, **trusted)),
            "h1 from SSL_CERT_DIR": cls.start(Proxy(cls.cloud.url, cls.h1.url, SSL_CERT_FILE=missing_file,
                                                    SSL_CERT_DIR=cls.ca.hashed_dir)),
            # The platform's store, which does not hold the test's CA.
            "h1 unknown CA": cls.start(Proxy(cls.cloud.url, cls.h1.url)),
            "h2 unknown CA": cls.start(Proxy(cls.cloud.url, cls.h2.url)),
            "h1 wrong host name": cls.start(Proxy(cls.cloud.url, cls.wrong_name.url, **trusted)),
        }

    @classmethod
    def start(cls, server):
        cls.closers.append(server.close)
        return server

    @classmethod
    def tearDownClass(cls):
        for close in reversed(cls.closers):
            close()

    def test_forward_with_the_named_trust_store(self):
        for name in ("h1", "h2", "h1 from SSL_CERT_DIR"):
            with self.subTest(proxy=name):
                status, headers, body = http_request(self.proxies[name].url + "/v1/models?limit=2",
                                                     headers=[("Authorization", "Bearer sk-agent")])
                self.assertEqual((status, body), (200, MODELS))
                names = [k.lower() for k, _ in headers]
                # nghttpd names itself in a lower-case server field: the answer came over HTTP/2.
                self.assertIn("server" if name == "h2" else "x-upstream", names)
        forwarded = self.h1.recorded("/v1/models")
        self.assertEqual([r["path"] for r in forwarded], ["/v1/models?limit=2"] * 2)
        self.assertIn(("Authorization", "Bearer sk-agent"), forwarded[0]["headers"])

    def test_chat_request_is_redacted_before_it_goes_out(self):
        for name in ("h1", "h2"):
            with self.subTest(proxy=name):
                prompt = {"model": name, "messages": [{"role": "user", "content": "use " + KEY}]}
                status, _, echoed = http_request(self.proxies[name].url + "/v1/chat/completions", "POST",
                                                 json.dumps(prompt).encode(), [("Content-Type", "application/json")])
                self.assertEqual(status, 200)
                sent = json.loads(echoed)  # the upstream answers with the body it received
                self.assertEqual(sent["messages"][0]["content"], "use [REDACTED_VELKOR_SECRET_KEY]")
                self.assertNotIn(KEY.encode(), echoed)

    def test_servers_that_fail_verification_get_502(self):
        for name in ("h1 unknown CA", "h2 unknown CA", "h1 wrong host name"):
            with self.subTest(proxy=name):
                status, _, body = http_request(self.proxies[name].url + "/v1/models")
                self.assertEqual((status, body), (502, b""))
        self.assertEqual(self.wrong_name.recorded(), [])


if __name__ == "__main__":
    unittest.main()
