#!/usr/bin/env python3
"""Load figures of the two check routes and the wall time of one `check` call.

Starts the release binary on a free loopback port (the cloud URL points at a closed port, so the proxy
runs with its built-in rules), then measures:
  - POST /intercept/command ("git status --short") and POST /intercept/diff (a clean 64 KiB diff):
    requests per second, p50 and p99 latency, at 1 and 64 connections, over HTTP/1.1 (wrk) and
    HTTP/2 by prior knowledge (h2load, one stream per connection at a time; percentiles from its
    per-request log);
  - `velkor-proxy check git status` against the running proxy: wall time per call, as a process start
    to exit, over a number of calls.

Usage: bench/checks_load.py [--binary build/release/src/proxy/velkor-proxy] [--duration 10] [--calls 200]
Prints Markdown table rows for bench/README.md.
"""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def clean_diff(size):
    """A unified diff of about `size` bytes of added code lines with no secrets in it."""
    lines = ["diff --git a/src/generated.rs b/src/generated.rs", "--- a/src/generated.rs",
             "+++ b/src/generated.rs", "@@ -1,3 +1,900 @@", " use crate::model::Item;"]
    i = 0
    while sum(len(line) + 1 for line in lines) < size:
        lines.append("+    let value_%d = compute(%d, \"item-%d\", Some(&config.limits));" % (i, i, i))
        i += 1
    return "\n".join(lines) + "\n"


def start_proxy(binary, port):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELKOR_")}
    env.update({"VELKOR_API_KEY": "vlk_bench_key", "PORT": str(port), "NO_COLOR": "1",
                "VELKOR_CLOUD_URL": "http://127.0.0.1:%d" % free_port()})
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while True:
        line = proc.stdout.readline()
        if not line:
            sys.exit("the proxy ended before it was running")
        if b"is running on" in line:
            return proc


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, body_file, connections, duration):
    out = subprocess.run(["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % duration,
                          "--latency", "-s", os.path.join(HERE, "checks_post.lua"), url],
                         env=dict(os.environ, CHECKS_BODY_FILE=body_file), capture_output=True, text=True,
                         check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    return rps, to_ms(*p50.groups()), to_ms(*p99.groups())


def run_h2load(url, body_file, connections, duration):
    with tempfile.NamedTemporaryFile(suffix=".log") as log:
        out = subprocess.run(["h2load", "-c", str(connections), "-t", str(min(connections, 4)), "-m", "1",
                              "-D", str(duration), "--warm-up-time", "1", "-d", body_file,
                              "-H", "content-type: application/json", "--log-file", log.name, url],
                             capture_output=True, text=True, check=True).stdout
        if not re.search(r"status codes: \d+ 2xx, 0 3xx, 0 4xx, 0 5xx", out):
            sys.exit("h2load saw answers other than 2xx:\n" + out)
        rps = float(re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out).group(1))
        with open(log.name) as f:
            latencies = sorted(int(row.split("\t")[2]) / 1000.0 for row in f if row.strip())
    cut = statistics.quantiles(latencies, n=100, method="inclusive")
    return rps, cut[49], cut[98]


def time_check_calls(binary, port, calls):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELKOR_")}
    env["PORT"] = str(port)
    walls = []
    for _ in range(calls):
        start = time.perf_counter()
        result = subprocess.run([binary, "check", "git", "status"], env=env, capture_output=True)
        walls.append((time.perf_counter() - start) * 1000.0)
        if result.returncode != 0:
            sys.exit("check failed: %r" % result.stderr)
    walls.sort()
    cut = statistics.quantiles(walls, n=100, method="inclusive")
    return statistics.mean(walls), cut[49], cut[98]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/src/proxy/velkor-proxy")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()

    port = free_port()
    proxy = start_proxy(args.binary, port)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            bodies = {"/intercept/command": {"command": "git status --short"},
                      "/intercept/diff": {"diff": clean_diff(64 * 1024), "source": "bench"}}
            print("| route | protocol | connections | requests/s | p50 ms | p99 ms |")
            print("|---|---|---|---|---|---|")
            for path, body in bodies.items():
                body_file = os.path.join(tmp, path.rsplit("/", 1)[1] + ".json")
                with open(body_file, "w") as f:
                    json.dump(body, f)
                url = "http://127.0.0.1:%d%s" % (port, path)
                for protocol, runner in (("HTTP/1.1", run_wrk), ("HTTP/2", run_h2load)):
                    for connections in (1, 64):
                        rps, p50, p99 = runner(url, body_file, connections, args.duration)
                        print("| %s | %s | %d | %.0f | %.3f | %.3f |" % (path, protocol, connections, rps, p50, p99))
                        sys.stdout.flush()
            mean, p50, p99 = time_check_calls(args.binary, port, args.calls)
            print()
            print("`velkor-proxy check git status`, %d calls: mean %.2f ms, p50 %.2f ms, p99 %.2f ms"
                  % (args.calls, mean, p50, p99))
    finally:
        proxy.kill()
        proxy.wait()


if __name__ == "__main__":
    main()
