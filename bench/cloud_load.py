#!/usr/bin/env python3
"""Cloud-link load figures: how fast the audit upload drains to a fast cloud, and whether a slow or dead
cloud changes the latency of the check routes.

For each cloud state the release binary is started against it and POST /intercept/command is loaded
with wrk (HTTP/1.1) for --duration seconds at 1 and 64 connections, once with a blocked command (two
audit events per request) and once with an allowed one (no event). Cloud states:
  fast     bench's cloud_fake_cloud, answering at once (uploads answered 204 and counted);
  slow     the same, answering every request after 3 s;
  dead     a listener that accepts connections and never answers (no request ever completes);
  refused  a closed port.
In the fast state the fake cloud's counters give the events uploaded per second, next to the events
published per second (two per blocked request).

Usage: bench/cloud_load.py [--binary build/release/src/proxy/velkor-proxy]
                           [--fake-cloud build/release/bench/cloud_fake_cloud] [--duration 10]
                           [--clouds fast,slow,dead,refused]
Prints Markdown table rows for bench/README.md.
"""

import argparse
import json
import os
import socket
import sys
import tempfile
import threading
import urllib.request

from load_common import free_port, run_wrk, start_fake_server, start_proxy

BLOCKED = {"command": "chmod -R 777 build"}
ALLOWED = {"command": "git status --short"}


class FakeCloud:
    def __init__(self, binary, delay_ms):
        self.proc, port = start_fake_server([binary, "0", str(delay_ms)], "the fake cloud")
        self.url = "http://127.0.0.1:%d" % port

    def stats(self):
        with urllib.request.urlopen(self.url + "/stats") as answer:
            return json.load(answer)

    def close(self):
        self.proc.kill()
        self.proc.wait()


class BlackHole:
    """Accepts connections and holds them open without reading or answering."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                return

    def stats(self):
        return None

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class Refused:
    def __init__(self):
        self.url = "http://127.0.0.1:%d" % free_port()

    def stats(self):
        return None

    def close(self):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/release/src/proxy/velkor-proxy")
    parser.add_argument("--fake-cloud", default="build/release/bench/cloud_fake_cloud")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--clouds", default="fast,slow,dead,refused", help="comma-separated cloud states")
    args = parser.parse_args()

    clouds = {"fast": lambda: FakeCloud(args.fake_cloud, 0), "slow": lambda: FakeCloud(args.fake_cloud, 3000),
              "dead": BlackHole, "refused": Refused}
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, body in (("blocked", BLOCKED), ("allowed", ALLOWED)):
            files[name] = os.path.join(tmp, name + ".json")
            with open(files[name], "w") as f:
                json.dump(body, f)
        print("| cloud | command | connections | requests/s | p50 ms | p99 ms | events published/s | events uploaded/s |")
        print("|---|---|---|---|---|---|---|---|")
        for cloud_name in args.clouds.split(","):
            cloud = clouds[cloud_name]()
            port = free_port()
            proxy = start_proxy(args.binary, port, cloud.url)
            url = "http://127.0.0.1:%d/intercept/command" % port
            try:
                for command in ("blocked", "allowed"):
                    for connections in (1, 64):
                        before = cloud.stats()
                        rps, p50, p99 = run_wrk(url, files[command], connections, args.duration)
                        after = cloud.stats()
                        published = rps * (2 if command == "blocked" else 0)
                        uploaded = "-"
                        if before is not None:
                            uploaded = "%.0f" % ((after["events"] - before["events"]) / args.duration)
                        print("| %s | %s | %d | %.0f | %.3f | %.3f | %.0f | %s |"
                              % (cloud_name, command, connections, rps, p50, p99, published, uploaded))
                        sys.stdout.flush()
            finally:
                proxy.kill()
                proxy.wait()
                cloud.close()


if __name__ == "__main__":
    main()
