#!/usr/bin/env python3
"""Forwarding next to stalled forwards: with --stalled forwards held open by an upstream that never
answers them, how long a fast forward takes, and whether audit events keep reaching the cloud.

The release binary is started with OPENAI_UPSTREAM at a fake upstream (this script: GET /v1/stall is
read and never answered, anything else gets 200 "ok" at once) and VELKOR_CLOUD_URL at bench's
cloud_fake_cloud (answering at once, counting uploaded events). Then:
  1. --stalled connections each send GET /v1/stall to the proxy; the script waits until the upstream
     holds all of them;
  2. while they stay stalled, --fast forwards GET /v1/fast one after the other, each on a new
     connection, timed from connect to the end of the answer;
  3. still stalled, 100 blocked commands (POST /intercept/command, two audit events each) and the time
     until the fake cloud has received all 200 events.
Every wait is bounded (30 s); a bound reached is reported as a failure.

Usage: bench/stall_load.py [--binary build/release/src/proxy/velkor-proxy]
                           [--fake-cloud build/release/bench/cloud_fake_cloud] [--stalled 600] [--fast 50]
Prints a Markdown table row for bench/README.md.
"""

import argparse
import json
import socket
import socketserver
import statistics
import sys
import threading
import time
import urllib.request

from load_common import free_port, start_fake_server, start_proxy

BOUND_S = 30.0
BLOCKED = json.dumps({"command": "chmod -R 777 build"}).encode()


class Upstream(socketserver.ThreadingTCPServer):
    """The fake model API: holds /v1/stall requests open, answers the rest at once."""
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 4096

    def __init__(self):
        super().__init__(("127.0.0.1", 0), UpstreamHandler)
        self.held = 0
        self.lock = threading.Lock()

    def holding(self):
        with self.lock:
            return self.held


class UpstreamHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            head += chunk
        if head.split(b" ", 2)[1].startswith(b"/v1/stall"):
            with self.server.lock:
                self.server.held += 1
            while self.request.recv(65536):  # until the proxy gives up the connection
                pass
            return
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


def exchange(port, raw):
    """Sends `raw` on a new connection to the proxy and reads the answer to its end; returns it."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND_S) as s:
        s.sendall(raw)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return answer
            answer += chunk


def wait_until(predicate):
    deadline = time.monotonic() + BOUND_S
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def cloud_events(cloud_url):
    with urllib.request.urlopen(cloud_url + "/stats") as answer:
        return json.load(answer)["events"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/src/proxy/velkor-proxy")
    parser.add_argument("--fake-cloud", default="build/release/bench/cloud_fake_cloud")
    parser.add_argument("--stalled", type=int, default=600)
    parser.add_argument("--fast", type=int, default=50)
    args = parser.parse_args()

    upstream = Upstream()
    threading.Thread(target=upstream.serve_forever, daemon=True).start()
    cloud, cloud_port = start_fake_server([args.fake_cloud, "0", "0"], "the fake cloud")
    cloud_url = "http://127.0.0.1:%d" % cloud_port
    port = free_port()
    proxy = start_proxy(args.binary, port, cloud_url,
                        {"OPENAI_UPSTREAM": "http://127.0.0.1:%d" % upstream.server_address[1]})
    stalled = []
    try:
        for _ in range(args.stalled):
            s = socket.create_connection(("127.0.0.1", port), timeout=BOUND_S)
            s.sendall(b"GET /v1/stall HTTP/1.1\r\nHost: bench\r\n\r\n")
            stalled.append(s)
        if not wait_until(lambda: upstream.holding() >= args.stalled):
            sys.exit("the upstream holds %d of %d stalled forwards" % (upstream.holding(), args.stalled))

        fast_ms = []
        for _ in range(args.fast):
            start = time.perf_counter()
            answer = exchange(port, b"GET /v1/fast HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            fast_ms.append((time.perf_counter() - start) * 1000.0)
            if not answer.startswith(b"HTTP/1.1 200") or not answer.endswith(b"ok"):
                sys.exit("a fast forward was not answered 200 ok: %r" % answer[:200])

        before = cloud_events(cloud_url)
        start = time.perf_counter()
        for _ in range(100):
            exchange(port, b"POST /intercept/command HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(BLOCKED), BLOCKED))
        uploaded = wait_until(lambda: cloud_events(cloud_url) - before >= 200)
        upload_s = time.perf_counter() - start
        still_held = upstream.holding() >= args.stalled and all(s.fileno() >= 0 for s in stalled)

        print("| stalled forwards | fast forwards | fast p50 ms | fast max ms | audit events uploaded "
              "| time to upload them |")
        print("|---|---|---|---|---|---|")
        print("| %d%s | %d | %.2f | %.2f | %d of 200 | %s |" % (
            args.stalled, "" if still_held else " (not all held)", args.fast, statistics.median(fast_ms),
            max(fast_ms), cloud_events(cloud_url) - before,
            "%.2f s" % upload_s if uploaded else "over %d s" % BOUND_S))
    finally:
        for s in stalled:
            s.close()
        proxy.kill()
        proxy.wait()
        cloud.kill()
        cloud.wait()
        upstream.shutdown()


if __name__ == "__main__":
    main()
