#!/usr/bin/env python3
"""Fails if any of the named translation units includes a Qt header.

Usage: no_qt_headers.py BUILD_DIR SOURCE...
Each source is preprocessed with the very command that compile_commands.json
records for it, asked for its dependencies only (-M), and every header it
reaches is checked."""
import json
import os
import shlex
import subprocess
import sys


def dependencies(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        kept.append(arg)
    out = subprocess.run(kept + ["-M"], cwd=entry["directory"], check=True, capture_output=True, text=True).stdout
    return [word for word in out.replace("\\\n", " ").split() if not word.endswith(":")]


def main():
    build, sources = sys.argv[1], sys.argv[2:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = {os.path.realpath(e["file"]): e for e in json.load(f)}
    failed = False
    for source in sources:
        entry = entries.get(os.path.realpath(source))
        if entry is None:
            print(f"no_qt_headers: {source} is not in the compilation database")
            failed = True
            continue
        deps = dependencies(entry)
        qt = [d for d in deps if "/qt6/" in d.lower() or "/qt5/" in d.lower() or os.path.basename(d).startswith("Q")]
        print(f"{os.path.basename(source)}: {len(deps)} headers, {len(qt)} from Qt")
        if qt:
            print("  " + "\n  ".join(qt[:10]))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
