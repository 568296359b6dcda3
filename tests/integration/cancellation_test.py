"""An agent that goes away stops its forward: the upstream sees its connection closed soon after."""

import json
import socket
import threading
import time
import unittest

from harness import FakeServer, Proxy

PROMPT = json.dumps({"model": "m", "messages": [{"role": "user", "content": "hello there"}]}).encode()


class SilentUpstream:
    """Accepts connections, reads what comes and never answers; notes when each connection ends."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.opened = threading.Semaphore(0)
        self.closed = threading.Semaphore(0)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._watch, args=(conn,), daemon=True).start()

    def _watch(self, conn):
        conn.settimeout(60)
        with conn:
            self.opened.release()
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            self.closed.release()

    def close(self):
        self.sock.close()


class CancellationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = FakeServer()
        cls.upstream = SilentUpstream()
        cls.proxy = Proxy(cls.cloud.url, cls.upstream.url)
        cls.chat_url = cls.proxy.url + "/v1/chat/completions"

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.upstream.close()
        cls.cloud.close()

    def test_agent_closing_its_http1_connection_aborts_the_forward(self):
        head = ("POST /v1/chat/completions HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % len(PROMPT)).encode()
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as agent:
            agent.sendall(head + PROMPT)
            self.assertTrue(self.upstream.opened.acquire(timeout=10), "the forward never reached the upstream")
        self.assertTrue(self.upstream.closed.acquire(timeout=10), "the upstream connection stayed open")

    def test_agent_resetting_its_http2_stream_aborts_the_forward(self):
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as agent:
            agent.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, b""))
            fields = [(":method", "POST"), (":path", "/v1/chat/completions"), (":scheme", "http"),
                      (":authority", "t"), ("content-type", "application/json")]
            agent.sendall(frame(1, 0x4, 1, b"".join(literal(n, v) for n, v in fields)) + frame(0, 0x1, 1, PROMPT))
            self.assertTrue(self.upstream.opened.acquire(timeout=10), "the forward never reached the upstream")
            agent.sendall(frame(3, 0, 1, (8).to_bytes(4, "big")))  # RST_STREAM, CANCEL; the connection stays
            self.assertTrue(self.upstream.closed.acquire(timeout=10), "the upstream connection stayed open")


def frame(kind, flags, stream_id, payload):
    """One HTTP/2 frame."""
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream_id.to_bytes(4, "big") + payload


def literal(name, value):
    """An HPACK literal header field without indexing, short name and value, no Huffman coding."""
    name, value = name.encode(), value.encode()
    return bytes([0, len(name)]) + name + bytes([len(value)]) + value

if __name__ == "__main__":
    unittest.main()
