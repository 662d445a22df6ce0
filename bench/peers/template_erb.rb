# ERB peer of bench_template: the three loops as ERB templates, each
# compiled once into a method; prints "name ns-per-iteration output-bytes"
# per loop, the best of the given number of renders.
require 'erb'

N = Integer(ARGV[0])       # lines of the counter and function loops
PASSES = Integer(ARGV[1])  # passes over the 1,000 items
ROUNDS = Integer(ARGV[2])

LOOPS = [
  ['counter', N,
   "<% i = 0 %><% while i < n %>line <%= i %>\n<% i += 1 %><% end %>"],
  ['function', N,
   "<% label = ->(name, k) { s = 'item ' + name; s << k.to_s; s } %>" \
   "<% i = 0 %><% while i < n %><%= label.('x', i).upcase %>\n<% i += 1 %><% end %>"],
  ['enumeration', PASSES * 1000,
   "<% items = [] %><% i = 0 %><% while i < 1000 %><% items << 'item ' + i.to_s %><% i += 1 %><% end %>" \
   "<% k = 0 %><% while k < passes %><% items.each do |s| %><%= s %>\n<% end %><% k += 1 %><% end %>"],
]

class Renderer; end

LOOPS.each_with_index do |(name, iterations, source), index|
  ERB.new(source).def_method(Renderer, "render#{index}(n, passes)")
  renderer = Renderer.new
  best = nil
  size = 0
  ROUNDS.times do
    t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC, :nanosecond)
    out = renderer.send("render#{index}", N, PASSES)
    elapsed = Process.clock_gettime(Process::CLOCK_MONOTONIC, :nanosecond) - t0
    size = out.bytesize
    best = best.nil? ? elapsed : [best, elapsed].min
  end
  puts "#{name} #{best.to_f / iterations} #{size}"
  $stdout.flush
end
