'''A tray for the tests: python3-dbusmock's StatusNotifierWatcher, as a desktop's panel runs one.

Items register with it and are listed in RegisteredStatusNotifierItems. Whether a host (the panel
that draws the icons) is there is IsStatusNotifierHostRegistered; the mock interface's SetHost(b)
makes one come or go, with the watcher's signal StatusNotifierHostRegistered or
StatusNotifierHostUnregistered, as a panel that starts or ends.

Parameter "host" (default true): whether a host is registered from the start.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(bool(parameters.get('host', True))),
        'ProtocolVersion': dbus.Int32(0),
    })


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def RegisterStatusNotifierItem(self, service):
    items = self.props[MAIN_IFACE]['RegisteredStatusNotifierItems']
    if service not in items:
        items.append(dbus.String(service))
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [service])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def RegisterStatusNotifierHost(self, _service):
    set_host(self, True)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetHost(self, present):
    set_host(self, bool(present))


def set_host(mock, present):
    mock.props[MAIN_IFACE]['IsStatusNotifierHostRegistered'] = dbus.Boolean(present)
    signal = 'StatusNotifierHostRegistered' if present else 'StatusNotifierHostUnregistered'
    mock.EmitSignal(MAIN_IFACE, signal, '', [])
