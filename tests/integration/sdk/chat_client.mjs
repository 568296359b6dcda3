// Talks to the proxy with the official SDK, as an agent would: a chat completion, a streamed chat
// completion and a prompt that the proxy blocks. Usage: node chat_client.mjs <base URL> <blocked prompt>
// Prints one JSON object with what the SDK returned or threw.
import OpenAI from "openai";

const [baseURL, blockedPrompt] = process.argv.slice(2);
const client = new OpenAI({ baseURL, apiKey: "sk-agent-key", maxRetries: 0, timeout: 30000 });
const messages = [{ role: "user", content: "Say ok." }];
const result = {};

const completion = await client.chat.completions.create({ model: "gpt-test", messages });
result.completion = completion.choices[0].message.content;

const stream = await client.chat.completions.create({ model: "gpt-test", messages, stream: true });
const pieces = [];
for await (const chunk of stream) {
  pieces.push(chunk.choices[0]?.delta?.content ?? "");
}
result.streamed = pieces.join("");

try {
  await client.chat.completions.create({ model: "gpt-test", messages: [{ role: "user", content: blockedPrompt }] });
  result.blocked = null;
} catch (error) {
  result.blocked = {
    name: error.constructor.name,
    status: error.status,
    message: error.message,
    code: error.code,
    type: error.type,
  };
}

process.stdout.write(JSON.stringify(result));
