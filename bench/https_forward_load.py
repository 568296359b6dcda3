#!/usr/bin/env python3
"""HTTPS forwards: the proxy next to nginx as a plain forwarder, both opening a new verified TLS
connection to the upstream for every request.

The upstream is nginx as a TLS server (CPUs 4-7, four workers, a fixed 200 answer to GET /v1/models,
certificate from a CA this script makes with the openssl command), on three ports: HTTPS offering
HTTP/1.1 only, HTTPS offering HTTP/2 by ALPN, and plain HTTP. The forwarders run on CPUs 0-3: the release
proxy (four workers) with SSL_CERT_FILE naming the CA, and nginx (four workers) with proxy_ssl_verify on,
the same CA as proxy_ssl_trusted_certificate, proxy_ssl_session_reuse off and no upstream keep-alive. The
load (wrk, CPUs 4-7) keeps its connections to the forwarder open.

For each upstream and round, the forwarders one after the other (interleaved): wrk with one connection
for `--duration` seconds gives the forwarder's CPU time per request (process ticks from /proc, nginx:
its workers) and the p50 latency, less the upstream's own p50 measured directly in the same round; wrk
with 20 connections gives the rate. All traffic stays on 127.0.0.1.

Usage: bench/https_forward_load.py [--build build/release] [--duration 5] [--rounds 2] [--proxy BINARY]
                                   [--plain-only]
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from load_common import free_port, pinned, start_proxy, to_ms

# The integration tests' certificate authority, made with the openssl command.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from harness import TestCa  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FORWARDER_CPUS = "0-3"
LOAD_CPUS = "4-7"
ANSWER = '{"object":"list","data":[{"id":"gpt-x","object":"model"}]}'

def nginx_preamble(name, tmp):
    """The start of an nginx configuration of its own files under %(dir)s: `name` for its pid and
    error log, `tmp` as the prefix of its temporary directories; the http block is left open."""
    return ("""
daemon off;
worker_processes 4;
pid %%(dir)s/%(name)s.pid;
error_log %%(dir)s/%(name)s-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path %%(dir)s/%(tmp)s-body; proxy_temp_path %%(dir)s/%(tmp)s-proxy; fastcgi_temp_path %%(dir)s/%(tmp)s-fcgi;
  uwsgi_temp_path %%(dir)s/%(tmp)s-uwsgi; scgi_temp_path %%(dir)s/%(tmp)s-scgi;
