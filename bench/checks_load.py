#!/usr/bin/env python3
"""Load figures of the two check routes and the wall time of one `check` call.

Starts the release binary on a free loopback port (the cloud URL points at a closed port, so the proxy
runs with its built-in rules), then measures:
  - POST /intercept/command ("git status --short") and POST /intercept/diff (a clean 64 KiB diff):
    requests per second, p50 and p99 latency, at 1, 8 and 64 connections, over HTTP/1.1 (wrk) and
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
import statistics
import subprocess
import sys
import tempfile
import time

from load_common import free_port, run_h2load, run_wrk, start_proxy


def clean_diff(size):
    """A unified diff of about `size` bytes of added code lines with no secrets in it."""
    lines = ["diff --git a/src/generated.rs b/src/generated.rs", "--- a/src/generated.rs",
             "+++ b/src/generated.rs", "@@ -1,3 +1,900 @@", " use crate::model::Item;"]
    i = 0
    while sum(len(line) + 1 for line in lines) < size:
        lines.append("+    let value_%d = compute(%d, \"item-%d\", Some(&config.limits));" % (i, i, i))
        i += 1
    return "\n".join(lines) + "\n"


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
    proxy = start_proxy(args.binary, port, "http://127.0.0.1:%d" % free_port())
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
                    for connections in (1, 8, 64):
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
