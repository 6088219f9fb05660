#!/usr/bin/python3
# A stand-in for RealtimeKit on the bus that DBUS_SYSTEM_BUS_ADDRESS names. Arguments: the report
# file, the three limits it publishes (MaxRealtimePriority, RTTimeUSecMax, MinNiceLevel) and what
# it grants: "all", "high" (realtime refused) or "none". Every call goes to the report as a line
# with its thread and priority, whether the thread is the caller's, and the caller's limit of
# realtime CPU time (soft and hard, from /proc as RealtimeKit reads it) when it was made. It
# grants nothing for real. "ready" is the report's first line once the name is taken.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.RealtimeKit1"
report, max_realtime, rttime_max, min_nice, grants = sys.argv[1:6]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
driver = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")


def note(line):
    with open(report, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def rttime_of(pid):
    with open("/proc/%d/limits" % pid, encoding="utf-8") as limits:
        for line in limits:
            if line.startswith("Max realtime timeout"):
                return ",".join(line.split()[3:5])
    return "?"


def noted_call(method, thread, priority, sender):
    pid = int(driver.GetConnectionUnixProcessID(sender))
    try:
        with open("/proc/%d/task/%d/stat" % (pid, thread), encoding="utf-8"):
            own = "own"
    except OSError:
        own = "foreign"
    note("%s %d %d %s rttime=%s" % (method, thread, priority, own, rttime_of(pid)))


class Rtkit(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="tu", sender_keyword="sender")
    def MakeThreadRealtime(self, thread, priority, sender):
        noted_call("MakeThreadRealtime", int(thread), int(priority), sender)
        if grants != "all":
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method(NAME, in_signature="ti", sender_keyword="sender")
    def MakeThreadHighPriority(self, thread, priority, sender):
        noted_call("MakeThreadHighPriority", int(thread), int(priority), sender)
        if grants == "none":
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = {"MaxRealtimePriority": dbus.Int32(int(max_realtime)),
                  "RTTimeUSecMax": dbus.Int64(int(rttime_max)),
                  "MinNiceLevel": dbus.Int32(int(min_nice))}
        if interface != NAME or name not in values:
            raise dbus.exceptions.DBusException(name, name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[name]


name = dbus.service.BusName(NAME, bus)
service = Rtkit(bus, "/org/freedesktop/RealtimeKit1")
note("ready")
loop = GLib.MainLoop()
GLib.timeout_add(120000, loop.quit)
loop.run()
