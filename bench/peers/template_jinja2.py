# Jinja2 peer of bench_template: the three loops as Jinja2 templates, each
# compiled once; prints "name ns-per-iteration output-bytes" per loop, the
# best of the given number of renders.
import sys
import time

import jinja2

N = int(sys.argv[1])       # lines of the counter and function loops
PASSES = int(sys.argv[2])  # passes over the 1,000 items
ROUNDS = int(sys.argv[3])

LOOPS = [
    ("counter", N,
     "{% for i in range(n) %}line {{ i }}\n{% endfor %}"),
    ("function", N,
     "{% macro label(name, n) %}{{ 'item ' ~ name ~ n }}{% endmacro %}"
     "{% for i in range(n) %}{{ label('x', i)|upper }}\n{% endfor %}"),
    ("enumeration", PASSES * 1000,
     "{% set items = [] %}{% for i in range(1000) %}"
     "{% set _ = items.append('item ' ~ i) %}{% endfor %}"
     "{% for k in range(passes) %}{% for s in items %}{{ s }}\n{% endfor %}{% endfor %}"),
]

env = jinja2.Environment(autoescape=False, keep_trailing_newline=True)
for name, iterations, source in LOOPS:
    template = env.from_string(source)
    best = None
    size = 0
    for _ in range(ROUNDS):
        t0 = time.perf_counter_ns()
        out = template.render(n=N, passes=PASSES)
        elapsed = time.perf_counter_ns() - t0
        size = len(out.encode("utf-8"))
        best = elapsed if best is None else min(best, elapsed)
    print(name, best / iterations, size, flush=True)
