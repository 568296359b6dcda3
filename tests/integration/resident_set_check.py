"""Memory goes back to the system after big bodies: the proxy's resident set, 2 s after the load ends, is
within twice its idle size
  - after 64 chat requests of 2 MiB each, sent at once;
  - after 20 clients that never read a 16 MiB answer were closed by the server's write timeout (60 s).

Meaningful only for the program as users run it, with its own allocator: under the sanitizers freed
memory is held in quarantine. So it is not one of the *_test.py modules that ctest runs on the sanitizer
build; scripts/test runs it on the Release build:
    cd tests/integration && VELKOR_PROXY_BIN=<Release velkor-proxy> python3 harness.py resident_set_check
Loopback only; every wait is bounded."""

import json
import socket
import threading
import time
import unittest

from harness import FakeServer, Proxy, http_request

CHAT_BODY_BYTES = 2_096_128  # just under the 2 MiB body limit
BIG_ANSWER_BYTES = 16 * 1024 * 1024
SETTLE_S = 2.0
WRITE_TIMEOUT_S = 60  # the server's limit on a write that makes no progress
CLOSE_BOUND_S = WRITE_TIMEOUT_S + 60

COMPLETION = json.dumps({"id": "c1", "object": "chat.completion", "choices": [
    {"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}]}).encode()
BIG_ANSWER = b"a" * BIG_ANSWER_BYTES


def upstream_answer(req):
    if req["path"] == "/v1/big":
        return 200, [("Content-Type", "application/octet-stream")], BIG_ANSWER
    return 200, [("Content-Type", "application/json")], COMPLETION


def clean_chat_body(size):
    """A chat request of exactly `size` bytes whose prompt is plain prose (nothing to find)."""
    words = b"the quick brown fox jumps over the lazy dog while a river runs past old stone walls ".split()
    head = b'{"model":"m","messages":[{"role":"user","content":"'
    tail = b'"}]}'
    text = bytearray()
    i = 0
    while len(head) + len(text) + len(tail) < size:
        text += words[i % len(words)] + b" "
        i += 1
    return bytes(head + text[:size - len(head) - len(tail)] + tail)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def served_connections(port):
    """Established TCP connections whose local end is `port` on this machine: the proxy's side of its
    clients' connections (one that the proxy has closed is no longer established)."""
    count = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                count += 1
    return count


class ResidentSetAfterBigBodies(unittest.TestCase):
    def setUp(self):
        self.cloud = FakeServer()
        self.upstream = FakeServer(upstream_answer)
        # Room for 64 forwards connecting at once (the server's default backlog is 5).
        self.upstream.server.socket.listen(128)
        self.proxy = Proxy(self.cloud.url, self.upstream.url)
        self.pid = self.proxy.process.pid
        # One small forward, so that what any forward loads once (the HTTP library) is in the idle figure.
        status, _, _ = http_request(self.proxy.url + "/v1/chat/completions", "POST", clean_chat_body(4096),
                                    [("Content-Type", "application/json")])
        self.assertEqual(status, 200)
        time.sleep(SETTLE_S)
        self.idle_kib = resident_kib(self.pid)

    def tearDown(self):
        self.proxy.close()
        self.upstream.close()
        self.cloud.close()

    def assert_back_near_idle(self, what):
        time.sleep(SETTLE_S)
        settled = resident_kib(self.pid)
        print("%s: idle %.1f MiB, %.0f s after %.1f MiB" % (what, self.idle_kib / 1024, SETTLE_S, settled / 1024))
        self.assertLessEqual(settled, 2 * self.idle_kib,
                             "%s: %d KiB resident against %d KiB idle" % (what, settled, self.idle_kib))

    def test_64_concurrent_2_mib_chats(self):
        body = clean_chat_body(CHAT_BODY_BYTES)
        statuses = []
        lock = threading.Lock()

        def send():
            try:
                status, _, _ = http_request(self.proxy.url + "/v1/chat/completions", "POST", body,
                                            [("Content-Type", "application/json")], timeout=120)
            except OSError as e:
                status = repr(e)
            with lock:
                statuses.append(status)

        threads = [threading.Thread(target=send) for _ in range(64)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=150)
        self.assertEqual(statuses, [200] * 64)
        self.assert_back_near_idle("64 concurrent 2 MiB chats")

    def test_20_unread_16_mib_answers_closed_by_the_write_timeout(self):
        clients = []
        try:
            for _ in range(20):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                s.connect(("127.0.0.1", self.proxy.port))
                s.sendall(b"GET /v1/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                clients.append(s)
            deadline = time.monotonic() + 60
            while len(self.upstream.recorded("/v1/big")) < 20 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(self.upstream.recorded("/v1/big")), 20)
            # The proxy fetches each answer whole, writes until the client's window is full, then waits
            # for progress that never comes; the write timeout closes the connection.
            deadline = time.monotonic() + CLOSE_BOUND_S
            while served_connections(self.proxy.port) > 0 and time.monotonic() < deadline:
                time.sleep(0.5)
            self.assertEqual(served_connections(self.proxy.port), 0,
                             "the proxy still holds the unread connections after %d s" % CLOSE_BOUND_S)
            self.assert_back_near_idle("20 unread 16 MiB answers")
        finally:
            for s in clients:
                s.close()


if __name__ == "__main__":
    unittest.main()
