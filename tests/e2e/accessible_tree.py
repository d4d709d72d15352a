"""Reads the program's window over the AT-SPI bus as a screen reader (Orca) does: the
window's role and name, each control's role, name, description, state and label, and
uses the actions it offers. Last, it presses the link, whose page the test then sees
handed to the desktop.
Usage: accessible_tree.py PATIENCE CAPTION LINK-NAME"""
import sys
import time

import pyatspi

patience = float(sys.argv[1])
caption, link_name = sys.argv[2], sys.argv[3]

HINT = "You Can Drop Files From Windows Explorer Here"
FORMAT_LABEL = "Target Format:"
# name: (the roles a screen reader may be told, its description or None where it has none
# to check, checked or None where it cannot be). The descriptions are the hints, as they
# stand in the window. Roles are AT-SPI's numbers: the names it gives them change between
# its versions ("push button" is "button" from at-spi2-core 2.52).
CONTROLS = {
    HINT: ({pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX}, None, None),
    "ADD FILEs": ({pyatspi.ROLE_PUSH_BUTTON}, "Note: You can add multiple files at once", None),
    "REMOVE FILE": ({pyatspi.ROLE_PUSH_BUTTON}, "Remove selected file from the list", None),
    "CLEAR": ({pyatspi.ROLE_PUSH_BUTTON}, "Clear File List", None),
    "CONVERT": ({pyatspi.ROLE_PUSH_BUTTON}, "Conver Files", None),
    "? HELP": ({pyatspi.ROLE_PUSH_BUTTON}, "", None),
    "PNG": ({pyatspi.ROLE_RADIO_BUTTON}, "PNG - Bigger Size, Very Good Quality (less Compression)", False),
    "JPG": ({pyatspi.ROLE_RADIO_BUTTON}, "JPG - Smaller Size, Usual Quality (Max Compression)", True),
    "BMP": ({pyatspi.ROLE_RADIO_BUTTON}, "BMP - BIG Size, Best Quality (no compression)", False),
    FORMAT_LABEL: ({pyatspi.ROLE_LABEL}, None, None),
    link_name: ({pyatspi.ROLE_LINK}, None, None),
}
FORMAT_BUTTONS = ("PNG", "JPG", "BMP")

failures = []


def wait_for(what, found):
    """The first true value `found` gives, asked until the test's patience runs out: the
    bus answers as the program gets to it."""
    deadline = time.monotonic() + patience
    while True:
        try:
            value = found()
        except Exception:  # the program is still joining the bus, or a window is being made
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what} within {patience} s")
        time.sleep(0.1)


def program_frame():
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.name != "qev-webp-converter":
            continue
        for window in application:
            if window.getRole() == pyatspi.ROLE_FRAME and window.name == caption:
                return window
    return None


def controls_of(frame):
    controls = {child.name: child for child in frame}
    return controls if set(CONTROLS) <= set(controls) else None


def action_named(accessible, name):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        failures.append(f'"{accessible.name}" offers the actions {names}, not "{name}"')
        return None
    return lambda: action.doAction(names.index(name))


def checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


frame = wait_for(f'no frame named "{caption}" on the accessibility bus', program_frame)
controls = wait_for(f"the window does not show all of {sorted(CONTROLS)}", lambda: controls_of(frame))

for name, (roles, description, is_checked) in CONTROLS.items():
    control = controls[name]
    if control.getRole() not in roles:
        failures.append(f'"{name}" is a "{control.getRoleName()}", not one of {sorted(map(str, roles))}')
    if description is not None and control.description != description:
        failures.append(f'"{name}" is described as "{control.description}", not "{description}"')
    if is_checked is not None and checked(control) != is_checked:
        failures.append(f'"{name}" is {"" if checked(control) else "not "}checked')

# Orca reads "Target Format:" before the button that takes the focus in the group.
for name in FORMAT_BUTTONS:
    labels = [relation.getTarget(i)
              for relation in controls[name].getRelationSet()
              if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for i in range(relation.getNTargets())]
    if [(label.name, label.getRole()) for label in labels] != [(FORMAT_LABEL, pyatspi.ROLE_LABEL)]:
        failures.append(f'"{name}" is labelled by {[label.name for label in labels]}, not "{FORMAT_LABEL}" alone')

# A format chosen from the screen reader is the one chosen in the window.
toggle = action_named(controls["PNG"], "Toggle")
if toggle:
    toggle()
    wait_for('"PNG" toggled from the screen reader is not the one checked',
             lambda: checked(controls["PNG"]) and not checked(controls["JPG"]))

press = action_named(controls[link_name], "Press")
if failures:
    sys.exit("\n".join(f"FAIL: {failure}" for failure in failures))
press()
print("The link was pressed from the screen reader")
