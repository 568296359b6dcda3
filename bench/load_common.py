"""Helpers shared by the load scripts in bench/: loopback ports, starting the proxy and the fake servers,
and running wrk and h2load with their output parsed into requests per second and latency in ms."""

import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
POST_SCRIPT = os.path.join(HERE, "post_json.lua")


def free_port():
    """A loopback TCP port that was free a moment ago (also used as a closed port nobody listens on)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A fair split of an 8-CPU machine: the program measured on one half, the fake servers and the load
# tools on the other. An empty list means no pinning.
PROXY_CPUS = "0-3"
LOAD_CPUS = "4-7"


def pinned(argv, cpus):
    """`argv` run on the CPUs `cpus` (taskset list, e.g. "0-3"); unchanged when `cpus` is empty."""
    return ["taskset", "-c", cpus] + list(argv) if cpus else list(argv)


def cpu_count(cpus):
    """How many CPUs a taskset list such as "0-3" or "0,2,4-5" names."""
    count = 0
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


def start_proxy(binary, port, cloud_url, extra_env=None, cpus=""):
    """Starts the proxy on `port` against `cloud_url`, with none of the caller's VELKOR_* or proxy
    variables, and returns its process once it prints that it is running. Its further output is read
    and dropped, so that a full pipe never stalls it. With `cpus` it runs on those CPUs only, with one
    worker thread per CPU."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VELKOR_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env.update({"VELKOR_API_KEY": "vlk_bench_key", "PORT": str(port), "NO_COLOR": "1",
                "VELKOR_CLOUD_URL": cloud_url})
    if cpus:
        env["VELKOR_WORKER_THREADS"] = str(cpu_count(cpus))
    env.update(extra_env or {})
    proc = subprocess.Popen(pinned([binary], cpus), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while True:
        line = proc.stdout.readline()
        if not line:
            sys.exit("the proxy ended before it was running")
        if b"is running on" in line:
            threading.Thread(target=proc.stdout.read, daemon=True).start()
            return proc


def start_fake_server(argv, what, stderr=None, cpus=""):
    """Starts one of the bench fake servers (`argv`: program and arguments) and returns (process, port)
    once it prints "listening on <port>"; exits naming `what` when it does not. `stderr` as for Popen;
    `cpus` as for pinned()."""
    proc = subprocess.Popen(pinned(argv, cpus), stdout=subprocess.PIPE, stderr=stderr)
    line = proc.stdout.readline().decode()
    match = re.match(r"listening on (\d+)", line)
    if not match:
        proc.kill()
        proc.wait()
        sys.exit("%s did not start: %r" % (what, line))
    return proc, int(match.group(1))


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, body_file, connections, duration, extra_header=None, cpus=""):
    """POSTs `body_file` to `url` with wrk (HTTP/1.1 keep-alive, up to 4 threads) for `duration` seconds;
    `extra_header` ("Name: value") is sent with every request; `cpus` as for pinned(). Returns
    (requests/s, p50 ms, p99 ms)."""
    env = dict(os.environ, BODY_FILE=body_file)
    env.pop("EXTRA_HEADER", None)
    if extra_header:
        env["EXTRA_HEADER"] = extra_header
    out = subprocess.run(pinned(["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d",
                                 "%ds" % duration, "--latency", "-s", POST_SCRIPT, url], cpus),
                         env=env, capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    return rps, to_ms(*p50.groups()), to_ms(*p99.groups())


def run_h2load(url, body_file, connections, duration, latencies=True, cpus=""):
    """POSTs `body_file` to `url` with h2load (HTTP/2 by prior knowledge, one stream per connection at a
    time, up to 4 threads, 1 s warm-up) for `duration` seconds; exits unless every request got a 2xx.
    Returns (requests/s, p50 ms, p99 ms), the percentiles from h2load's per-request log; without
    `latencies` no log is written (it costs a write per request) and both percentiles are None. `cpus`
    as for pinned()."""
    with tempfile.NamedTemporaryFile(suffix=".log") as log:
        argv = ["h2load", "-c", str(connections), "-t", str(min(connections, 4)), "-m", "1",
                "-D", str(duration), "--warm-up-time", "1", "-d", body_file,
                "-H", "content-type: application/json"]
        if latencies:
            argv += ["--log-file", log.name]
        out = subprocess.run(pinned(argv + [url], cpus), capture_output=True, text=True, check=True).stdout
        done = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded", out)
        if (done is None or done.group(1) != done.group(2)
                or not re.search(r"status codes: \d+ 2xx, 0 3xx, 0 4xx, 0 5xx", out)):
            sys.exit("h2load: not every request succeeded with a 2xx:\n" + out)
        rps = float(re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out).group(1))
        if not latencies:
            return rps, None, None
        with open(log.name) as f:
            samples = sorted(int(row.split("\t")[2]) / 1000.0 for row in f if row.strip())
    cut = statistics.quantiles(samples, n=100, method="inclusive")
    return rps, cut[49], cut[98]


def start_model_and_proxy(build, proxy_binary=None):
    """Starts the fake model API (`build`/bench/chat_fake_upstream, 4 threads) and the proxy of `build`
    (or `proxy_binary`) forwarding to it (cloud URL on a closed port: built-in rules only), both
    unpinned, on free loopback ports. Returns (model process, proxy process, proxy port)."""
    model, model_port = start_fake_server([os.path.join(build, "bench", "chat_fake_upstream"), "0", "4"],
                                          "the fake model API", stderr=subprocess.DEVNULL)
    port = free_port()
    proxy = start_proxy(proxy_binary or os.path.join(build, "src", "proxy", "velkor-proxy"), port,
                        "http://127.0.0.1:%d" % free_port(),
                        {"OPENAI_UPSTREAM": "http://127.0.0.1:%d" % model_port})
    return model, proxy, port


def stop_all(*procs):
    """Kills every process and waits for each."""
    for proc in procs:
        proc.kill()
    for proc in procs:
        proc.wait()
