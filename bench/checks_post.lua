-- wrk script: POST the file named by CHECKS_BODY_FILE as a JSON body on every request.
local file = assert(io.open(os.getenv("CHECKS_BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/json"
file:close()

-- Fail loudly when the route refuses the body: the figures would otherwise measure a 4xx path.
response = function(status, headers, body)
  if status ~= 200 then
    io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    os.exit(1)
  end
end
