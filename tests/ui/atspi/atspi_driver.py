"""Drives Qt programs from outside through the accessibility bus (AT-SPI), the way a screen
reader or a user's own scripts would: find a control by its role and its name, read it, type into
it, press it.

Qt publishes its widgets on the bus when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is set, so no desktop
session is needed: an X server (Xvfb) and a session bus (dbus-run-session) are enough.
"""

import time

import pyatspi
from gi.repository import Gio, GLib


class Timeout(AssertionError):
    pass


def wait_for(what, probe, timeout=20.0, step=0.1):
    """Polls probe() until it gives something true and returns that; fails naming `what`."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except GLib.Error as e:
            # A control that went away between two calls; the next round looks again.
            last_error = e
        if time.monotonic() > end:
            detail = f" (last error: {last_error.message})" if last_error else ""
            raise Timeout(f"waited {timeout:.0f} s for {what}{detail}")
        time.sleep(step)


def children(node):
    if node is None:
        return []
    try:
        return [c for c in node if c is not None]
    except GLib.Error:
        return []


def walk(node):
    """The node and everything below it, depth first."""
    stack = [node]
    while stack:
        n = stack.pop()
        yield n
        stack.extend(reversed(children(n)))


def role(node):
    return node.getRoleName()


def matches(node, role_name=None, name=None, name_prefix=None):
    try:
        return ((role_name is None or node.getRoleName() == role_name) and
                (name is None or node.name == name) and
                (name_prefix is None or node.name.startswith(name_prefix)))
    except GLib.Error:
        return False


def find(root, role_name=None, name=None, name_prefix=None):
    """The first control below root (or root itself) with this role and name, or None."""
    for n in walk(root):
        if matches(n, role_name, name, name_prefix):
            return n
    return None


def find_all(root, role_name=None, name=None, name_prefix=None):
    return [n for n in walk(root) if matches(n, role_name, name, name_prefix)]


def application(pid):
    """The accessible application of the process, or None while it has not appeared."""
    for app in children(pyatspi.Registry.getDesktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def top_levels(app, role_name=None, name=None, name_prefix=None):
    """The program's windows and dialogs that are showing."""
    return [w for w in children(app)
            if matches(w, role_name, name, name_prefix) and is_showing(w)]


def is_showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except GLib.Error:
        return False


def is_enabled(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def text(node):
    """What a text field or a label shows."""
    if role(node) == "label":
        return node.name
    t = node.queryText()
    return t.getText(0, t.characterCount)


def set_text(node, value):
    if not node.queryEditableText().setTextContents(value):
        raise AssertionError(f"could not type into {role(node)} '{node.name}'")


def _action_index(node, action):
    a = node.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if action not in names:
        raise AssertionError(f"{role(node)} '{node.name}' has no action {action}: {names}")
    return a, names.index(action)


def press(node, action="Press"):
    """Presses and waits for the program to confirm."""
    a, index = _action_index(node, action)
    if not a.doAction(index):
        raise AssertionError(f"{role(node)} '{node.name}' refused {action}")


_bus = None


def _a11y_bus():
    global _bus
    if _bus is None:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                    None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000,
                                    None).unpack()[0]
        _bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    return _bus


def press_nowait(node, action="Press"):
    """Presses without waiting for the answer: Qt answers an action only when it has run, and a
    menu item that opens a modal dialog runs until the dialog is closed."""
    _, index = _action_index(node, action)
    message = Gio.DBusMessage.new_method_call(node.app.bus_name, node.path,
                                              "org.a11y.atspi.Action", "DoAction")
    message.set_body(GLib.Variant("(i)", (index,)))
    message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    _a11y_bus().send_message(message, Gio.DBusSendMessageFlags.NONE)


def menu_item(window, *path):
    """The item at the end of a menu path such as ("File", "Save configuration...")."""
    node = find(window, "menu bar")
    for label in path:
        found = None
        for n in walk(node):
            if n is not node and matches(n, "menu item", label):
                found = n
                break
        if found is None:
            raise AssertionError(f"no menu item '{label}' in menu path {' > '.join(path)}")
        node = found
    return node


def dump(node, depth=0, out=None):
    """The tree as text, for failure messages."""
    lines = out if out is not None else []
    try:
        lines.append("  " * depth + f"[{role(node)}] {node.name!r}")
    except GLib.Error:
        return lines
    for c in children(node):
        dump(c, depth + 1, lines)
    return "\n".join(lines) if out is None else lines
