# A one-field application of a real toolkit: a Qt 5 QLineEdit (toolkit "qt", on the xcb platform) or
# a GTK 3 GtkEntry (toolkit "gtk"), in a window with the given title. After every change of the
# field it writes the field's whole text (UTF-8) to the output file, whole, by a rename, so a reader
# never sees half of it. SIGUSR1 empties the field (which writes the empty text).
#   text_field.py <qt|gtk> <output file> <title>
import os
import signal
import sys


def publish(out, text):
    with open(out + ".part", "wb") as f:
        f.write(text.encode("utf-8"))
    os.replace(out + ".part", out)


def run_qt(out, title):
    import socket

    from PyQt5.QtCore import QSocketNotifier
    from PyQt5.QtWidgets import QApplication, QLineEdit

    app = QApplication(sys.argv)
    field = QLineEdit()
    field.setWindowTitle(title)
    field.setMinimumWidth(600)
    field.textChanged.connect(lambda text: publish(out, text))
    # The signal wakes the event loop through a socket, since Python handlers run only between
    # bytecodes and Qt's loop runs in C.
    reader, writer = socket.socketpair()
    reader.setblocking(False)
    writer.setblocking(False)
    signal.set_wakeup_fd(writer.fileno())
    signal.signal(signal.SIGUSR1, lambda *_: None)

    def woken():
        try:
            while reader.recv(64):
                pass
        except BlockingIOError:
            pass
        field.clear()
        publish(out, field.text())

    notifier = QSocketNotifier(reader.fileno(), QSocketNotifier.Read)
    notifier.activated.connect(woken)
    publish(out, "")
    field.show()
    field.activateWindow()
    field.setFocus()
    app.exec_()


def run_gtk(out, title):
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    window = Gtk.Window(title=title)
    window.set_default_size(600, 80)
    window.connect("destroy", Gtk.main_quit)
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: publish(out, e.get_text()))
    window.add(entry)

    def clear():
        entry.set_text("")
        publish(out, entry.get_text())
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, clear)
    publish(out, "")
    window.show_all()
    entry.grab_focus()
    window.present()
    Gtk.main()


def main():
    toolkit, out, title = sys.argv[1], sys.argv[2], sys.argv[3]
    if toolkit == "qt":
        run_qt(out, title)
    else:
        run_gtk(out, title)


if __name__ == "__main__":
    main()
