// The session bus, as this program and the programs it starts find it.
//
// What must never happen: a bus started for the program. With no address
// named, libdbus (SDL's, the one in a dialog program) launches a bus over
// X11 whose daemon stays after the program, until the display ends. So the
// address is settled once, before SDL starts: the one the session names,
// else the user bus in $XDG_RUNTIME_DIR, else one that nothing can reach or
// launch.
#pragma once

#include <stddef.h>

// The session bus's address in `out`: 1, or 0 when there is no bus.
int Sys_SessionBusAddress(char *out, size_t size);
// Names the session bus in DBUS_SESSION_BUS_ADDRESS for the process and
// every program it starts, or names none that anyone can launch. Changes
// the environment: called before any other thread runs.
void Sys_NameSessionBus(void);
