#!/usr/bin/env python3
"""Latency of the command check while big prompts are being scanned.

Starts the fake model API (bench target chat_fake_upstream) and the release binary on loopback ports
(the cloud URL points at a closed port, so only the built-in rules apply). For each connection count it
drives POST /intercept/command ("git status --short") with wrk for `--duration` seconds twice: once on
an otherwise idle proxy, and once while `--big` client threads each send clean 2,096,128-byte chat
requests back to back (so that many 2 MiB prompts are always in flight: read, scanned and forwarded).
Prints requests per second, p50 and p99 of the command route, and how many big chat requests completed.
Every loop ends with its time window.

Usage: bench/command_under_scans.py [--build build/release] [--duration 10] [--big 8] [--proxy BINARY]
"""

import argparse
import http.client
import os
import sys
import tempfile
import threading
import time

from chat_load import LIMIT, clean_chat_body
from load_common import run_wrk, start_model_and_proxy, stop_all


def big_chat_senders(port, body, count, stop):
    """Starts `count` threads that POST `body` to the chat route one after another until `stop` is set;
    returns (threads, completed), `completed` a list that gets one status per finished request."""
    completed = []

    def loop():
        while not stop.is_set():
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            conn.request("POST", "/v1/chat/completions", body=body, headers={"Content-Type": "application/json"})
            response = conn.getresponse()
            response.read()
            conn.close()
            completed.append(response.status)

    threads = [threading.Thread(target=loop, daemon=True) for _ in range(count)]
    for t in threads:
        t.start()
    return threads, completed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--big", type=int, default=8, help="2 MiB chat requests kept in flight")
    parser.add_argument("--proxy", help="proxy binary to measure (default: the one of --build)")
    args = parser.parse_args()

    upstream, proxy, port = start_model_and_proxy(args.build, args.proxy)
    body = clean_chat_body(LIMIT - 1024)
    url = "http://127.0.0.1:%d/intercept/command" % port
    try:
        with tempfile.TemporaryDirectory() as tmp:
            command_file = os.path.join(tmp, "command.json")
            with open(command_file, "w") as f:
                f.write('{"command":"git status --short"}')
            run_wrk(url, command_file, 1, 1)  # warm-up
            print("| /intercept/command, HTTP/1.1 | connections | 2 MiB chat requests in flight | requests/s "
                  "| p50 ms | p99 ms | 2 MiB chat requests completed |")
            print("|---|---|---|---|---|---|---|")
            for connections in (8, 64):
                for big in (0, args.big):
                    stop = threading.Event()
                    threads, completed = big_chat_senders(port, body, big, stop)
                    time.sleep(1 if big else 0)  # let the big requests fill the pipeline
                    rps, p50, p99 = run_wrk(url, command_file, connections, args.duration)
                    stop.set()
                    for t in threads:
                        t.join(timeout=120)
                    if any(status != 200 for status in completed):
                        sys.exit("a big chat request was not answered 200: %r" % sorted(set(completed)))
                    print("| | %d | %d | %.0f | %.3f | %.3f | %d |" % (connections, big, rps, p50, p99, len(completed)))
                    sys.stdout.flush()
    finally:
        stop_all(proxy, upstream)


if __name__ == "__main__":
    main()
