# The reader of a running LibreOffice Writer, through its UNO bridge on 127.0.0.1:port: it connects
# (trying again until the office listens, up to the given seconds), takes the office's text document,
# checks that the profile's automatic corrections and word completion are off (else it exits with
# the settings that are on), and then writes the document's whole text (UTF-8) to the output file
# after every change, whole, by a rename, so a reader never sees half of it. SIGUSR1 empties the
# document (which writes the empty text).
#   writer_document.py <port> <output file> <seconds>
import os
import signal
import sys
import time

import uno
from com.sun.star.beans import PropertyValue

POLL = 0.02

# Each of these on would change what is typed into the document: the master switch of corrections
# while typing, word completion, and the corrections themselves.
SETTINGS_OFF = [
    ("/org.openoffice.Office.Writer/AutoFunction/Format/ByInput", "Enable"),
    ("/org.openoffice.Office.Writer/AutoFunction/Completion", "Enable"),
] + [
    ("/org.openoffice.Office.Common/AutoCorrect", name)
    for name in (
        "UseReplacementTable", "TwoCapitalsAtStart", "CapitalAtStartSentence", "SetInetAttribute",
        "ChangeOrdinalNumber", "ChangeDash", "AddNonBreakingSpace", "TransliterateRTL", "ChangeAngleQuotes",
        "CorrectAccidentalCapsLock", "ReplaceSingleQuote", "ReplaceDoubleQuote",
    )
]


def publish(out, text):
    with open(out + ".part", "wb") as f:
        f.write(text.encode("utf-8"))
    os.replace(out + ".part", out)


def connect(port, until):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext" % port
    while True:
        try:
            return resolver.resolve(url)
        except Exception as error:  # the office does not listen yet
            if time.monotonic() > until:
                sys.exit("no UNO bridge on port %d: %s" % (port, error))
            time.sleep(0.1)


def text_document(context, until):
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    while True:
        documents = desktop.Components.createEnumeration()
        while documents.hasMoreElements():
            document = documents.nextElement()
            if document.supportsService("com.sun.star.text.TextDocument"):
                return document
        if time.monotonic() > until:
            sys.exit("the office has no text document")
        time.sleep(0.1)


def settings_on(context):
    provider = context.ServiceManager.createInstanceWithContext(
        "com.sun.star.configuration.ConfigurationProvider", context)
    on = []
    for path, name in SETTINGS_OFF:
        argument = PropertyValue()
        argument.Name = "nodepath"
        argument.Value = path
        access = provider.createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess", (argument,))
        if access.getByName(name):
            on.append(path + "/" + name)
    return on


def main():
    port, out, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    until = time.monotonic() + seconds
    context = connect(port, until)
    document = text_document(context, until)
    on = settings_on(context)
    if on:
        sys.exit("automatic corrections are on: " + " ".join(on))
    emptying = [False]
    signal.signal(signal.SIGUSR1, lambda *_: emptying.__setitem__(0, True))
    last = None
    while True:
        if emptying[0]:
            emptying[0] = False
            document.Text.setString("")
        text = document.Text.getString()
        if text != last:
            publish(out, text)
            last = text
        time.sleep(POLL)


if __name__ == "__main__":
    main()
