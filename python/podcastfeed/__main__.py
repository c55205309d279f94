"""``python -m podcastfeed ARGS...`` runs the podcastfeed command with ARGS:
the one that PODCASTFEED_COMMAND names, else the one found on PATH."""
from __future__ import annotations

import os
import shutil
import sys


def main(argv: list[str]) -> int:
    command = os.environ.get("PODCASTFEED_COMMAND") or shutil.which("podcastfeed")
    if not command:
        print("podcastfeed: no podcastfeed command on PATH: install it, or name it in "
              "PODCASTFEED_COMMAND", file=sys.stderr)
        return 2
    try:
        os.execv(command, [command, *argv])
    except OSError as e:
        print(f"podcastfeed: cannot run {command}: {e.strerror}", file=sys.stderr)
        return 2
    return 2  # not reached: execv replaces the process


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
