#!/usr/bin/env python3
"""Prints every test that CTest skipped, with the reason the test gave.

Usage: skipped_tests.py JUNIT_XML (written by ctest --output-junit)
A GoogleTest test gives its reason between "...: Skipped" and "[  SKIPPED ]";
any other test, in the last line of its output."""
import sys
import xml.etree.ElementTree as ElementTree


def reasons(output):
    found = []
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            text = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    name = follow[len("[  SKIPPED ]"):].split(" (")[0].strip()
                    found.append(f"{name}: {' '.join(text) or 'no reason given'}")
                    break
                text.append(follow.strip())
    if not found:
        last = [line.strip() for line in lines if line.strip()]
        found.append(last[-1] if last else "no output")
    return found


def main():
    suite = ElementTree.parse(sys.argv[1]).getroot()
    skipped = [case for case in suite.iter("testcase") if case.find("skipped") is not None]
    if not skipped:
        return
    print(f"Skipped tests ({len(skipped)}), each with its reason:")
    for case in skipped:
        name = case.get("name")
        for reason in reasons(case.findtext("system-out") or ""):
            # A test found by gtest_discover_tests has its GoogleTest name.
            if reason.startswith(name + ": "):
                reason = reason[len(name) + 2:]
            print(f"  {name}: {reason}")


if __name__ == "__main__":
    main()
