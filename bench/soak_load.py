#!/usr/bin/env python3
"""A soak of mixed load with the proxy's resident memory sampled, to show that it stays flat.

Starts the fake model API (bench target chat_fake_upstream) and the release binary on loopback ports (the
cloud URL points at a closed port, so only the built-in rules apply), then for `--duration` seconds runs
at once:
  - chat, clean 4 KiB body: wrk, HTTP/1.1, 4 connections;
  - chat, clean 4 KiB body: h2load, HTTP/2 by prior knowledge, 4 connections;
  - chat, clean 2,096,128-byte body: 2 client threads sending back to back;
  - /intercept/command ("git status --short"): wrk, 4 connections;
  - /intercept/diff, clean 64 KiB diff: wrk, 2 connections;
and samples the proxy's resident set (VmRSS) every `--every` seconds. Prints one row per sample, then
the requests each load completed, and the resident set of the first and last thirds of the run.
Every loop ends with the time window; all traffic stays on 127.0.0.1.

Usage: bench/soak_load.py [--build build/release] [--duration 120] [--every 5] [--proxy BINARY]
(--proxy measures another build of the proxy with the same fake model API.)
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from chat_load import LIMIT, clean_chat_body, memory_kib
from checks_load import clean_diff
from command_under_scans import big_chat_senders
from load_common import run_h2load, run_wrk, start_model_and_proxy, stop_all


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=120)
    parser.add_argument("--every", type=float, default=5.0)
    parser.add_argument("--proxy", default=None)
    args = parser.parse_args()

    upstream, proxy, port = start_model_and_proxy(args.build, args.proxy)
    base = "http://127.0.0.1:%d" % port
    try:
        with tempfile.TemporaryDirectory() as tmp:
            files = {}
            for name, data in (("chat", clean_chat_body(4096)),
                               ("command", json.dumps({"command": "git status --short"}).encode()),
                               ("diff", json.dumps({"diff": clean_diff(64 * 1024), "source": "soak"}).encode())):
                files[name] = os.path.join(tmp, name + ".json")
                with open(files[name], "wb") as f:
                    f.write(data)

            results = {}
            failures = []

            def run(name, fn, *fn_args, **fn_kwargs):
                try:
                    results[name] = fn(*fn_args, **fn_kwargs)
                except (subprocess.CalledProcessError, SystemExit) as e:
                    failures.append("%s: %s" % (name, e))

            loads = [
                ("chat 4 KiB, HTTP/1.1, 4 conn", run_wrk, (base + "/v1/chat/completions", files["chat"], 4, args.duration)),
                ("chat 4 KiB, HTTP/2, 4 conn", run_h2load,
                 (base + "/v1/chat/completions", files["chat"], 4, args.duration), {"latencies": False}),
                ("command, HTTP/1.1, 4 conn", run_wrk, (base + "/intercept/command", files["command"], 4, args.duration)),
                ("diff 64 KiB, HTTP/1.1, 2 conn", run_wrk, (base + "/intercept/diff", files["diff"], 2, args.duration)),
            ]
            threads = []
            for load in loads:
                name, fn, fn_args = load[:3]
                kwargs = load[3] if len(load) > 3 else {}
                threads.append(threading.Thread(target=run, args=(name, fn) + fn_args, kwargs=kwargs))
            stop = threading.Event()
            started = time.monotonic()
            for t in threads:
                t.start()
            big_threads, big_done = big_chat_senders(port, clean_chat_body(LIMIT - 1024), 2, stop)

            print("| time (s) | proxy resident (MiB) |")
            print("|---|---|")
            samples = []
            idle = memory_kib(proxy.pid, "VmRSS") / 1024
            print("| 0 (before the load) | %.1f |" % idle)
            next_at = started + args.every
            while next_at <= started + args.duration:
                time.sleep(max(0.0, next_at - time.monotonic()))
                rss = memory_kib(proxy.pid, "VmRSS") / 1024
                samples.append(rss)
                print("| %.0f | %.1f |" % (next_at - started, rss))
                sys.stdout.flush()
                next_at += args.every
            stop.set()
            for t in threads + big_threads:
                t.join(timeout=args.duration + 120)
            stopped = time.monotonic()
            for after in (2, 5, 10):
                time.sleep(max(0.0, stopped + after - time.monotonic()))
                rss = memory_kib(proxy.pid, "VmRSS") / 1024
                print("| end + %d s (load stopped) | %.1f (%.1f x idle) |" % (after, rss, rss / idle))
            if failures:
                sys.exit("a load failed: " + "; ".join(failures))
            if any(status != 200 for status in big_done):
                sys.exit("a 2 MiB chat request was not answered 200: %r" % sorted(set(big_done)))

            print()
            print("| load | requests/s |")
            print("|---|---|")
            for name, _, _ in (load[:3] for load in loads):
                print("| %s | %.0f |" % (name, results[name][0]))
            print("| chat 2 MiB, 2 threads back to back | %.1f |" % (len(big_done) / args.duration))
            third = max(1, len(samples) // 3)
            print()
            print("resident set, mean of the first third %.1f MiB, of the last third %.1f MiB; max %.1f MiB, "
                  "peak (VmHWM) %.1f MiB"
                  % (statistics.mean(samples[:third]), statistics.mean(samples[-third:]), max(samples),
                     memory_kib(proxy.pid, "VmHWM") / 1024))
    finally:
        stop_all(proxy, upstream)


if __name__ == "__main__":
    main()
