"""The official chat-completions SDK (Node) pointed at the proxy, as an agent would use it.
Its package is installed into tests/integration/sdk by scripts/bootstrap."""

import json
import os
import shutil
import subprocess
import unittest

from harness import FakeServer, Proxy

SDK_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sdk")
KEY = "vlk_live_abcdefghijklmnopqrstuvwx1234"
PIECES = ["Hel", "lo", " there"]


def chunk(delta, finish=None):
    return {"id": "chatcmpl-s", "object": "chat.completion.chunk", "created": 0, "model": "gpt-test",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


def model_api(req):
    body = json.loads(req["body"])
    if body.get("stream"):
        events = [chunk({"role": "assistant", "content": ""})] + [chunk({"content": p}) for p in PIECES]
        events.append(chunk({}, "stop"))
        data = "".join("data: %s\n\n" % json.dumps(e) for e in events) + "data: [DONE]\n\n"
        return 200, [("Content-Type", "text/event-stream"), ("Cache-Control", "no-cache")], data.encode()
    answer = {"id": "chatcmpl-1", "object": "chat.completion", "created": 0, "model": "gpt-test",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}
    return 200, [("Content-Type", "application/json")], json.dumps(answer).encode()


class OpenAiSdkTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("node") is None or not os.path.isdir(os.path.join(SDK_DIR, "node_modules", "openai")):
            self.skipTest("node or the SDK is missing: run scripts/bootstrap")
        self.cloud = FakeServer()
        self.upstream = FakeServer(model_api)
        self.proxy = Proxy(self.cloud.url, self.upstream.url)
        for server in (self.proxy, self.upstream, self.cloud):
            self.addCleanup(server.close)

    def test_completion_stream_and_block_through_the_sdk(self):
        blocked_prompt = "deploy with " + "\u200b".join(KEY)
        done = subprocess.run(["node", "chat_client.mjs", self.proxy.url + "/v1", blocked_prompt], cwd=SDK_DIR,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        result = json.loads(done.stdout)
        self.assertEqual(result["completion"], "ok")
        self.assertEqual(result["streamed"], "".join(PIECES))
        reason = "VELKOR Interceptor Blocked Request: VELKOR API secret key leaked. [obfuscated: fold]"
        self.assertEqual(result["blocked"], {"name": "PermissionDeniedError", "status": 403, "message": "403 " + reason,
                                             "code": "insufficient_quota", "type": "security_policy_violation"})

        sent = self.upstream.recorded("/v1/chat/completions")
        self.assertEqual([json.loads(r["body"]).get("stream", False) for r in sent], [False, True])
        for r in sent:
            self.assertIn(("Authorization", "Bearer sk-agent-key"), [(k.title(), v) for k, v in r["headers"]])


if __name__ == "__main__":
    unittest.main()
