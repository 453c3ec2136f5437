#!/usr/bin/python3
"""Reads the program's accessibility tree through AT-SPI, as a screen reader
does: every control that takes the focus has a name, the slider and the
velocity fields are named by their labels, the zoom buttons say what they do,
and the drawing area has a name and a description that tells how many
particles there are, kept current when a pair is added through the tree
and announced only when it changes, not on every tick of the clock. A
failed command's report, short or scrolling, is an alert whose description,
and the name of the control that shows the text, are the text as typed.
Then SIGTERM ends the program with exit code 0.
Run inside a D-Bus session (dbus-run-session) with a display.
Usage: accessible_tree.py BINARY"""
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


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


def pump(seconds):
    """Handles the accessibility bus's events for a while."""
    context = GLib.MainContext.default()
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not context.iteration(False):
            time.sleep(0.01)


def press(node):
    actions = node.queryAction()
    names = [i for i in range(actions.nActions) if actions.getName(i) in ("Press", "press", "click")]
    if not names:
        fail(f"{node.getRoleName()} '{node.name}' offers no press action")
    actions.doAction(names[0])


def check_report(app, field, add, message, kind):
    """Types the message into the field, presses 'Dodaj pare' and reads the
    report that opens; then presses its OK."""
    field.queryEditableText().setTextContents(message)
    windows = app.childCount
    press(add)
    alert = wait_for(f"{kind} report", lambda: app.childCount > windows and app[app.childCount - 1], 10)
    expected = f"'{message}' is not a valid floating point value."
    if alert.getRoleName() != "alert":
        fail(f"the {kind} report's role is '{alert.getRoleName()}'")
    if alert.name != "zarvena":
        fail(f"the {kind} report's name is '{alert.name}'")
    if alert.description != expected:
        fail(f"the {kind} report's description has {len(alert.description)} characters ({alert.description[:40]!r}) "
             f"({alert.description.count(chr(0x200B))} zero-width spaces), not the {len(expected)} typed")
    shown = [n for n in nodes(alert) if n.name == expected]
    if not shown:
        fail(f"no control of the {kind} report is named by its text")
    ok = [n for n in nodes(alert) if n.getRoleName() == "push button" and n.name.replace("&", "") == "OK"]
    if len(ok) != 1:
        fail(f"the {kind} report has {len(ok)} OK buttons")
    role = shown[0].getRoleName()
    press(ok[0])
    wait_for(f"the {kind} report closed", lambda: app.childCount == windows, 10)
    return role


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

        announced = []
        listener = lambda event: announced.append(event.source_name)
        pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-description")
        press(add)
        wait_for("description 'Liczba cząstek: 2' after a pair was added",
                 lambda: area.description == "Liczba cząstek: 2", 10)
        pump(1)
        if not announced:
            fail("adding a pair announced no new description")
        # Ticks move the particles but leave their number: nothing to announce.
        del announced[:]
        press(named("push button", "Start"))
        pump(1.5)
        press(named("push button", "Stop"))
        if announced:
            fail(f"{len(announced)} description changes announced over 1.5 s of ticks: {announced[:3]}")
        pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-description")

        field = named("text", "x:")
        short = check_report(app, field, add, "a" * 50, "short")
        long_ = check_report(app, field, add, "z" * 20000, "scrolling")
        print(f"accessible_tree: {len(controls)} controls named; the drawing area says '{area.description}'; "
              f"both reports are alerts with the text as typed (in a {short} and a {long_})")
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
