#!/usr/bin/env python3
"""The debugger console of the host: `xuhost run --debug FILE` driven through
a pipe, as a person would type at it. Each case feeds its lines to standard
input and checks what the console and the program wrote, and the exit status;
the host must end within the case's bound.

Usage: console.py XUHOST
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = """total = 0;
do i = 1 to 3;
  total = total + i;
end;
print 'total ' || total;
"""

# (name, lines typed, exit status, texts the output must hold, texts it must not)
CASES = [
    ("break_step_show_quit", "b 3 main\ng\ns\nd total * 10\nvars\nq\n", 1,
     ["The program is stopped before its first statement.\n",
      "Breakpoint set :  [  1] main 3\n",
      "Debugger Stopped (breakpoint)  [1] TEMP Line 3\n",
      "=>    3 :    total = total + i ;\n",
      "Debugger Stopped due to step :  TEMP Line 4\n",
      "=>    4 :  end ;\n",
      "\n10\ni=1\ntotal=1\n"],
     ["total 6", "Temp Stream"]),
    # Every turn stops at the breakpoint; clearing it lets the program end.
    ("break_twice_then_clear", "b 3 main\ng\nd i\ng\nd i\nbc 1\ng\n", 0,
     ["Debugger Stopped (breakpoint)  [1] TEMP Line 3\n", "\n1\n", "\n2\n", "total 6\n"],
     ["\n3\n"]),
    # The end of the input quits the program where it stopped.
    ("end_of_input_quits", "b 3 main\ng\n", 1,
     ["Debugger Stopped (breakpoint)  [1] TEMP Line 3\n"], ["total 6"]),
    # A word the command line does not know is said so; the console goes on.
    ("unknown_command", "frobnicate\nw\ng\n", 0,
     ["Command Was not found.\n", "[  0] TEMP : 1\n", "total 6\n"], []),
]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: console.py XUHOST\n")
        return 2
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "sum.tevl")
        with open(path, "w") as f:
            f.write(PROGRAM)
        for name, typed, status, has, lacks in CASES:
            try:
                r = subprocess.run([sys.argv[1], "run", "--debug", path], input=typed.encode(),
                                   capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                print("FAIL %s: the host did not end within 60 s" % name)
                failed += 1
                continue
            out = r.stdout.decode("utf-8", "replace")
            why = []
            if r.returncode != status:
                why.append("exit status %d, wanted %d" % (r.returncode, status))
            why += ["lacks %r" % t for t in has if t not in out]
            why += ["holds %r" % t for t in lacks if t in out]
            if why:
                failed += 1
                print("FAIL %s: %s\n--- output ---\n%s--- errors ---\n%s" %
                      (name, "; ".join(why), out, r.stderr.decode("utf-8", "replace")))
            else:
                print("ok   %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
