#!/usr/bin/env python3
"""Latency, throughput and memory of the chat route with a clean prompt, next to a plain forwarder.

Starts a fast fake model API (bench target chat_fake_upstream), the release binary and, for comparison,
nginx as a plain HTTP/1.1 forwarder that opens a new upstream connection per request as the proxy does
(`proxy_http_version 1.1`, no upstream keep-alive), all on loopback ports; the cloud URL points at a
closed port, so the proxy runs with its built-in rules only. The proxy and nginx run on CPUs 0-3 (four
workers each), the fake model API and the load tools on CPUs 4-7, also when the fake model API is
measured alone. Measures:
  - added latency: POST /v1/chat/completions with a clean 4 KiB and a clean 1 MiB chat body, one
    connection, wrk over HTTP/1.1, sent to the fake model API directly, through nginx and through the
    proxy in the same run; p50 and p99 of each, and what each forwarder adds to the direct p50;
  - requests per second with 64 connections, 4 KiB body: wrk (HTTP/1.1) and h2load (HTTP/2 by prior
    knowledge, one stream per connection at a time), to the fake model API alone, through nginx
    (HTTP/1.1 only) and through the proxy, with the proxy's share of the fake model API's rate;
  - peak memory: the proxy's peak resident set (VmHWM) after 64 concurrent requests of a 2 MiB body
    (just under the route's 2,097,152-byte limit), next to its resident set when idle.

Usage: bench/chat_load.py [--build build/release] [--duration 10] [--rounds 1] [--nginx /usr/sbin/nginx]
                          [--proxy BINARY]  (another proxy binary, e.g. of an earlier commit)
Prints Markdown table rows for bench/README.md.
"""

import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import time

from load_common import LOAD_CPUS, PROXY_CPUS, cpu_count, free_port, pinned, run_h2load, run_wrk, start_fake_server, start_proxy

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


NGINX_CONF = """worker_processes %(workers)d;
daemon off;
master_process on;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(dir)s/body;
  proxy_temp_path %(dir)s/proxy;
  fastcgi_temp_path %(dir)s/fastcgi;
  uwsgi_temp_path %(dir)s/uwsgi;
  scgi_temp_path %(dir)s/scgi;
  client_max_body_size 4m;
  client_body_buffer_size 4m;
  proxy_buffering off;
  upstream model { server 127.0.0.1:%(upstream)d; }
  server {
    listen 127.0.0.1:%(port)d;
    location / {
      proxy_pass http://model;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
"""


