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
import re
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 2_097_152


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def start_upstream(binary):
    proc = subprocess.Popen([binary, "0", "4"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    match = re.match(r"listening on (\d+)", line)
    if not match:
        sys.exit("the fake model API did not start: %r" % line)
    return proc, int(match.group(1))


def start_proxy(binary, port, upstream_port):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VELKOR_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env.update({"VELKOR_API_KEY": "vlk_bench_key", "PORT": str(port), "NO_COLOR": "1",
                "VELKOR_CLOUD_URL": "http://127.0.0.1:%d" % free_port(),
                "OPENAI_UPSTREAM": "http://127.0.0.1:%d" % upstream_port})
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while True:
        line = proc.stdout.readline()
        if not line:
            sys.exit("the proxy ended before it was running")
        if b"is running on" in line:
            threading.Thread(target=proc.stdout.read, daemon=True).start()
            return proc


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, body_file, connections, duration):
    out = subprocess.run(["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % duration,
                          "--latency", "-s", os.path.join(HERE, "chat_post.lua"), url],
                         env=dict(os.environ, CHAT_BODY_FILE=body_file), capture_output=True, text=True,
                         check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    return rps, to_ms(*p50.groups()), to_ms(*p99.groups())


def run_h2load(url, body_file, connections, duration):
    out = subprocess.run(["h2load", "-c", str(connections), "-t", "4", "-m", "1", "-D", str(duration),
                          "--warm-up-time", "1", "-d", body_file, "-H", "content-type: application/json", url],
                         capture_output=True, text=True, check=True).stdout
    done = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded", out)
    if done.group(1) != done.group(2):
        sys.exit("h2load: not every request succeeded:\n" + out)
    return float(re.search(r"finished in [\d.]+m?s, ([\d.]+) req/s", out).group(1))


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=10)
    args = parser.parse_args()

    upstream, upstream_port = start_upstream(os.path.join(args.build, "bench", "chat_fake_upstream"))
    proxy_port = free_port()
    proxy = start_proxy(os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port, upstream_port)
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
            run_wrk(through, files["4 KiB"], 1, 1)

            print("| clean chat body | client | direct p50 / p99 (ms) | through proxy p50 / p99 (ms) "
                  "| added p50 (ms) | ratio p50 |")
            print("|---|---|---|---|---|---|")
            for name in ("4 KiB", "1 MiB"):
                _, d50, d99 = run_wrk(direct, files[name], 1, args.duration)
                _, p50, p99 = run_wrk(through, files[name], 1, args.duration)
                print("| %s | wrk, 1 connection | %.3f / %.3f | %.3f / %.3f | %.3f | %.1f |"
                      % (name, d50, d99, p50, p99, p50 - d50, p50 / d50))

            print()
            print("| 4 KiB clean chat body, 64 connections | direct (req/s) | through proxy (req/s) "
                  "| proxy p50 / p99 (ms) |")
            print("|---|---|---|---|")
            d_rps, _, _ = run_wrk(direct, files["4 KiB"], 64, args.duration)
            p_rps, p50, p99 = run_wrk(through, files["4 KiB"], 64, args.duration)
            print("| HTTP/1.1, wrk -t4 | %.0f | %.0f | %.2f / %.2f |" % (d_rps, p_rps, p50, p99))
            d_rps = run_h2load(direct, files["4 KiB"], 64, args.duration)
            p_rps = run_h2load(through, files["4 KiB"], 64, args.duration)
            print("| HTTP/2 (prior knowledge), h2load -t4 -m1 | %.0f | %.0f | |" % (d_rps, p_rps))

        # Memory on a fresh proxy, so that the peak belongs to this load alone.
        proxy.kill()
        proxy.wait()
        proxy = start_proxy(os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port, upstream_port)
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
