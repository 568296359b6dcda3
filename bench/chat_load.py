#!/usr/bin/env python3
"""Latency, throughput and memory of the chat route with a clean prompt.

Starts a fast fake model API (bench target chat_fake_upstream) and the release binary on loopback ports
(the cloud URL points at a closed port, so the proxy runs with its built-in rules only), then measures:
  - added latency: POST /v1/chat/completions with a clean 4 KiB and a clean 1 MiB chat body, one
    connection, wrk over HTTP/1.1, sent once to the fake model API directly and once through the proxy
    (same client, same body, same run); p50 and p99 of each, the difference and the ratio;
  - requests per second with 64 connections, 4 KiB body: wrk (HTTP/1.1) and h2load (HTTP/2 by prior
    knowledge, one stream per connection at a time), directly and through the proxy;
  - peak memory: the proxy's peak resident set (VmHWM) after 64 concurrent requests of a 2 MiB body
    (just under the route's 2,097,152-byte limit), next to its resident set when idle.

Usage: bench/chat_load.py [--build build/release] [--duration 10]
Prints Markdown table rows for bench/README.md.
"""

import argparse
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading

from load_common import free_port, run_h2load, run_wrk, start_fake_server, start_proxy

LIMIT = 2_097_152


def clean_chat_body(size):
    """A chat request of exactly `size` bytes whose messages hold ordinary prose and no secret."""
    sentence = "The quarterly report shows steady growth in every region and the team plans the next release. "
    head = {"model": "gpt-bench", "stream": False, "messages": [
        {"role": "system", "content": "You are a careful assistant."},
        {"role": "user", "content": ""}]}
    empty = len(json.dumps(head).encode())
    text = (sentence * (size // len(sentence) + 1))[:size - empty]
    head["messages"][1]["content"] = text
    data = json.dumps(head).encode()
    assert len(data) == size, (len(data), size)
    return data


def memory_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def concurrent_posts(port, body, count):
    barrier = threading.Barrier(count)
    statuses = []

    def one():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        conn.putrequest("POST", "/v1/chat/completions")
        conn.putheader("Content-Type", "application/json")
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        barrier.wait()
        conn.send(body)
        resp = conn.getresponse()
        resp.read()
        statuses.append(resp.status)
        conn.close()

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses


def start_chat_proxy(binary, port, upstream_port):
    return start_proxy(binary, port, "http://127.0.0.1:%d" % free_port(),
                       {"OPENAI_UPSTREAM": "http://127.0.0.1:%d" % upstream_port})


def run_chat_wrk(url, body_file, connections, duration):
    return run_wrk(url, body_file, connections, duration, "Authorization: Bearer sk-bench")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=10)
    args = parser.parse_args()

    upstream, upstream_port = start_fake_server([os.path.join(args.build, "bench", "chat_fake_upstream"), "0", "4"],
                                                "the fake model API", stderr=subprocess.DEVNULL)
    proxy_port = free_port()
    proxy = start_chat_proxy(os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port, upstream_port)
    direct = "http://127.0.0.1:%d/v1/chat/completions" % upstream_port
    through = "http://127.0.0.1:%d/v1/chat/completions" % proxy_port
    try:
        with tempfile.TemporaryDirectory() as tmp:
            files = {}
            for name, size in (("4 KiB", 4096), ("1 MiB", 1 << 20)):
                files[name] = os.path.join(tmp, name.replace(" ", ""))
                with open(files[name], "wb") as f:
                    f.write(clean_chat_body(size))

            # Warm-up: the first scan builds the rule tables.
            run_chat_wrk(through, files["4 KiB"], 1, 1)

            print("| clean chat body | client | direct p50 / p99 (ms) | through proxy p50 / p99 (ms) "
                  "| added p50 (ms) | ratio p50 |")
            print("|---|---|---|---|---|---|")
            for name in ("4 KiB", "1 MiB"):
                _, d50, d99 = run_chat_wrk(direct, files[name], 1, args.duration)
                _, p50, p99 = run_chat_wrk(through, files[name], 1, args.duration)
                print("| %s | wrk, 1 connection | %.3f / %.3f | %.3f / %.3f | %.3f | %.1f |"
                      % (name, d50, d99, p50, p99, p50 - d50, p50 / d50))

            print()
            print("| 4 KiB clean chat body, 64 connections | direct (req/s) | through proxy (req/s) "
                  "| proxy p50 / p99 (ms) |")
            print("|---|---|---|---|")
            d_rps, _, _ = run_chat_wrk(direct, files["4 KiB"], 64, args.duration)
            p_rps, p50, p99 = run_chat_wrk(through, files["4 KiB"], 64, args.duration)
            print("| HTTP/1.1, wrk -t4 | %.0f | %.0f | %.2f / %.2f |" % (d_rps, p_rps, p50, p99))
            d_rps, _, _ = run_h2load(direct, files["4 KiB"], 64, args.duration, latencies=False)
            p_rps, _, _ = run_h2load(through, files["4 KiB"], 64, args.duration, latencies=False)
            print("| HTTP/2 (prior knowledge), h2load -t4 -m1 | %.0f | %.0f | |" % (d_rps, p_rps))

        # Memory on a fresh proxy, so that the peak belongs to this load alone.
        proxy.kill()
        proxy.wait()
        proxy = start_chat_proxy(os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port, upstream_port)
        idle = memory_kib(proxy.pid, "VmRSS")
        body = clean_chat_body(LIMIT - 1024)
        statuses = concurrent_posts(proxy_port, body, 64)
        if statuses != [200] * 64:
            sys.exit("unexpected answers: %r" % sorted(set(statuses)))
        peak = memory_kib(proxy.pid, "VmHWM")
        print()
        print("| proxy memory | resident (MiB) |")
        print("|---|---|")
        print("| started, idle | %.1f |" % (idle / 1024))
        print("| peak with 64 concurrent %d-byte chat requests | %.1f |" % (len(body), peak / 1024))
    finally:
        proxy.kill()
        upstream.kill()
        proxy.wait()
        upstream.wait()


if __name__ == "__main__":
    main()
