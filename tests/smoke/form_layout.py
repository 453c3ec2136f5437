#!/usr/bin/env python3
"""Places and sizes from the form description, for the smoke tests to click
and look where the window's controls are.
Usage: form_layout.py FORM.ui NAME    -> "X Y WIDTH HEIGHT" of the widget NAME
       form_layout.py FORM.ui --all    -> "NAME X Y WIDTH HEIGHT", a line per widget
       form_layout.py FORM.ui --window -> "WIDTHxHEIGHT+X+Y" of the form itself"""
import sys
import xml.etree.ElementTree as ET


def geometry(widget):
    rect = widget.find("./property[@name='geometry']/rect")
    if rect is None:
        sys.exit(f"form_layout: {widget.get('name')} has no geometry")
    return [int(rect.find(k).text) for k in ("x", "y", "width", "height")]


def main():
    form = ET.parse(sys.argv[1]).getroot().find("widget")
    if sys.argv[2] == "--window":
        x, y, w, h = geometry(form)
        print(f"{w}x{h}+{x}+{y}")
        return
    if sys.argv[2] == "--all":
        for widget in form.iter("widget"):
            if widget is not form:
                print(widget.get("name"), *geometry(widget))
        return
    for widget in form.iter("widget"):
        if widget.get("name") == sys.argv[2]:
            print(*geometry(widget))
            return
    sys.exit(f"form_layout: no widget {sys.argv[2]} in {sys.argv[1]}")


if __name__ == "__main__":
    main()
