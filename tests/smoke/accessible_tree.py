#!/usr/bin/python3
"""Reads the program's accessibility tree through AT-SPI, as a screen reader
does: every control that takes the focus has a name, the slider and the
velocity fields are named by their labels, the zoom buttons say what they do,
and the drawing area has a name and a description that tells how many
particles there are, kept current when a pair is added through the tree.
Then SIGTERM ends the program with exit code 0.
Run inside a D-Bus session (dbus-run-session) with a display.
Usage: accessible_tree.py BINARY"""
import os
import signal
import subprocess
import sys
import time

import pyatspi


def fail(message):
    sys.exit(f"accessible_tree: FAIL: {message}")


def wait_for(what, probe, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    fail(f"no {what} after {seconds} s")


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def nodes(node):
    yield node
    for child in node:
        yield from nodes(child)


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([sys.argv[1]], env=env)
    try:
        app = wait_for("application on the accessibility bus", lambda: application(program.pid))
        window = wait_for("window in the tree", lambda: app.childCount > 0 and app[0].childCount > 0 and app[0])
        controls = list(nodes(window))[1:]

        def named(role, name):
            matches = [c for c in controls if c.getRoleName() == role and c.name == name]
            if len(matches) != 1:
                seen = ", ".join(f"{c.getRoleName()} '{c.name}'" for c in controls)
                fail(f"{len(matches)} {role} named '{name}'; the tree has: {seen}")
            return matches[0]

        named("slider", "Predkosc symulacji:")
        named("text", "x:")
        named("text", "y:")
        named("push button", "Przybliż")
        named("push button", "Oddal")
        add = named("push button", "Dodaj pare")
        area = named("filler", "Obszar symulacji")
        for control in controls:
            if control.getState().contains(pyatspi.STATE_FOCUSABLE) and not control.name:
                fail(f"a focusable {control.getRoleName()} has no name")
        if area.description != "Liczba cząstek: 0":
            fail(f"the drawing area's description at start is '{area.description}'")

        actions = add.queryAction()
        press = [i for i in range(actions.nActions) if actions.getName(i) in ("Press", "press", "click")]
        if not press:
            fail("'Dodaj pare' offers no press action")
        actions.doAction(press[0])
        wait_for("description 'Liczba cząstek: 2' after a pair was added",
                 lambda: area.description == "Liczba cząstek: 2", 10)
        print(f"accessible_tree: {len(controls)} controls named; the drawing area says '{area.description}'")
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
        try:
            code = program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            fail("the program did not end on SIGTERM")
    if code != 0:
        fail(f"exit code {code} after SIGTERM")


if __name__ == "__main__":
    main()
