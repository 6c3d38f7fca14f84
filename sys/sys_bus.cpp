#include "sys/sys_bus.h"

#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// An address of a kind no library knows: a connection to it fails at once,
// and a library that finds it set launches nothing.
#define NO_BUS "disabled:"

int Sys_SessionBusAddress(char *out, size_t size) {
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) {
        if (strcmp(address, NO_BUS) == 0) {
            return 0;
        }
        snprintf(out, size, "%s", address);
        return 1;
    }
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    char path[4096];
    struct stat st;
    if (runtime && runtime[0] && snprintf(path, sizeof(path), "%s/bus", runtime) < (int)sizeof(path) &&
        stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        // A path with characters the address syntax reserves is escaped.
        char *escaped = dbus_address_escape_value(path);
        if (escaped) {
            snprintf(out, size, "unix:path=%s", escaped);
            dbus_free(escaped);
            return 1;
        }
    }
    return 0;
}

void Sys_NameSessionBus(void) {
    const char *named = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && named[0]) {
        return;
    }
    char address[4096];
    setenv("DBUS_SESSION_BUS_ADDRESS", Sys_SessionBusAddress(address, sizeof(address)) ? address : NO_BUS, 1);
}
