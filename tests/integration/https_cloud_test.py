"""The start-up probe and the rule sync against an HTTPS cloud API, verified against the trust store that
SSL_CERT_FILE names, over HTTP/1.1 and over HTTP/2 (chosen by ALPN)."""

import os
import subprocess
import unittest

from cloud_test import wait_until
from harness import BINARY, Http2TlsServer, Proxy, TestCa, TlsFakeServer, base_env, free_port, json_answer

VERSION = "/api/v1/proxy/rules/version"
RULES = "/api/v1/proxy/rules"


class HttpsCloudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestCa()
        cls.cert, cls.key = cls.ca.issue("cloud")

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()

    def test_a_rejected_key_ends_start_up(self):
        cloud = TlsFakeServer(self.cert, self.key, lambda req: json_answer({"error": "unknown_api_key"}, 401))
        self.addCleanup(cloud.close)
        env = base_env(PORT=str(free_port()), VELKOR_API_KEY="vlk_test_key", VELKOR_CLOUD_URL=cloud.url,
                       SSL_CERT_FILE=self.ca.bundle)
        done = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"The API key was rejected", done.stderr)
        self.assertEqual([r["path"] for r in cloud.recorded()], [VERSION])

    def test_probe_and_rule_sync_reach_the_cloud(self):
        version = {"version": "v1"}
        h1 = TlsFakeServer(self.cert, self.key, lambda req: json_answer(version if req["path"] == VERSION else []))
        self.addCleanup(h1.close)
        # nghttpd serves files only: the rule list sits in the directory that also holds the version,
        # and nghttpd's redirect from RULES to RULES + "/" is followed.
        h2 = Http2TlsServer(self.cert, self.key, {VERSION: b'{"version":"v1"}', RULES + "/index.html": b"[]"})
        self.addCleanup(h2.close)
        for name, cloud in (("h1", h1), ("h2", h2)):
            with self.subTest(cloud=name):
                proxy = Proxy(cloud.url, VELKOR_LOG="proxy=info", SSL_CERT_FILE=self.ca.bundle)
                self.addCleanup(proxy.close)
                wait_until(lambda: any("connected to VELKOR" in line for line in proxy.lines), 30, "the probe")
                wait_until(lambda: any("synced from VELKOR Cloud" in line for line in proxy.lines), 30, "the rule sync")

    def test_an_unknown_ca_leaves_the_cloud_unreachable(self):
        cloud = TlsFakeServer(self.cert, self.key)
        self.addCleanup(cloud.close)
        proxy = Proxy(cloud.url, VELKOR_LOG="proxy=info", SSL_CERT_FILE=os.devnull)
        self.addCleanup(proxy.close)
        wait_until(lambda: any("cannot reach VELKOR yet" in line for line in proxy.lines), 30, "the probe")
        self.assertFalse(any("connected to VELKOR" in line for line in proxy.lines))
        self.assertEqual(cloud.recorded(), [])


if __name__ == "__main__":
    unittest.main()
