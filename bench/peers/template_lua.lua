-- Lua 5.4 peer of bench_template: the three loops written as Lua functions
-- that collect their output in a table and join it, as a template would;
-- prints "name ns-per-iteration output-bytes" per loop, the best of the
-- given number of runs.
local N = tonumber(arg[1])       -- lines of the counter and function loops
local PASSES = tonumber(arg[2])  -- passes over the 1,000 items
local ROUNDS = tonumber(arg[3])

local function counter(n)
  local out, k = {}, 0
  local i = 0
  while i < n do
    out[k + 1] = "line "; out[k + 2] = tostring(i); out[k + 3] = "\n"
    k = k + 3
    i = i + 1
  end
  return table.concat(out)
end

local function label(name, n)
  local s = "item " .. name
  s = s .. tostring(n)
  return s
end

local function calls(n)
  local out, k = {}, 0
  local i = 0
  while i < n do
    out[k + 1] = string.upper(label("x", i)); out[k + 2] = "\n"
    k = k + 2
    i = i + 1
  end
  return table.concat(out)
end

local function enumeration(passes)
  local items = {}
  for i = 0, 999 do items[#items + 1] = "item " .. tostring(i) end
  local out, k = {}, 0
  for _ = 1, passes do
    for _, s in ipairs(items) do
      out[k + 1] = s; out[k + 2] = "\n"
      k = k + 2
    end
  end
  return table.concat(out)
end

local loops = {
  {"counter", N, function() return counter(N) end},
  {"function", N, function() return calls(N) end},
  {"enumeration", PASSES * 1000, function() return enumeration(PASSES) end},
}

local clock = os.clock -- processor time: the run is single-threaded
for _, loop in ipairs(loops) do
  local best, size = nil, 0
  for _ = 1, ROUNDS do
    local t0 = clock()
    local out = loop[3]()
    local elapsed = (clock() - t0) * 1e9
    size = #out
    if best == nil or elapsed < best then best = elapsed end
  end
  print(loop[1], best / loop[2], size)
  io.stdout:flush()
end
