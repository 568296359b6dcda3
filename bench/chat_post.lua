-- wrk script: POST the file named by CHAT_BODY_FILE as a JSON body on every request, to the path of the
-- URL given to wrk.
local file = assert(io.open(os.getenv("CHAT_BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer sk-bench"
file:close()

-- Fail loudly on any other answer than 200: the figures would otherwise measure a refusal or a 502.
response = function(status, headers, body)
  if status ~= 200 then
    io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    os.exit(1)
  end
end
