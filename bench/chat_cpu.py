#!/usr/bin/env python3
"""CPU time per forwarded chat request, the proxy next to nginx, on one connection.

Starts the fake model API (bench target chat_fake_upstream, CPUs 4-7), nginx as a plain forwarder that
opens a new upstream connection per request (as chat_load.py configures it) and the release proxy, each
forwarder pinned to one CPU (CPU 0, one worker); then, for a 60-byte and a clean 4 KiB chat body, runs
wrk with one connection (CPUs 4-7) through each forwarder for `--duration` seconds and reads the
forwarder's user and system CPU time (/proc/<pid>/stat; nginx: its worker) and voluntary context
switches over the run. Prints per request: user and system microseconds, switches, and the p50 added
to the fake model API's own p50 measured in the same round. All traffic stays on 127.0.0.1.

Usage: bench/chat_cpu.py [--build build/release] [--duration 5] [--rounds 2] [--proxy BINARY]
"""

import argparse
import os
import subprocess
import tempfile
import time

from chat_load import clean_chat_body, start_nginx
from load_common import free_port, run_wrk, start_fake_server, start_proxy, stop_all

SMALL_BODY = b'{"model":"m","messages":[{"role":"user","content":"hi"}]}'
AUTH = "Authorization: Bearer sk-bench"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_and_switches(pid):
    """(user s, system s, voluntary switches of all threads) of process `pid` so far."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        for line in open("/proc/%d/task/%s/status" % (pid, task)):
            if line.startswith("voluntary_ctxt_switches:"):
                switches += int(line.split()[1])
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS, switches


def nginx_worker(master):
    """The pid of the (only) worker of the nginx master process `master`."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        children = open("/proc/%d/task/%d/children" % (master.pid, master.pid)).read().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise SystemExit("nginx started no worker")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--proxy", help="proxy binary to measure (default: the one of --build)")
    args = parser.parse_args()

    upstream, upstream_port = start_fake_server([os.path.join(args.build, "bench", "chat_fake_upstream"), "0", "4"],
                                                "the fake model API", stderr=subprocess.DEVNULL, cpus="4-7")
    nginx_port, proxy_port = free_port(), free_port()
    workdir = tempfile.TemporaryDirectory()
    nginx = start_nginx("/usr/sbin/nginx", workdir.name, nginx_port, upstream_port, "0")
    proxy = start_proxy(args.proxy or os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port,
                        "http://127.0.0.1:%d" % free_port(),
                        {"OPENAI_UPSTREAM": "http://127.0.0.1:%d" % upstream_port}, cpus="0")
    forwarders = (("nginx", nginx_port, nginx_worker(nginx)), ("proxy", proxy_port, proxy.pid))
    try:
        bodies = {}
        for name, data in (("60 B", SMALL_BODY), ("4 KiB", clean_chat_body(4096))):
            bodies[name] = os.path.join(workdir.name, name.replace(" ", "") + ".json")
            with open(bodies[name], "wb") as f:
                f.write(data)
        print("| body | round | forwarder | user us / request | system us / request | switches / request | adds p50 (ms) |")
        print("|---|---|---|---|---|---|---|")
        for round_ in range(1, args.rounds + 1):
            for body_name, body in bodies.items():
                url = "http://127.0.0.1:%d/v1/chat/completions"
                direct = run_wrk(url % upstream_port, body, 1, args.duration, AUTH, cpus="4-7")[1]
                for name, port, pid in forwarders:
                    run_wrk(url % port, body, 1, 1, AUTH, cpus="4-7")  # warm-up
                    user0, system0, switches0 = cpu_and_switches(pid)
                    rps, p50, _ = run_wrk(url % port, body, 1, args.duration, AUTH, cpus="4-7")
                    user1, system1, switches1 = cpu_and_switches(pid)
                    requests = rps * args.duration
                    print("| %s | %d | %s | %.1f | %.1f | %.2f | %.3f |"
                          % (body_name, round_, name, (user1 - user0) * 1e6 / requests,
                             (system1 - system0) * 1e6 / requests, (switches1 - switches0) / requests, p50 - direct))
    finally:
        stop_all(proxy, nginx, upstream)
        workdir.cleanup()


if __name__ == "__main__":
    main()
