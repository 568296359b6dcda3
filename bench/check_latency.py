#!/usr/bin/env python3
"""End-to-end latency of `velkor-proxy check "ls"` against a minimal client doing the same POST.

Starts the Release proxy on a free loopback port (its cloud URL is a closed loopback port, so it runs
with the built-in rules), then runs hyperfine (no shell, warm-up first) on:
  - `velkor-proxy check ls`: process start, one POST to /intercept/command, exit;
  - `curl -s -o /dev/null -X POST ...`: the same loopback POST by a minimal client;
  - `velkor-proxy --version`: the binary's start-up alone (loader, static set-up, runtime);
  - with --compare, `check ls` of another build of the binary (e.g. an earlier commit).
The runs are split into rounds that each measure every command once, so that a change of load on a
shared machine touches all of them alike. Prints the medians and minima of the wall times over all
runs, the mean CPU time (which a loaded machine inflates less than the wall time), the ratio of `check`
to curl, and the command line and machine for bench/README.md.

Usage: bench/check_latency.py [--binary build/release/src/proxy/velkor-proxy] [--rounds 5] [--runs 200]
                              [--compare OTHER_BINARY]
"""

import argparse
import json
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

from load_common import free_port, start_proxy


def hyperfine_times(commands, env, runs):
    """Runs hyperfine once over `commands` (name -> argv) and returns name -> (list of wall times in ms,
    mean CPU time (user + system) in ms)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = ["hyperfine", "--shell=none", "--warmup", "20", "--runs", str(runs), "--style", "none",
                "--export-json", out.name]
        names = list(commands)
        for name in names:
            argv += ["--command-name", name, shlex.join(commands[name])]
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return {name: ([t * 1000.0 for t in result["times"]], (result["user"] + result["system"]) * 1000.0)
            for name, result in zip(names, results)}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/src/proxy/velkor-proxy")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=200, help="runs per command and round")
    parser.add_argument("--compare", help="another build of the binary whose check is measured too")
    args = parser.parse_args()
    for tool in ("hyperfine", "curl"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (apt-get install %s)" % (tool, tool))

    port = free_port()
    proxy = start_proxy(args.binary, port, "http://127.0.0.1:%d" % free_port())
    try:
        url = "http://127.0.0.1:%d/intercept/command" % port
        commands = {
            "check": [args.binary, "check", "ls"],
            "curl": ["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type:application/json",
                     "--data", '{"command":"ls"}', url],
            "version": [args.binary, "--version"],
        }
        if args.compare:
            commands["compare"] = [args.compare, "check", "ls"]
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELKOR_")}
        env["PORT"] = str(port)
        check = subprocess.run(commands["check"], env=env, capture_output=True)
        if check.returncode != 0:
            sys.exit("check ls did not pass: %r" % check.stderr)

        times = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        load = []
        for _ in range(args.rounds):
            load.append(os.getloadavg()[0])
            for name, (values, cpu_ms) in hyperfine_times(commands, env, args.runs).items():
                times[name].extend(values)
                cpu[name].append(cpu_ms)
    finally:
        proxy.kill()
        proxy.wait()

    medians = {name: statistics.median(values) for name, values in times.items()}
    print("command: bench/check_latency.py " + " ".join(sys.argv[1:]))
    print("machine: %d CPUs, %s, load average %.1f to %.1f during the runs" %
          (os.cpu_count(), cpu_model(), min(load), max(load)))
    print()
    print("| what | runs | p50 ms | min ms | CPU ms (user + system, mean) |")
    print("|---|---|---|---|---|")
    labels = {"check": "`velkor-proxy check ls`", "curl": "`curl -s -o /dev/null -X POST ...` (same POST)",
              "version": "`velkor-proxy --version` (start-up alone)", "compare": "`check ls` of " + str(args.compare)}
    for name, values in times.items():
        print("| %s | %d | %.2f | %.2f | %.2f |" % (labels[name], len(values), medians[name], min(values),
                                                  statistics.mean(cpu[name])))
    print()
    print("check / curl, p50: %.2f" % (medians["check"] / medians["curl"]))
    if args.compare:
        print("compare / check, p50: %.2f" % (medians["compare"] / medians["check"]))


if __name__ == "__main__":
    main()
