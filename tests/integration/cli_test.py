"""The command line and serve start-up of the real binary."""

import os
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BINARY, FakeServer, Proxy, base_env, free_port, json_answer, run


class CommandLineTest(unittest.TestCase):
    def test_version_and_usage(self):
        for args in (["-V"], ["--version", "ignored"]):
            r = run(args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"velkor-proxy 0.1.0\n", b""))
        for args in ([""], ["-v"], ["-h"], ["--help"], ["help"], ["serve"], ["CHECK"]):
            r = run(args)
            self.assertEqual(r.returncode, 0, args)
            self.assertTrue(r.stdout.startswith(b"VELKOR local proxy\n\nUsage:\n"), args)
            self.assertTrue(r.stdout.endswith(b"(default https://api.openai.com)\n"), args)
            self.assertFalse(r.stdout.endswith(b"\n\n"), args)

    def test_closed_stdout_does_not_stop_the_program(self):
        r = subprocess.run("exec %s --version >&-" % BINARY, shell=True, capture_output=True)
        self.assertEqual(r.returncode, 0)

    def test_bad_worker_count_names_the_variable(self):
        r = run(["--version"], env=base_env(VELKOR_WORKER_THREADS="zero"))
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"VELKOR_WORKER_THREADS", r.stderr)


class ServeConfigurationTest(unittest.TestCase):
    def test_bad_port_values_end_with_status_2(self):
        for port in ("65536", "-1", "", "8081 ", "+", "80a"):
            r = run([], env=base_env(PORT=port, VELKOR_API_KEY="k"))
            self.assertEqual(r.returncode, 2, port)
            self.assertEqual(r.stderr, b"PORT must be a number (for example 8081).\n", port)

    def test_missing_or_blank_key_after_the_start_event(self):
        for key in (None, "   ", "\n"):
            r = run([], env=base_env(VELKOR_API_KEY=key, PORT=str(free_port()), VELKOR_LOG="proxy=info"))
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr,
                             b"VELKOR_API_KEY is not set. Create an API key in the VELKOR dashboard (API Keys), "
                             b"then run:\n  VELKOR_API_KEY=vlk_live_... velkor-proxy\n")
            self.assertIn(b"VELKOR local proxy starting", r.stdout)

    def test_start_event_fields(self):
        port = free_port()
        r = run([], env=base_env(VELKOR_API_KEY=None, PORT="+%d" % port, VELKOR_BIND=" ::1 ",
                                 VELKOR_LOG="proxy=info"))
        line = r.stdout.decode()
        self.assertIn("port=%d" % port, line)
        self.assertIn("openai_proxy=http://[::1]:%d/v1" % port, line)
        self.assertIn("ide_intercept=http://[::1]:%d/intercept" % port, line)
        self.assertNotIn("\x1b[", line)  # NO_COLOR is set


class ProbeTest(unittest.TestCase):
    def probe(self, status, **env):
        cloud = FakeServer(lambda req: json_answer({"version": "v1"}, status))
        try:
            values = {"VELKOR_API_KEY": "  vlk_key \n", "VELKOR_CLOUD_URL": cloud.url + "//",
                      "PORT": str(free_port()), "VELKOR_LOG": "proxy=info"}
            values.update(env)
            p = subprocess.Popen([BINARY], env=base_env(**values), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            try:
                out, err = p.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            return p.returncode, out.decode(), err.decode(), cloud.recorded()
        finally:
            cloud.close()

    def test_401_ends_with_status_2_before_listening(self):
        code, out, err, reqs = self.probe(401)
        self.assertEqual(code, 2)
        self.assertEqual(err, "The API key was rejected by VELKOR. Check VELKOR_API_KEY.\n")
        self.assertNotIn("is running", out)
        self.assertEqual(reqs[0]["path"], "/api/v1/proxy/rules/version")
        self.assertIn(("x-api-key", "vlk_key"), [(k.lower(), v) for k, v in reqs[0]["headers"]])

    def test_other_statuses_go_on(self):
        for status in (403, 500):
            code, out, err, _ = self.probe(status)
            self.assertEqual(code, -9, status)  # still running when killed
            self.assertIn("connected to VELKOR", out)
            self.assertIn("is running on http://127.0.0.1:", out)

    def test_unreachable_cloud_warns_and_goes_on(self):
        dead = "http://127.0.0.1:%d" % free_port()
        p = subprocess.Popen([BINARY], env=base_env(VELKOR_API_KEY="k", VELKOR_CLOUD_URL=dead,
                                                    PORT=str(free_port()), VELKOR_LOG="proxy=warn"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, _ = p.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        text = out.decode()
        self.assertIn("cannot reach VELKOR yet (", text)
        self.assertIn("); local rules still apply, retrying in background cloud=" + dead, text)
        self.assertIn("is running on", text)


    def test_unloadable_http_library_ends_with_status_1(self):
        # A file that is not a shared library stands first on the search path under libcurl's name.
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "libcurl.so.4"), "wb") as f:
                f.write(b"not a shared library\n")
            env = base_env(VELKOR_API_KEY="k", PORT=str(free_port()), LD_LIBRARY_PATH=folder)
            r = run([], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(b"Cannot load the HTTP library: "), r.stderr)
        self.assertIn(b"libcurl.so.4", r.stderr)


class ListenerTest(unittest.TestCase):
    def test_taken_port_ends_with_status_1(self):
        cloud = FakeServer()
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        try:
            r = run([], env=base_env(VELKOR_API_KEY="k", VELKOR_CLOUD_URL=cloud.url, PORT=str(port)))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr.decode(),
                             "Cannot listen on 127.0.0.1:%d: Address already in use. Is another proxy already "
                             "running? Try PORT=8082.\n" % port)
        finally:
            holder.close()
            cloud.close()

    def test_running_line_and_both_http_versions_on_one_port(self):
        cloud = FakeServer()
        proxy = Proxy(cloud.url)
        try:
            self.assertEqual(proxy.lines[-1],
                             "VELKOR proxy is running on http://127.0.0.1:%d (press Ctrl+C to stop)\n" % proxy.port)
            for flag in ("--http1.1", "--http2-prior-knowledge"):
                r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{http_version}",
                                    flag, "-X", "GET", proxy.url + "/intercept/command"],
                                   capture_output=True, timeout=30)
                code, version = r.stdout.decode().split()
                self.assertEqual(code, "405", flag)
                self.assertEqual(version, "2" if "http2" in flag else "1.1")
        finally:
            proxy.close()
            cloud.close()


if __name__ == "__main__":
    unittest.main()
