#!/usr/bin/env python3
"""Runs a command as the subreaper of all it starts, and fails where
anything it started is still running once it has ended: each such process
is named, then ended.

    python3 .ci/nothing_left.py COMMAND [ARGUMENT...]

It ends with the command's status, or 1 where something was left.
"""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / 'tests'))
import readme  # noqa: E402  (the check's own subreaper and process list)


def main():
    readme.become_subreaper()
    status = subprocess.run(sys.argv[1:], check=False).returncode
    # Orphans that have ended already are no longer running.
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    left = readme.children()
    for pid in left:
        try:
            command = Path(f'/proc/{pid}/cmdline').read_bytes().replace(b'\0', b' ').decode(errors='replace')
        except OSError:
            command = '?'
        print(f'nothing_left: still running after `{" ".join(sys.argv[1:])}`: {pid} {command.strip()}')
    readme.end_all()
    return 1 if left else status


if __name__ == '__main__':
    sys.exit(main())
