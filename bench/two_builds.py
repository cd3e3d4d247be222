"""The driver shared by the compare_*.py scripts: each build of the module digests the same
inputs in its own interpreter, and the digests are compared name by name."""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from typing import Callable


def compare(script: str, doc: str, digests: Callable[[argparse.Namespace], dict[str, str]], what: str,
            options: tuple[tuple[str, int, str], ...] = ()) -> None:
    """Command line of a comparison: `--base DIR [--new DIR]`, plus integer `options` given as
    (name, default, help) and passed on to both builds. Exits 1 when any digest differs."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--dump", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--base")
    parser.add_argument("--new")
    for name, default, text in options:
        parser.add_argument(f"--{name}", type=int, default=default, help=f"{text} (default {default})")
    args = parser.parse_args()
    if args.dump:
        print(json.dumps(digests(args)))
        return
    if not args.base:
        parser.error("--base is required")
    passed = [arg for name, _, _ in options for arg in (f"--{name}", str(getattr(args, name)))]

    def run(module_dir: str | None) -> dict[str, str]:
        env = dict(os.environ)
        if module_dir:
            env["PYTHONPATH"] = module_dir + os.pathsep + env.get("PYTHONPATH", "")
        result = subprocess.run([sys.executable, os.path.abspath(script), "--dump", *passed], env=env,
                                capture_output=True, text=True, check=True)
        return json.loads(result.stdout)

    old, new = run(args.base), run(args.new)
    differ = sorted(name for name in old if old[name] != new.get(name))
    print(f"{len(old)} {what} compared, {len(differ)} differ")
    for name in differ:
        print(f"  differs: {name}")
    sys.exit(1 if differ else 0)
