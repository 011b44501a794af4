#!/usr/bin/python3
"""Runs the MIME checker on the messages a Windows test program left behind.

  run_deferred_checks.py DIR TEST/NAME ...

Each TEST/NAME names DIR/TEST/NAME.args, the checker's arguments one a line,
written by the test TEST once its message had arrived. Every named check must
be there, run, exit 0 and print "ok"; a check that is missing or did not run
to its end is a failure.
"""

import os
import subprocess
import sys

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_mime.py")


def run(directory, name):
    args_path = os.path.join(directory, name + ".args")
    try:
        with open(args_path, encoding="utf-8") as f:
            arguments = f.read().split("\n")[:-1]
    except OSError as error:
        return f"{name}: the test left no arguments ({error})"
    result = subprocess.run([sys.executable, CHECKER] + arguments,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    output = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0 or output != "ok\n":
        return f"{name}: the checker exited {result.returncode}:\n{output}"
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    failures = [f for f in (run(sys.argv[1], name) for name in sys.argv[2:]) if f]
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"ok: {len(sys.argv) - 2} checks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
