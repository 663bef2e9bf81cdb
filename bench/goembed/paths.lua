-- wrk: each request asks for the next page of the list in PAGES_FILE
-- (one URL path a line), so a run goes round every page of the corpus.
local paths = {}
local next_path = 1

function init(args)
  for line in io.lines(os.getenv("PAGES_FILE")) do
    paths[#paths + 1] = line
  end
  -- Each wrk thread starts at its own place in the list.
  next_path = (math.random(#paths))
end

function request()
  local p = paths[next_path]
  next_path = next_path % #paths + 1
  return wrk.format("GET", p)
end
