#!/usr/bin/python3
# A file manager of the freedesktop.org kind as far as showing items goes:
# it owns org.freedesktop.FileManager1 on the session bus and writes each
# ShowItems call to a file, one line each. With "fail" it answers every call
# with an error, as a file manager that cannot show the items does.
#   file_manager.py LOG [fail]
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log, fail):
        self.log = log
        self.fail = fail
        self.name = dbus.service.BusName(NAME, bus)
        super().__init__(bus, "/org/freedesktop/FileManager1")

    @dbus.service.method(NAME, in_signature="ass")
    def ShowItems(self, uris, startup_id):
        with open(self.log, "a") as f:
            f.write("ShowItems %s startup=[%s]\n" % (" ".join(uris), startup_id))
        if self.fail:
            raise dbus.exceptions.DBusException("cannot show", name="org.freedesktop.DBus.Error.Failed")


DBusGMainLoop(set_as_default=True)
fm = FileManager(dbus.SessionBus(), sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "fail")
GLib.MainLoop().run()