""" % {"name": name, "tmp": tmp})


UPSTREAM_CONF = nginx_preamble("upstream", "up") + """  ssl_certificate %(cert)s;
  ssl_certificate_key %(key)s;
  ssl_session_cache off;
  ssl_session_tickets off;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:%(h1)d ssl;
    listen 127.0.0.1:%(h2)d ssl http2;
    listen 127.0.0.1:%(plain)d;
    location / { default_type application/json; return 200 '%(answer)s'; }
  }
}
"""

FORWARDER_CONF = nginx_preamble("forwarder", "fw") + """  keepalive_requests 100000;
  server {
    listen 127.0.0.1:%(port)d;
    location / {
      proxy_pass %(upstream)s;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate %(ca)s;
      proxy_ssl_name localhost;
      proxy_ssl_session_reuse off;
      proxy_buffering on;
    }
  }
}
"""


def start_nginx(nginx, conf_text, values, name, port, cpus):
    """nginx with `conf_text` % `values` written to <dir>/<name>.conf; returns its process once `port`
    accepts connections."""
    conf = os.path.join(values["dir"], name + ".conf")
    with open(conf, "w") as f:
        f.write(conf_text % values)
    proc = subprocess.Popen(pinned([nginx, "-p", values["dir"], "-c", conf, "-e",
                                    os.path.join(values["dir"], name + "-error.log")], cpus),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit("nginx (%s) ended at start-up; see %s" % (name, values["dir"]))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.terminate()
    proc.wait()
    sys.exit("nginx (%s) did not listen on port %d" % (name, port))


def process_ticks(pids):
    """User plus system CPU ticks of the processes `pids` so far."""
    total = 0
    for pid in pids:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total


def children(master):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = [int(p) for p in open("/proc/%d/task/%d/children" % (master.pid, master.pid)).read().split()]
        if found:
            return found
        time.sleep(0.05)
    sys.exit("nginx started no worker")


def wrk_get(url, connections, duration):
    """GETs `url` with wrk for `duration` seconds (keep-alive to the forwarder); returns (requests/s,
    p50 ms, requests that were not 2xx or 3xx)."""
    out = subprocess.run(pinned(["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d",
                                 "%ds" % duration, "--latency", url], LOAD_CPUS),
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(*re.search(r"50%\s+([\d.]+)(us|ms|s)", out).groups())
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, p50, int(bad.group(1)) if bad else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--nginx", default="/usr/sbin/nginx")
    parser.add_argument("--proxy", help="proxy binary to measure (default: the one of --build)")
    parser.add_argument("--plain-only", action="store_true",
                        help="the plain HTTP upstream only (for a proxy that cannot be told the test's CA)")
    args = parser.parse_args()

    ca = TestCa()
    workdir = tempfile.mkdtemp(prefix="https-forward-")
    cert, key = ca.issue("upstream")
    ports = {"h1": free_port(), "h2": free_port(), "plain": free_port()}
    procs = []
    try:
        procs.append(start_nginx(args.nginx, UPSTREAM_CONF, {"dir": workdir, "cert": cert, "key": key,
                                                             "answer": ANSWER, **ports},
                                 "upstream", ports["h1"], LOAD_CPUS))
        upstreams = {"HTTPS, HTTP/1.1": "https://127.0.0.1:%d" % ports["h1"],
                     "HTTPS, HTTP/2 by ALPN": "https://127.0.0.1:%d" % ports["h2"],
                     "plain HTTP": "http://127.0.0.1:%d" % ports["plain"]}
        if args.plain_only:
            upstreams = {"plain HTTP": upstreams["plain HTTP"]}
        forwarders = {}
        for label, upstream in upstreams.items():
            nginx_port, proxy_port = free_port(), free_port()
            nginx = start_nginx(args.nginx, FORWARDER_CONF, {"dir": workdir, "port": nginx_port,
                                                             "upstream": upstream, "ca": ca.bundle},
                                "forwarder-%d" % nginx_port, nginx_port, FORWARDER_CPUS)
            proxy = start_proxy(args.proxy or os.path.join(args.build, "src", "proxy", "velkor-proxy"), proxy_port,
                                "http://127.0.0.1:%d" % free_port(),
                                {"OPENAI_UPSTREAM": upstream, "SSL_CERT_FILE": ca.bundle}, cpus=FORWARDER_CPUS)
            procs += [nginx, proxy]
            forwarders[label] = [("nginx", nginx_port, children(nginx)), ("proxy", proxy_port, [proxy.pid])]
        print("| upstream | round | forwarder | CPU ms / request | adds p50 (ms) | 20 clients (req/s) |")
        print("|---|---|---|---|---|---|")
        for round_ in range(1, args.rounds + 1):
            for label, upstream in upstreams.items():
                # The upstream's own latency over a kept connection (wrk does not verify, which costs nothing).
                direct = wrk_get(upstream + "/v1/models", 1, args.duration)[1]
                for name, port, pids in forwarders[label]:
                    url = "http://127.0.0.1:%d/v1/models" % port
                    wrk_get(url, 1, 1)  # warm-up
                    ticks0 = process_ticks(pids)
                    rps, p50, bad = wrk_get(url, 1, args.duration)
                    ticks1 = process_ticks(pids)
                    parallel, _, bad_parallel = wrk_get(url, 20, args.duration)
                    if bad or bad_parallel:
                        sys.exit("%s (%s): %d answers were not 2xx" % (name, label, bad + bad_parallel))
                    cpu_ms = (ticks1 - ticks0) / TICKS * 1000 / (rps * args.duration)
                    print("| %s | %d | %s | %.2f | %.2f | %.0f |" % (label, round_, name, cpu_ms, p50 - direct, parallel))
    finally:
        # An nginx master stops its workers on SIGTERM; killing it would leave them running.
        for proc in procs:
            proc.terminate()
        for proc in procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        ca.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
