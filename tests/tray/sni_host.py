#!/usr/bin/python3
# A notifier-item host of the D-Bus kind (what KDE's panel, GNOME's
# AppIndicator extension and waybar are): it owns the watcher's name, takes
# the items that register, and writes each item's service and properties,
# one line each, to a file. Also calls a method of an item.
#   sni_host.py watch ITEMS_FILE
#   sni_host.py call SERVICE PATH METHOD X Y
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


class Watcher(dbus.service.Object):
    def __init__(self, bus, out):
        self.bus = bus
        self.out = out
        self.items = []
        super().__init__(dbus.service.BusName(WATCHER, bus), "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its service (and lives at the usual path) or
        # its object path on the caller's connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.timeout_add(300, self.describe, name, path)

    def describe(self, name, path):
        props = self.bus.get_object(name, path).GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        tip = props.get("ToolTip")
        with open(self.out, "a") as f:
            f.write("item %s %s id=%s status=%s title=%s tip=%s\n" % (
                name, path, props.get("Id"), props.get("Status"), props.get("Title"),
                tip[2] if tip else ""))
        return False

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    # Clients read the properties through the introspected interface (Qt
    # does), so the description names them; dbus-python's own would not.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>"""

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if sys.argv[1] == "watch":
        Watcher(bus, sys.argv[2])
        # The host's own name, as a panel has one.
        host = dbus.service.BusName("org.kde.StatusNotifierHost-%d" % 1, bus)
        assert host
        GLib.MainLoop().run()
    elif sys.argv[1] == "call":
        service, path, method, x, y = sys.argv[2:7]
        item = bus.get_object(service, path)
        getattr(item, method)(dbus.Int32(int(x)), dbus.Int32(int(y)), dbus_interface=ITEM)


if __name__ == "__main__":
    main()
