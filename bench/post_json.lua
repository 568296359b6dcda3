-- wrk script: POST the file named by BODY_FILE as a JSON body on every request, to the path of the URL
-- given to wrk. EXTRA_HEADER, when set, adds one more header, written "Name: value".
local file = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/json"
file:close()

local extra = os.getenv("EXTRA_HEADER")
if extra and extra ~= "" then
  local name, value = extra:match("^([^:]+):%s*(.*)$")
  assert(name, "EXTRA_HEADER must read \"Name: value\": " .. extra)
  wrk.headers[name] = value
end

-- Fail loudly on any other answer than 200: the figures would otherwise measure a refusal, a 4xx path
-- or a 502.
response = function(status, headers, body)
  if status ~= 200 then
    io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    os.exit(1)
  end
end
