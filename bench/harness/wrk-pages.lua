-- wrk script: requests the paths listed one a line in the file named by WRK_PATHS, in turn,
-- so that the server's ceiling is measured over the whole site rather than one cached page.
local paths = {}
local i = 0

function init(args)
  for line in io.lines(os.getenv("WRK_PATHS")) do
    paths[#paths + 1] = line
  end
  if #paths == 0 then error("no paths in " .. os.getenv("WRK_PATHS")) end
  -- Each thread starts elsewhere in the list.
  i = math.random(#paths) - 1
end

function request()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
