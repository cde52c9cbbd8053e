# A one-field Tk application: a Tk entry in a window with the given title. Tk sets no _NET_WM_PID on
# its windows. After every change of the field it writes the field's whole text (UTF-8) to the output
# file, whole, by a rename, so a reader never sees half of it. SIGUSR1 empties the field (which
# writes the empty text).
#   tk_field.py <output file> <title>
import os
import signal
import sys
import tkinter

# How often the Tk loop hands control back to Python, so that the signal's handler runs.
SIGNAL_POLL_MS = 50


def publish(out, text):
    with open(out + ".part", "wb") as f:
        f.write(text.encode("utf-8"))
    os.replace(out + ".part", out)


def main():
    out, title = sys.argv[1], sys.argv[2]
    root = tkinter.Tk()
    root.title(title)
    text = tkinter.StringVar()
    entry = tkinter.Entry(root, textvariable=text, width=80)
    entry.pack(fill="x")
    text.trace_add("write", lambda *_: publish(out, text.get()))
    cleared = []
    signal.signal(signal.SIGUSR1, lambda *_: cleared.append(True))

    def poll():
        if cleared:
            cleared.clear()
            text.set("")
            publish(out, text.get())
        root.after(SIGNAL_POLL_MS, poll)

    publish(out, "")
    root.after(SIGNAL_POLL_MS, poll)
    entry.focus_set()
    root.mainloop()


if __name__ == "__main__":
    main()
