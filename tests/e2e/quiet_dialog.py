"""Listens on the AT-SPI bus, as a screen reader does, to what the program tells while
files are written into the folder its add dialog last showed, the dialog closed: nothing.
The end of the listening is marked by a key that moves the keyboard's focus in the
window, whose event the program tells after all it had to tell before it.
Usage: quiet_dialog.py PATIENCE FOLDER COUNT"""
import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

patience = float(sys.argv[1])
folder, count = sys.argv[2], int(sys.argv[3])
told = []
state = {"marked": False}


def from_program(event):
    try:
        return event.source.getApplication().name == "qev-webp-converter"
    except Exception:  # the object is gone already
        return False


def in_main_window(accessible):
    """Whether the object lies in the program's window, whose own state changes a key
    moving the focus there sets off (Qt 6.8 tells several)."""
    try:
        while accessible is not None and accessible.getRole() != pyatspi.ROLE_APPLICATION:
            if accessible.getRole() == pyatspi.ROLE_FRAME and accessible.name.startswith("QEV "):
                return True
            accessible = accessible.parent
    except Exception:  # gone already: not the window, which stays
        pass
    return False


def on_event(event):
    if not from_program(event):
        return
    if event.type.startswith("focus"):  # the marker's, told twice over
        return
    if event.type.startswith("object:state-changed:focused"):
        if event.detail1 == 1 and state["marked"]:
            pyatspi.Registry.stop()
        return
    if state["marked"] and event.type.startswith("object:state-changed") and in_main_window(event.source):
        return
    try:
        source = f"{event.source.getRoleName()} \"{event.source.name}\""
    except Exception:
        source = "an object since gone"
    told.append(f"{event.type} from {source}")


def write_files():
    for n in range(count):
        with open(os.path.join(folder, f"written-{n:03}.webp"), "wb") as file:
            file.write(b"RIFF")
    # Tab from ADD FILEs, where the dialog left the focus.
    state["marked"] = True
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    return False


def give_up():
    print(f"FAIL: the focus moved by Tab was not told within {patience} s")
    told.append("(no end)")
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus")
GLib.idle_add(write_files)
GLib.timeout_add(int(patience * 1000), give_up)
pyatspi.Registry.start()
if told:
    print(f"FAIL: while {count} files were written into {folder}, the program told:")
    for line in told[:40]:
        print("  " + line)
    sys.exit(1)
print(f"Nothing told while {count} files were written into the dialog's last folder")
