#!/usr/bin/env python3
"""Checks a window's _NET_WM_ICON against PNG files of the icon theme: the
window offers at least the 16 x 16 and 32 x 32 icons of title bars and task
switchers, and every icon it offers has the pixels of the PNG of its size
(alpha within 1; colour within 1 where the pixel is opaque, since Qt may
round colours through premultiplied alpha elsewhere).
Usage: window_icon.py WINDOW_ID PNG..."""
import subprocess
import sys


def window_icons(window):
    """The icons of _NET_WM_ICON as {(width, height): [ARGB, ...]}."""
    out = subprocess.run(["xprop", "-id", window, "-f", "_NET_WM_ICON", "32c", "=$0+",
                          "_NET_WM_ICON"], check=True, capture_output=True, text=True).stdout
    if "=" not in out:
        sys.exit(f"window_icon: the window has no _NET_WM_ICON: {out.strip()}")
    values = [int(v) for v in out.split("=", 1)[1].split(",")]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_pixels(path):
    """(size, RGBA bytes) of a PNG, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout
    return (int(size[0]), int(size[1])), rgba


def main():
    icons = window_icons(sys.argv[1])
    offered = ", ".join(f"{w}x{h}" for w, h in sorted(icons))
    for needed in [(16, 16), (32, 32)]:
        if needed not in icons:
            sys.exit(f"window_icon: no {needed[0]}x{needed[1]} icon; the window offers {offered}")
    pngs = {}
    for path in sys.argv[2:]:
        size, rgba = png_pixels(path)
        pngs[size] = (rgba, path)
    for size, pixels in icons.items():
        if size not in pngs:
            sys.exit(f"window_icon: the window offers a {size[0]}x{size[1]} icon, the theme has none")
        rgba, path = pngs[size]
        for i, argb in enumerate(pixels):
            a, r, g, b = argb >> 24 & 255, argb >> 16 & 255, argb >> 8 & 255, argb & 255
            pr, pg, pb, pa = rgba[4 * i:4 * i + 4]
            if abs(a - pa) > 1 or (pa == 255 and max(abs(r - pr), abs(g - pg), abs(b - pb)) > 1):
                sys.exit(f"window_icon: {path}: pixel {i % size[0]},{i // size[0]} is "
                         f"ARGB {a},{r},{g},{b}, the PNG has {pa},{pr},{pg},{pb}")
    print(f"window_icon: the window offers {offered}, each the theme's picture")


if __name__ == "__main__":
    main()
