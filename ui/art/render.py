#!/usr/bin/python3
"""Renders the interface's images from their SVG sources in this folder:
the logo (public/logo.png and src/logo.png, one picture) and the channel
icons (src/assets/). Needs GdkPixbuf with its SVG loader (python3-gi,
librsvg2-common); the PNGs are committed, so the build does not run this."""
import os
import shutil

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.dirname(HERE)


def render(name, out):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(HERE, name + ".svg"))
    pixbuf.savev(out, "png", ["compression"], ["9"])


render("logo", os.path.join(UI, "public", "logo.png"))
shutil.copyfile(os.path.join(UI, "public", "logo.png"), os.path.join(UI, "src", "logo.png"))
for name in ("qq", "wechat", "wecom", "onebot"):
    render(name, os.path.join(UI, "src", "assets", name + ".png"))
