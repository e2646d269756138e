#!/usr/bin/env python3
"""A line a folder from gcovr's JSON summary.

    coverage_summary.py SUMMARY.json FOLDER ...

Adds up the covered and total lines and branches of the files under each
FOLDER (paths as gcovr writes them, relative to the repository) and prints,
in the order given:

    driver/    lines    612/640    95.6 %   branches    301/340    88.5 %

A folder without a line or a branch counted shows "-" for its per cent.
"""
import json
import sys


def per_cent(covered, total):
    return f"{100.0 * covered / total:5.1f} %" if total else "    - "


def summary_lines(files, folders):
    for folder in folders:
        prefix = folder.rstrip("/") + "/"
        mine = [f for f in files if f["filename"].startswith(prefix)]
        lines = sum(f["line_covered"] for f in mine), sum(f["line_total"] for f in mine)
        branches = sum(f["branch_covered"] for f in mine), sum(f["branch_total"] for f in mine)
        yield (f"{prefix:10} lines {lines[0]:6}/{lines[1]:<6} {per_cent(*lines)}"
               f"   branches {branches[0]:6}/{branches[1]:<6} {per_cent(*branches)}")


def main(argv):
    if len(argv) < 3:
        print("usage: coverage_summary.py SUMMARY.json FOLDER ...", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as summary:
        files = json.load(summary)["files"]
    for line in summary_lines(files, argv[2:]):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
