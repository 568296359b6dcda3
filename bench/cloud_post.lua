-- wrk script: POST the file named by CLOUD_BODY_FILE as a JSON body on every request; stop on a non-200.
local file = assert(io.open(os.getenv("CLOUD_BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/json"
file:close()

response = function(status, headers, body)
  if status ~= 200 then
    io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    os.exit(1)
  end
end