def start_nginx(nginx, workdir, port, upstream_port, cpus):
    """nginx as a plain forwarder on 127.0.0.1:`port` to the fake model API, configured in `workdir`
    (every path it writes is there), with one worker per CPU of `cpus`; returns its process once the
    port accepts connections. The upstream block has no `keepalive`, so every request opens a new
    upstream connection."""
    conf = os.path.join(workdir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF % {"workers": cpu_count(cpus) if cpus else 4,
                              "dir": workdir, "upstream": upstream_port, "port": port})
    proc = subprocess.Popen(pinned([nginx, "-p", workdir, "-c", conf, "-e", os.path.join(workdir, "error.log")], cpus),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit("nginx ended at start-up; see %s/error.log" % workdir)
        try:
            http.client.HTTPConnection("127.0.0.1", port, timeout=1).connect()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not listen on port %d" % port)


def start_chat_proxy(binary, port, upstream_port):
    return start_proxy(binary, port, "http://127.0.0.1:%d" % free_port(),
                       {"OPENAI_UPSTREAM": "http://127.0.0.1:%d" % upstream_port}, cpus=PROXY_CPUS)


def run_chat_wrk(url, body_file, connections, duration, header="Authorization: Bearer sk-bench"):
    return run_wrk(url, body_file, connections, duration, header, cpus=LOAD_CPUS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=1, help="latency rounds (each measures all three targets)")
    parser.add_argument("--nginx", default="/usr/sbin/nginx")
    parser.add_argument("--proxy", help="proxy binary to measure (default: the one of --build)")
    args = parser.parse_args()

    upstream, upstream_port = start_fake_server([os.path.join(args.build, "bench", "chat_fake_upstream"), "0", "4"],
                                                "the fake model API", stderr=subprocess.DEVNULL, cpus=LOAD_CPUS)
    proxy_binary = args.proxy or os.path.join(args.build, "src", "proxy", "velkor-proxy")
    proxy_port = free_port()
    proxy = start_chat_proxy(proxy_binary, proxy_port, upstream_port)
    nginx_dir = tempfile.mkdtemp(prefix="chat-load-nginx-")
    nginx_port = free_port()
    nginx = start_nginx(args.nginx, nginx_dir, nginx_port, upstream_port, PROXY_CPUS)
    path = "/v1/chat/completions"
    targets = {"direct": "http://127.0.0.1:%d%s" % (upstream_port, path),
               "nginx": "http://127.0.0.1:%d%s" % (nginx_port, path),
               "proxy": "http://127.0.0.1:%d%s" % (proxy_port, path)}
    try:
        with tempfile.TemporaryDirectory() as tmp:
            files = {}
            for name, size in (("4 KiB", 4096), ("1 MiB", 1 << 20)):
                files[name] = os.path.join(tmp, name.replace(" ", ""))
                with open(files[name], "wb") as f:
                    f.write(clean_chat_body(size))

            # Warm-up: the first scan builds the rule tables.
            run_chat_wrk(targets["proxy"], files["4 KiB"], 1, 1)
            run_chat_wrk(targets["nginx"], files["4 KiB"], 1, 1)

            print("| clean chat body | round | direct p50 / p99 (ms) | nginx p50 / p99 (ms) | proxy p50 / p99 (ms) "
                  "| nginx adds p50 (ms) | proxy adds p50 (ms) | proxy / nginx added |")
            print("|---|---|---|---|---|---|---|---|")
            for name in ("4 KiB", "1 MiB"):
                for round_no in range(1, args.rounds + 1):
                    got = {target: run_chat_wrk(url, files[name], 1, args.duration) for target, url in targets.items()}
                    d50, d99 = got["direct"][1:]
                    n50, n99 = got["nginx"][1:]
                    p50, p99 = got["proxy"][1:]
                    print("| %s | %d | %.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.3f | %.3f | %.2f |"
                          % (name, round_no, d50, d99, n50, n99, p50, p99, n50 - d50, p50 - d50,
                             (p50 - d50) / max(n50 - d50, 1e-6)))
                    sys.stdout.flush()

            print()
            # "new connection each": the client closes every connection after its answer, so the fake
            # model API accepts a connection per request, as it does behind the proxy and nginx.
            print("| 4 KiB clean chat body, 64 connections | upstream alone (req/s) | upstream alone, new "
                  "connection each (req/s) | through nginx (req/s) | through proxy (req/s) | proxy / upstream alone "
                  "| proxy / upstream, new connection each | proxy / nginx | proxy p50 / p99 (ms) |")
            print("|---|---|---|---|---|---|---|---|---|")
            d_rps, _, _ = run_chat_wrk(targets["direct"], files["4 KiB"], 64, args.duration)
            c_rps, _, _ = run_chat_wrk(targets["direct"], files["4 KiB"], 64, args.duration, header="Connection: close")
            n_rps, _, _ = run_chat_wrk(targets["nginx"], files["4 KiB"], 64, args.duration)
            p_rps, p50, p99 = run_chat_wrk(targets["proxy"], files["4 KiB"], 64, args.duration)
            print("| HTTP/1.1, wrk -t4 | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f / %.2f |"
                  % (d_rps, c_rps, n_rps, p_rps, p_rps / d_rps, p_rps / c_rps, p_rps / n_rps, p50, p99))
            d_rps, _, _ = run_h2load(targets["direct"], files["4 KiB"], 64, args.duration, latencies=False,
                                     cpus=LOAD_CPUS)
            p_rps, _, _ = run_h2load(targets["proxy"], files["4 KiB"], 64, args.duration, latencies=False,
                                     cpus=LOAD_CPUS)
            print("| HTTP/2 (prior knowledge), h2load -t4 -m1 | %.0f | | | %.0f | %.2f | | | |" % (d_rps, p_rps, p_rps / d_rps))
            sys.stdout.flush()

        # Memory on a fresh proxy, so that the peak belongs to this load alone.
        proxy.kill()
        proxy.wait()
        proxy = start_chat_proxy(proxy_binary, proxy_port, upstream_port)
        idle = memory_kib(proxy.pid, "VmRSS")
        body = clean_chat_body(LIMIT - 1024)
        statuses = concurrent_posts(proxy_port, body, 64)
        if statuses != [200] * 64:
            sys.exit("unexpected answers: %r" % sorted(set(statuses)))
        peak = memory_kib(proxy.pid, "VmHWM")
        time.sleep(2)  # the trim after big bodies is due one second after them
        settled = memory_kib(proxy.pid, "VmRSS")
        print()
        print("| proxy memory | resident (MiB) |")
        print("|---|---|")
        print("| started, idle | %.1f |" % (idle / 1024))
        print("| peak with 64 concurrent %d-byte chat requests | %.1f |" % (len(body), peak / 1024))
        print("| 2 s after them | %.1f |" % (settled / 1024))
    finally:
        nginx.terminate()  # the master stops its workers; killing it would leave them running
        for proc in (proxy, upstream):
            proc.kill()
        for proc in (proxy, nginx, upstream):
            proc.wait()
        shutil.rmtree(nginx_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
