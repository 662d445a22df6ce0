-- Lua 5.4 peer of bench_codegen: the counter loop, one line with its
-- counter a pass, made with string.format and joined with table.concat;
-- prints "counter ns-per-iteration output-bytes", the best of the runs.
local N = tonumber(arg[1])
local ROUNDS = tonumber(arg[2])

local function counter(n)
  local out = {}
  local i = 0
  while i < n do
    out[i + 1] = string.format("line %d\n", i)
    i = i + 1
  end
  return table.concat(out)
end

local best, bytes = math.huge, 0
for _ = 1, ROUNDS do
  local t0 = os.clock()
  local text = counter(N)
  local t = os.clock() - t0
  if t < best then best = t end
  bytes = #text
end
print(string.format("counter %.3f %d", best * 1e9 / N, bytes))
